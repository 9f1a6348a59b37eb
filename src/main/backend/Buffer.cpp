/*
 * Defines the shared buffer uses as stage and access pairs, the barrier that carries a buffer's
 * tracked use forward, the move operations of the buffer family and the device's buffer size
 * limits. Each barrier waits on the tracked state and then stores the caller's final state, so the
 * tracked state matches the GPU only when a buffer's barriers are recorded in the order they
 * execute. Moves hand the state, size and host pointer over and leave the source at defaults.
 */
#include "backend/Buffer.hpp"

#include "backend/ResourceState.hpp"

#include <algorithm>
#include <utility>

namespace {
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
} // namespace

const BufferResourceState BufferResourceState::TransferWrite{S::eTransfer, A::eTransferWrite};
const BufferResourceState BufferResourceState::TransferRead{S::eTransfer, A::eTransferRead};
// No access bits: a barrier to this state orders execution only and makes no writes visible; used
// as final, it leaves the next barrier waiting on compute execution alone.
const BufferResourceState BufferResourceState::ComputeExecution{S::eComputeShader, A::eNone};
const BufferResourceState BufferResourceState::ComputeShaderWrite{S::eComputeShader, A::eShaderWrite};
const BufferResourceState BufferResourceState::ComputeShaderRead{S::eComputeShader, A::eShaderRead};
const BufferResourceState BufferResourceState::ComputeStorageWrite{S::eComputeShader, A::eShaderStorageWrite};
const BufferResourceState BufferResourceState::ComputeStorageRead{S::eComputeShader, A::eShaderStorageRead};
const BufferResourceState BufferResourceState::ComputeStorageReadWrite{
    S::eComputeShader, A::eShaderStorageRead | A::eShaderStorageWrite};
const BufferResourceState BufferResourceState::IndirectCommandRead{S::eDrawIndirect, A::eIndirectCommandRead};
const BufferResourceState BufferResourceState::GraphicsUniformRead{S::eAllGraphics, A::eUniformRead};
const BufferResourceState BufferResourceState::GraphicsStorageRead{S::eAllGraphics, A::eShaderStorageRead};
const BufferResourceState BufferResourceState::ComputeUniformRead{S::eComputeShader, A::eUniformRead};
const BufferResourceState BufferResourceState::VertexAttributeRead{S::eVertexAttributeInput,
                                                                       A::eVertexAttributeRead};

// The source goes back to the default state (top of pipe, no access), so its next barrier waits on
// nothing.
BufferResource::BufferResource(BufferResource&& other) noexcept : state(std::exchange(other.state, {})) {}

BufferResource& BufferResource::operator=(BufferResource&& other) noexcept {
    if (this != &other) {
        state = std::exchange(other.state, {});
    }
    return *this;
}

void BufferResource::barrier(vk::Buffer buffer, vk::DeviceSize offset, vk::DeviceSize size, vk::CommandBuffer cmd,
                             BufferResourceState dst, BufferResourceState final) {
    // The source scope is the tracked state and the destination the requested one; both queue
    // family indices are ignored, so this barrier never transfers ownership. Example: tracked
    // TransferWrite and dst ComputeStorageRead make the compute shader's storage reads wait for
    // the copy's writes.
    recordBarrier(cmd, vk::BufferMemoryBarrier2(state.stage, state.access, dst.stage, dst.access,
                                                VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, buffer, offset,
                                                size));
    // final may differ from dst: a barrier to ComputeStorageRead with final
    // ComputeStorageReadWrite leaves the next barrier waiting on both the reads and the writes.
    state = final;
}

BufferBase::BufferBase(BufferBase&& other) noexcept
    : BufferResource(std::move(other)), size(std::exchange(other.size, 0)),
      mapped(std::exchange(other.mapped, nullptr)) {}

BufferBase& BufferBase::operator=(BufferBase&& other) noexcept {
    if (this != &other) {
        BufferResource::operator=(std::move(other));
        size = std::exchange(other.size, 0);
        mapped = std::exchange(other.mapped, nullptr);
    }
    return *this;
}

