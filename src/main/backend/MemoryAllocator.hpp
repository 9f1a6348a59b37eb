#pragma once

#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// The GPU memory allocator: one device-memory allocation per buffer or image, memory types chosen by
// usage, persistent mapping on request, buffers aliased into an allocation at checked offsets, and
// the heap budget. Failures throw the Vulkan-Hpp result exception whose text names the operation
// ("vma::Allocator::createBuffer: ErrorOutOfDeviceMemory"). Main thread only.
namespace vma {

enum class MemoryUsage : uint32_t {
    eGpuOnly = 1,          // device-local
    eAuto = 7,             // chosen from the resource's usage and the host-access flags
    eAutoPreferDevice = 8, // like eAuto, device-local even for host-written transfer sources
};

enum class AllocationCreateFlagBits : uint32_t {
    eMapped = 0x4,                      // mapped for the allocation's whole life (host-visible types only)
    eCanAlias = 0x200,                  // other buffers will be bound into the memory
    eHostAccessSequentialWrite = 0x400, // the host writes it front to back: host-visible, uncached
};
using AllocationCreateFlags = vk::Flags<AllocationCreateFlagBits>;

enum class AllocatorCreateFlagBits : uint32_t {
    eExtMemoryBudget = 0x8, // heap usage and budget through VK_EXT_memory_budget (enabled on the device)
};
using AllocatorCreateFlags = vk::Flags<AllocatorCreateFlagBits>;

} // namespace vma

namespace vk {
template <>
struct FlagTraits<vma::AllocationCreateFlagBits> {
    static VULKAN_HPP_CONST_OR_CONSTEXPR bool isBitmask = true;
    static VULKAN_HPP_CONST_OR_CONSTEXPR vma::AllocationCreateFlags allFlags =
        vma::AllocationCreateFlagBits::eMapped | vma::AllocationCreateFlagBits::eCanAlias |
        vma::AllocationCreateFlagBits::eHostAccessSequentialWrite;
};
template <>
struct FlagTraits<vma::AllocatorCreateFlagBits> {
    static VULKAN_HPP_CONST_OR_CONSTEXPR bool isBitmask = true;
    static VULKAN_HPP_CONST_OR_CONSTEXPR vma::AllocatorCreateFlags allFlags =
        vma::AllocatorCreateFlagBits::eExtMemoryBudget;
};
} // namespace vk

namespace vma {

// Vulkan-Hpp's bit operators live in namespace vk, out of reach of argument-dependent lookup.
constexpr AllocationCreateFlags operator|(AllocationCreateFlagBits left, AllocationCreateFlagBits right) {
    return AllocationCreateFlags(left) | right;
}

struct AllocatorCreateInfo {
    AllocatorCreateFlags flags;
    vk::PhysicalDevice physicalDevice;
    vk::Device device;
};

struct AllocationCreateInfo {
    // A constructor, like Vulkan-Hpp's structures, so that trailing members may be left out.
    AllocationCreateInfo(AllocationCreateFlags flags = {}, MemoryUsage usage = MemoryUsage::eAuto,
                         vk::MemoryPropertyFlags requiredFlags = {}, vk::MemoryPropertyFlags preferredFlags = {},
                         uint32_t memoryTypeBits = 0)
        : flags(flags), usage(usage), requiredFlags(requiredFlags), preferredFlags(preferredFlags),
          memoryTypeBits(memoryTypeBits) {}

    AllocationCreateFlags flags;
    MemoryUsage usage = MemoryUsage::eAuto;
    vk::MemoryPropertyFlags requiredFlags;
    vk::MemoryPropertyFlags preferredFlags;
    uint32_t memoryTypeBits = 0; // 0: any type the resource accepts
};

struct AllocationInfo {
    uint32_t memoryType = 0;
    vk::DeviceMemory deviceMemory;
    vk::DeviceSize offset = 0; // always 0: every allocation is its own device memory
    vk::DeviceSize size = 0;
    void* pMappedData = nullptr;
    std::string name;
};

// Per memory heap.
struct Budget {
    uint32_t allocationCount = 0;       // made by this allocator
    vk::DeviceSize allocationBytes = 0; // made by this allocator
    vk::DeviceSize usage = 0;           // the whole process, as the driver reports it
    vk::DeviceSize budget = 0;          // what the process can use before allocations fail or slow down
};

// Objects made through an allocator and not yet released, to catch leaks and double frees.
struct LiveObjects {
    uint32_t buffers = 0; // aliasing buffers included
    uint32_t images = 0;
    uint32_t allocations = 0;

    bool operator==(const LiveObjects&) const = default;
};

// The memory type for a resource that accepts `memoryTypeBits`: every required flag present,
// protected and AMD device-coherent types only when required, then the fewest missed preferences.
// `deviceAccess`: the GPU uses the resource for more than transfers. Nothing when no type fits.
std::optional<uint32_t> findMemoryTypeIndex(const vk::PhysicalDeviceMemoryProperties& properties,
                                            uint32_t memoryTypeBits, const AllocationCreateInfo& createInfo,
                                            bool deviceAccess);

namespace detail {
struct AllocationRecord;
class AllocatorState;
} // namespace detail

// Non-owning handle of one device-memory allocation.
class Allocation {
public:
    Allocation() = default;
    Allocation(std::nullptr_t) {}
    explicit Allocation(detail::AllocationRecord* record) : record(record) {}

    explicit operator bool() const { return record != nullptr; }
    bool operator!() const { return record == nullptr; }
    bool operator==(const Allocation&) const = default;

