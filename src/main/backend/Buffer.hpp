#pragma once

#include "backend/MemoryAllocator.hpp"
#include "backend/StaticVector.hpp"

#include <vulkan/vulkan.hpp>

#include <cstdint>

// The pipeline stages and memory accesses of one use of a buffer. A buffer remembers the use of its
// last barrier; the next barrier waits for it.
struct BufferResourceState {
    vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eTopOfPipe;
    vk::AccessFlags2 access = vk::AccessFlagBits2::eNone;

    bool operator==(const BufferResourceState&) const = default;

    // The uses shared by the passes.
    static const BufferResourceState TransferWrite;
    static const BufferResourceState TransferRead;
    static const BufferResourceState ComputeExecution; // execution dependency only
    static const BufferResourceState ComputeShaderWrite;
    static const BufferResourceState ComputeShaderRead;
    static const BufferResourceState ComputeStorageWrite;
    static const BufferResourceState ComputeStorageRead;
    static const BufferResourceState ComputeStorageReadWrite;
    static const BufferResourceState IndirectCommandRead;
    static const BufferResourceState GraphicsUniformRead;
    static const BufferResourceState GraphicsStorageRead;
    static const BufferResourceState ComputeUniformRead;
    static const BufferResourceState VertexAttributeRead;
};

// Root of the buffer family: the tracked state and the barrier that moves it on. Moving hands the
// state over and leaves the source at the initial state.
class BufferResource {
public:
    BufferResource() = default;
    virtual ~BufferResource() = default;

    BufferResource(BufferResource&& other) noexcept;
    BufferResource& operator=(BufferResource&& other) noexcept;
    BufferResource(const BufferResource&) = delete;
    BufferResource& operator=(const BufferResource&) = delete;

    // One barrier on the range from the tracked state to `dst` (what must wait); the tracked state
    // then becomes `final` (what the next barrier waits for). Recorded even when nothing changes.
    void barrier(vk::Buffer buffer, vk::DeviceSize offset, vk::DeviceSize size, vk::CommandBuffer cmd,
                 BufferResourceState dst, BufferResourceState final);

    BufferResourceState state;
};

// What passes take: a buffer handle, its size and, for persistently mapped memory, the host pointer.
struct BufferBase : BufferResource {
    BufferBase() = default;
    ~BufferBase() override = default;
    // The source keeps no size and no host pointer into memory it no longer refers to.
    BufferBase(BufferBase&& other) noexcept;
    BufferBase& operator=(BufferBase&& other) noexcept;

    virtual vk::Buffer getBuffer() const = 0;
    virtual bool isValid() const = 0;

    // Whole-buffer barriers.
    void barrier(vk::CommandBuffer cmd, BufferResourceState dst, BufferResourceState final);
    void barrier(vk::CommandBuffer cmd, BufferResourceState state);

    vk::DeviceSize size = 0;
    void* mapped = nullptr;
};

// How a Buffer is made; creators fill every field.
struct BufferDesc {
    vk::DeviceSize size = 0;
    vk::BufferUsageFlags usage;                // passed on unchanged
    vma::AllocationCreateFlags allocationFlags; // eMapped for a persistent host pointer
    vma::MemoryUsage memoryUsage = vma::MemoryUsage::eAuto;
    vk::MemoryPropertyFlags requiredFlags;
    vk::MemoryPropertyFlags preferredFlags;
    // Empty: one family owns the buffer at a time. Otherwise shared by these families (see
    // sharingQueueFamilies).
    static_vector<uint32_t, 4> queueFamilies;
};

// A buffer that owns its handle and memory. A new Buffer move-assigned over an old one replaces it
// (the old handle and memory are released). Default: empty, owns nothing.
struct Buffer : BufferBase {
    Buffer() = default;
    // Errors: "vma::Allocator::createBuffer".
    Buffer(vma::Allocator allocator, const BufferDesc& desc);
    // Takes over a buffer and its memory made elsewhere (staged uploads); not mapped.
    Buffer(vma::UniqueBuffer&& buffer, vma::UniqueAllocation&& allocation, vk::DeviceSize size);
    ~Buffer() override = default;

    Buffer(Buffer&& other) noexcept = default;
    Buffer& operator=(Buffer&& other) noexcept = default;

    vk::Buffer getBuffer() const override { return *buffer; }
    bool isValid() const override { return static_cast<bool>(*buffer); }

    // Destroyed in reverse order: the memory is freed before the buffer handle goes.
    vma::UniqueBuffer buffer;
    vma::UniqueAllocation allocation;
};

// A buffer owned elsewhere (the transient allocator's); destroying it releases nothing.
struct UnmanagedBuffer : BufferBase {
    UnmanagedBuffer() = default;
    UnmanagedBuffer(vk::Buffer buffer, vk::DeviceSize size);
    ~UnmanagedBuffer() override = default;
    UnmanagedBuffer(UnmanagedBuffer&& other) noexcept;
    UnmanagedBuffer& operator=(UnmanagedBuffer&& other) noexcept;

    vk::Buffer getBuffer() const override { return buffer; }
    bool isValid() const override { return static_cast<bool>(buffer); }

    vk::Buffer buffer;
};

// What the device allows a single buffer.
struct BufferLimits {
    vk::DeviceSize maxBufferSize = 0;           // maintenance4
    vk::DeviceSize maxMemoryAllocationSize = 0; // maintenance3: every buffer has its own allocation
    vk::DeviceSize heapSize = 0;                // the largest device-local heap

    bool operator==(const BufferLimits&) const = default;
};
BufferLimits deviceBufferLimits(vk::PhysicalDevice physicalDevice);
// The largest buffer within all of the limits.
vk::DeviceSize largestBuffer(const BufferLimits& limits);