void BufferBase::barrier(vk::CommandBuffer cmd, BufferResourceState dst, BufferResourceState final) {
    // Offset 0 and VK_WHOLE_SIZE cover the whole buffer without reading the size field.
    BufferResource::barrier(getBuffer(), 0, VK_WHOLE_SIZE, cmd, dst, final);
}

void BufferBase::barrier(vk::CommandBuffer cmd, BufferResourceState state) {
    // The common case, where what waits now is also what the next barrier waits for.
    barrier(cmd, state, state);
}

Buffer::Buffer(vma::Allocator allocator, const BufferDesc& desc) {
    const auto families = sharingQueueFamilies(desc.queueFamilies);
    // Concurrent sharing is used only with a non-empty family list; an empty one gives exclusive
    // mode and no family array.
    const vk::BufferCreateInfo bufferInfo({}, desc.size, desc.usage,
                                          families.empty() ? vk::SharingMode::eExclusive : vk::SharingMode::eConcurrent,
                                          families.size32(), families.empty() ? nullptr : families.data());
    const vma::AllocationCreateInfo allocationInfo(desc.allocationFlags, desc.memoryUsage, desc.requiredFlags,
                                                   desc.preferredFlags);
    vma::AllocationInfo info;
    auto created = allocator.createBufferUnique(bufferInfo, allocationInfo, &info);
    size = desc.size;
    // Non-null only when the allocation is host-mapped, as with the eMapped flag; otherwise passes
    // see no host pointer.
    mapped = info.pMappedData;
    buffer = std::move(created.buffer);
    allocation = std::move(created.allocation);
}

Buffer::Buffer(vma::UniqueBuffer&& buffer, vma::UniqueAllocation&& allocation, vk::DeviceSize size)
    : buffer(std::move(buffer)), allocation(std::move(allocation)) {
    // size belongs to the base class, so it is set in the body rather than the initializer list;
    // mapped stays null.
    this->size = size;
}

UnmanagedBuffer::UnmanagedBuffer(vk::Buffer buffer, vk::DeviceSize size) : buffer(buffer) {
    this->size = size;
}

UnmanagedBuffer::UnmanagedBuffer(UnmanagedBuffer&& other) noexcept
    : BufferBase(std::move(other)), buffer(std::exchange(other.buffer, nullptr)) {}

UnmanagedBuffer& UnmanagedBuffer::operator=(UnmanagedBuffer&& other) noexcept {
    if (this != &other) {
        BufferBase::operator=(std::move(other));
        buffer = std::exchange(other.buffer, nullptr);
    }
    return *this;
}

BufferLimits deviceBufferLimits(vk::PhysicalDevice physicalDevice) {
    const auto properties = physicalDevice.getProperties2<vk::PhysicalDeviceProperties2,
                                                          vk::PhysicalDeviceMaintenance3Properties,
                                                          vk::PhysicalDeviceMaintenance4Properties>();
    BufferLimits limits;
    limits.maxBufferSize = properties.get<vk::PhysicalDeviceMaintenance4Properties>().maxBufferSize;
    limits.maxMemoryAllocationSize = properties.get<vk::PhysicalDeviceMaintenance3Properties>().maxMemoryAllocationSize;
    const vk::PhysicalDeviceMemoryProperties memory = physicalDevice.getMemoryProperties();
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        // Only device-local heaps count; with none, heapSize stays 0 and largestBuffer returns 0.
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            limits.heapSize = std::max(limits.heapSize, memory.memoryHeaps[i].size);
        }
    }
    return limits;
}

vk::DeviceSize largestBuffer(const BufferLimits& limits) {
    // Example: a maxBufferSize of 8 GiB, a maxMemoryAllocationSize of 4 GiB and a 16 GiB heap give
    // 4 GiB.
    return std::min({limits.maxBufferSize, limits.maxMemoryAllocationSize, limits.heapSize});
}