    detail::AllocationRecord* get() const { return record; }

private:
    detail::AllocationRecord* record = nullptr;
};

struct Dispatcher {};
struct BufferAllocation;
struct UniqueBufferAllocation;
struct ImageAllocation;
struct UniqueImageAllocation;

// Non-owning, copyable handle of an allocator; UniqueAllocator owns one.
class Allocator {
public:
    Allocator() = default;
    Allocator(std::nullptr_t) {}

    explicit operator bool() const { return state != nullptr; }
    bool operator!() const { return state == nullptr; }
    bool operator==(const Allocator&) const = default;

    // Creates the buffer, its memory, binds them and maps the memory when eMapped is asked and the
    // type is host-visible. Size 0 is refused. Errors: "vma::Allocator::createBuffer".
    BufferAllocation createBuffer(const vk::BufferCreateInfo& bufferInfo, const AllocationCreateInfo& allocationInfo,
                                  AllocationInfo* info = nullptr) const;
    UniqueBufferAllocation createBufferUnique(const vk::BufferCreateInfo& bufferInfo,
                                              const AllocationCreateInfo& allocationInfo,
                                              AllocationInfo* info = nullptr) const;

    // Errors: "vma::Allocator::createImage".
    ImageAllocation createImage(const vk::ImageCreateInfo& imageInfo, const AllocationCreateInfo& allocationInfo,
                                AllocationInfo* info = nullptr) const;
    UniqueImageAllocation createImageUnique(const vk::ImageCreateInfo& imageInfo,
                                            const AllocationCreateInfo& allocationInfo,
                                            AllocationInfo* info = nullptr) const;

    // A new buffer bound into `allocation` at `offset`, after checking that the memory type suits
    // the buffer, that the offset meets its alignment and that it ends inside the allocation; the
    // allocation must not be dedicated to its own resource (eCanAlias). Destroy it with
    // destroyBuffer(buffer, nullptr) before the allocation is freed.
    // Errors: "vma::Allocator::createAliasingBuffer2".
    vk::Buffer createAliasingBuffer2(Allocation allocation, vk::DeviceSize offset,
                                     const vk::BufferCreateInfo& bufferInfo) const;

    // Either argument may be null.
    void destroyBuffer(vk::Buffer buffer, Allocation allocation) const;
    void destroyImage(vk::Image image, Allocation allocation) const;
    void freeMemory(Allocation allocation) const;

    void setAllocationName(Allocation allocation, const std::string& name) const;
    AllocationInfo getAllocationInfo(Allocation allocation) const;

    // One entry per memory heap.
    std::vector<Budget> getHeapBudgets() const;
    const vk::PhysicalDeviceMemoryProperties& getMemoryProperties() const;
    // The device whose memory it hands out.
    vk::PhysicalDevice getPhysicalDevice() const;
    LiveObjects liveObjects() const;

    // Ends the allocator; everything made through it must be released before (an ERR line counts
    // what is still alive, and the allocator's own records of it are freed all the same).
    void destroy();

private:
    friend Allocator createAllocator(const AllocatorCreateInfo& createInfo);
    explicit Allocator(detail::AllocatorState* state) : state(state) {}

    detail::AllocatorState* state = nullptr;
};

// How the owning handles below release what they hold.
template <typename Owned>
class Deleter {
public:
    Deleter() = default;
    explicit Deleter(Allocator owner) : owner(owner) {}
    Allocator getOwner() const { return owner; }

protected:
    void destroy(Owned value) {
        if constexpr (std::is_same_v<Owned, vk::Buffer>) {
            owner.destroyBuffer(value, nullptr);
        } else if constexpr (std::is_same_v<Owned, vk::Image>) {
            owner.destroyImage(value, nullptr);
        } else if constexpr (std::is_same_v<Owned, Allocation>) {
            owner.freeMemory(value);
        } else {
            static_assert(std::is_same_v<Owned, Allocator>);
            value.destroy();
        }
    }

private:
    Allocator owner;
};

} // namespace vma

namespace vk {
template <>
class UniqueHandleTraits<vk::Buffer, vma::Dispatcher> {
public:
    using deleter = vma::Deleter<vk::Buffer>;
};
template <>
class UniqueHandleTraits<vk::Image, vma::Dispatcher> {
public:
    using deleter = vma::Deleter<vk::Image>;
};
template <>
class UniqueHandleTraits<vma::Allocation, vma::Dispatcher> {
public:
    using deleter = vma::Deleter<vma::Allocation>;
};
template <>
class UniqueHandleTraits<vma::Allocator, vma::Dispatcher> {
public:
    using deleter = vma::Deleter<vma::Allocator>;
};
} // namespace vk

namespace vma {

// Owning handles: a buffer or image handle whose deleter only destroys the Vulkan object, an
// allocation handle whose deleter unmaps and frees the memory, and the allocator itself.
using UniqueBuffer = vk::UniqueHandle<vk::Buffer, Dispatcher>;
using UniqueImage = vk::UniqueHandle<vk::Image, Dispatcher>;
using UniqueAllocation = vk::UniqueHandle<Allocation, Dispatcher>;
using UniqueAllocator = vk::UniqueHandle<Allocator, Dispatcher>;

struct BufferAllocation {
    vk::Buffer buffer;
    Allocation allocation;
};
struct UniqueBufferAllocation {
    UniqueBuffer buffer;
    UniqueAllocation allocation;
};
struct ImageAllocation {
    vk::Image image;
    Allocation allocation;
};
struct UniqueImageAllocation {
    UniqueImage image;
    UniqueAllocation allocation;
};

// The global dispatcher must already hold the device's functions.
Allocator createAllocator(const AllocatorCreateInfo& createInfo);
UniqueAllocator createAllocatorUnique(const AllocatorCreateInfo& createInfo);

} // namespace vma
