/*
 * Hands out descriptor sets from a growing list of pools that are only freed together. allocate
 * creates a pool on first use; when the current pool runs out, it retires that pool to fullPools
 * and retries once in a fresh one. reset destroys every pool, which invalidates every set
 * allocated so far, and the destructor and move assignment call it. A moved-from allocator has no
 * Impl: allocate throws logic_error and reset does nothing.
 */
#include "backend/DescriptorAllocator.hpp"

#include <array>
#include <stdexcept>
#include <vector>

struct DescriptorAllocator::Impl {
    vk::Device device;
    vk::DescriptorPool currentPool;
    std::vector<vk::DescriptorPool> fullPools;

    vk::DescriptorPool createPool() const;
    vk::DescriptorSet allocateFrom(vk::DescriptorPool pool, vk::DescriptorSetLayout layout) const;
};

vk::DescriptorPool DescriptorAllocator::Impl::createPool() const {
    // Each pool holds descriptorsPerType of each of the six types and at most setsPerPool sets;
    // for the inline uniform block type, Vulkan counts this in bytes.
    const std::array poolSizes = {
        vk::DescriptorPoolSize(vk::DescriptorType::eUniformBuffer, descriptorsPerType),
        vk::DescriptorPoolSize(vk::DescriptorType::eCombinedImageSampler, descriptorsPerType),
        vk::DescriptorPoolSize(vk::DescriptorType::eStorageBuffer, descriptorsPerType),
        vk::DescriptorPoolSize(vk::DescriptorType::eStorageImage, descriptorsPerType),
        vk::DescriptorPoolSize(vk::DescriptorType::eSampledImage, descriptorsPerType),
        vk::DescriptorPoolSize(vk::DescriptorType::eInlineUniformBlock, descriptorsPerType),
    };
    // No FREE_DESCRIPTOR_SET flag: sets disappear only with their pool.
    const vk::StructureChain<vk::DescriptorPoolCreateInfo, vk::DescriptorPoolInlineUniformBlockCreateInfo> createInfo{
        vk::DescriptorPoolCreateInfo({}, setsPerPool, poolSizes),
        vk::DescriptorPoolInlineUniformBlockCreateInfo(descriptorsPerType),
    };
    // Passing the chain's head carries the inline uniform block limit along through its pNext
    // link.
    return device.createDescriptorPool(createInfo.get<vk::DescriptorPoolCreateInfo>());
}

vk::DescriptorSet DescriptorAllocator::Impl::allocateFrom(vk::DescriptorPool pool,
                                                          vk::DescriptorSetLayout layout) const {
    const vk::DescriptorSetAllocateInfo allocateInfo(pool, 1, &layout);
    vk::DescriptorSet set;
    // The pointer overload returns the result instead of throwing; resultCheck then throws the
    // matching exception, such as vk::OutOfPoolMemoryError, which allocate catches.
    const vk::Result result = device.allocateDescriptorSets(&allocateInfo, &set);
    vk::resultCheck(result, "vk::Device::allocateDescriptorSets");
    return set;
}

DescriptorAllocator::DescriptorAllocator(vk::Device device) : impl(std::make_unique<Impl>()) {
    impl->device = device;
}

DescriptorAllocator::~DescriptorAllocator() {
    reset();
}

DescriptorAllocator::DescriptorAllocator(DescriptorAllocator&& other) noexcept = default;

DescriptorAllocator& DescriptorAllocator::operator=(DescriptorAllocator&& other) noexcept {
    if (this != &other) {
        // The pools this allocator owns are destroyed before it takes over the other allocator's.
        reset();
        impl = std::move(other.impl);
    }
    return *this;
}

vk::DescriptorSet DescriptorAllocator::allocate(vk::DescriptorSetLayout layout) const {
    if (!impl) {
        throw std::logic_error("DescriptorAllocator used after it was moved from");
    }
    if (!impl->currentPool) {
        impl->currentPool = impl->createPool();
    }
    try {
        return impl->allocateFrom(impl->currentPool, layout);
    } catch (const vk::OutOfPoolMemoryError&) {
    } catch (const vk::FragmentedPoolError&) {
    }
    // Kept until the reset: sets already allocated from it are still in use this frame.
    impl->fullPools.push_back(impl->currentPool);
    // Cleared before createPool so that, if creation throws, the retired pool is held only in
    // fullPools and reset does not destroy it twice.
    impl->currentPool = nullptr;
    impl->currentPool = impl->createPool();
    // A failure in the fresh pool is not caught and reaches the caller.
    return impl->allocateFrom(impl->currentPool, layout);
}

void DescriptorAllocator::reset() noexcept {
    if (!impl) {
        return; // moved from: nothing to destroy
    }
    if (impl->currentPool) {
        impl->device.destroyDescriptorPool(impl->currentPool);
        impl->currentPool = nullptr;
    }
    for (const vk::DescriptorPool pool : impl->fullPools) {
        impl->device.destroyDescriptorPool(pool);
    }
    impl->fullPools.clear();
}
