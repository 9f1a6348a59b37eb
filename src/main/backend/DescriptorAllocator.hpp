#pragma once

#include <vulkan/vulkan.hpp>

#include <memory>

// Per-frame descriptor sets: every set comes from a growing chain of pools and lives until the frame
// slot comes round again, when reset() throws all pools away. Sets are never freed one by one.
class DescriptorAllocator {
public:
    static constexpr uint32_t setsPerPool = 1024;
    // Of each descriptor type; for inline uniform blocks this is the byte size.
    static constexpr uint32_t descriptorsPerType = 1024;

    explicit DescriptorAllocator(vk::Device device);
    ~DescriptorAllocator();

    DescriptorAllocator(DescriptorAllocator&& other) noexcept;
    // Destroys this allocator's pools first.
    DescriptorAllocator& operator=(DescriptorAllocator&& other) noexcept;
    DescriptorAllocator(const DescriptorAllocator&) = delete;
    DescriptorAllocator& operator=(const DescriptorAllocator&) = delete;

    // One set with the layout. A pool that is exhausted or fragmented is set aside and a fresh one
    // serves the request; a failure from the fresh pool propagates. Const so that recording
    // functions can allocate through a read-only reference. A logic error on an allocator that was
    // moved from.
    vk::DescriptorSet allocate(vk::DescriptorSetLayout layout) const;
    // Destroys every pool; sets allocated before must no longer be in use by the GPU.
    void reset() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
