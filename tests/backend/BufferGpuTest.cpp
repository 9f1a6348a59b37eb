// Buffers on a real (lavapipe) device: what they own and release, their host mapping, and data moved
// through them with the tracked-state barriers under validation.
#include "backend/Buffer.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/GpuTestContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

namespace {

using Usage = vk::BufferUsageFlagBits;
using P = vk::MemoryPropertyFlagBits;
using vma::AllocationCreateFlagBits;

// Device-local storage buffer that can also be a transfer source and destination, so tests can
// fill it, update it, copy from it and read it back. It has no allocation flags, so it gets no
// host pointer.
BufferDesc deviceLocal(vk::DeviceSize size) {
    return {size, Usage::eStorageBuffer | Usage::eTransferDst | Usage::eTransferSrc, {}, vma::MemoryUsage::eAuto,
            P::eDeviceLocal, {}, {}};
}

// The allocation is created mapped for sequential host writes and must be host-visible and
// coherent, so bytes written through the pointer need no explicit flush before the device reads
// them.
BufferDesc hostMapped(vk::DeviceSize size, vk::BufferUsageFlags usage) {
    return {size,
            usage,
            AllocationCreateFlagBits::eMapped | AllocationCreateFlagBits::eHostAccessSequentialWrite,
            vma::MemoryUsage::eAuto,
            P::eHostVisible | P::eHostCoherent,
            {}, {}};
}

using BufferGpuTest = test::GpuTest;

TEST_F(BufferGpuTest, EachBufferAndAllocationIsReleasedExactlyOnce) {
    const auto allocator = gpu.allocator();
    const auto start = allocator.liveObjects();
    // Expected counts after `count` more buffers. Each buffer owns one allocation, so buffers and
    // allocations rise together while images stay at the baseline; live(2) is start plus two
    // buffers and two allocations.
    const auto live = [&](uint32_t count) {
        return vma::LiveObjects{start.buffers + count, start.images, start.allocations + count};
    };

    Buffer first(allocator, deviceLocal(256));
    EXPECT_TRUE(first.isValid());
    EXPECT_EQ(first.size, 256u);
    EXPECT_EQ(first.mapped, nullptr);
    EXPECT_EQ(first.state, BufferResourceState{});
    EXPECT_EQ(allocator.liveObjects(), live(1));

    // A non-default state set before the move shows that the move carries the state across instead
    // of starting the target fresh.
    first.state = BufferResourceState::ComputeStorageWrite;
    Buffer moved(std::move(first));
    EXPECT_TRUE(moved.isValid());
    EXPECT_EQ(moved.state, BufferResourceState::ComputeStorageWrite);
    EXPECT_EQ(moved.size, 256u);
    // The moved-from buffer must be left empty: invalid, zero size and default state, so that its
    // destructor has nothing to release.
    EXPECT_FALSE(first.isValid());
    EXPECT_EQ(first.state, BufferResourceState{});
    EXPECT_EQ(first.size, 0u);
    EXPECT_EQ(allocator.liveObjects(), live(1));

    // Replacing a valid buffer releases the old one.
    Buffer replacement(allocator, deviceLocal(512));
    const vk::Buffer replacementHandle = replacement.getBuffer();
    EXPECT_EQ(allocator.liveObjects(), live(2));
    // Move assignment releases the old 256-byte buffer, so the count drops from two back to one.
    // The target takes the replacement's default state, not its own earlier ComputeStorageWrite.
    moved = std::move(replacement);
    EXPECT_EQ(moved.getBuffer(), replacementHandle);
    EXPECT_EQ(moved.size, 512u);
    EXPECT_EQ(moved.state, BufferResourceState{});
    EXPECT_FALSE(replacement.isValid());
    EXPECT_EQ(allocator.liveObjects(), live(1));

    // Adopting handles made elsewhere.
    auto made = allocator.createBufferUnique(vk::BufferCreateInfo({}, 64, Usage::eUniformBuffer),
                                             {{}, vma::MemoryUsage::eAuto, P::eDeviceLocal});
    // The raw handle is captured before the unique handle is moved away, so the adopted buffer can
    // be compared against it.
    const vk::Buffer madeHandle = *made.buffer;
    // Adoption takes over both the unique buffer and its allocation. The size is passed in and
    // stored as given, and no host pointer is set.
    Buffer adopted(std::move(made.buffer), std::move(made.allocation), 64);
    EXPECT_FALSE(made.buffer);
    EXPECT_FALSE(made.allocation);
    EXPECT_EQ(adopted.getBuffer(), madeHandle);
    EXPECT_EQ(adopted.size, 64u);
    EXPECT_EQ(adopted.mapped, nullptr);
    EXPECT_EQ(adopted.state, BufferResourceState{});
    EXPECT_EQ(allocator.liveObjects(), live(2));

    // Assigning empty buffers releases the last two objects; returning exactly to the baseline
    // shows that each one was released exactly once.
    moved = Buffer();
    adopted = Buffer();
    EXPECT_EQ(allocator.liveObjects(), start);
}

TEST_F(BufferGpuTest, MappedBufferKeepsAWritableHostPointer) {
    Buffer mapped(gpu.allocator(), hostMapped(1000, Usage::eTransferSrc));
    ASSERT_NE(mapped.mapped, nullptr);
    std::vector<uint8_t> bytes(1000);
    // The values start at 5 and wrap past 255 as uint8_t, giving a pattern that a zeroed or
    // shifted readback would not match.
    std::iota(bytes.begin(), bytes.end(), uint8_t(5));
    std::memcpy(mapped.mapped, bytes.data(), bytes.size());
    // The readback goes through the buffer handle, so it sees what the host wrote through the
    // mapping.
    EXPECT_EQ(gpu.readbackValues<uint8_t>(mapped.getBuffer(), bytes.size()), bytes);

    const Buffer unmapped(gpu.allocator(), deviceLocal(1000));
    // Device-local memory without the mapped flag has no host pointer.
    EXPECT_EQ(unmapped.mapped, nullptr);
}

TEST_F(BufferGpuTest, DataMovesThroughTrackedBarriers) {
    constexpr uint32_t count = 64;
    Buffer device(gpu.allocator(), deviceLocal(count * sizeof(uint32_t)));
    Buffer host(gpu.allocator(), hostMapped(count * sizeof(uint32_t), Usage::eTransferDst));
    // Final state for the host buffer: a read on the host stage, so the copy's writes are made
    // visible before the memcpy below.
    const BufferResourceState hostRead{vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
    std::vector<uint32_t> values(count);
    std::iota(values.begin(), values.end(), 1000u);

    gpu.runCommands([&](vk::CommandBuffer cmd) {
        // This first barrier starts from the default state, which has no earlier use to wait for.
        device.barrier(cmd, BufferResourceState::TransferWrite);
        cmd.fillBuffer(device.getBuffer(), 0, VK_WHOLE_SIZE, 7);
        // Write after write: the update must land after the fill.
        device.barrier(cmd, BufferResourceState::TransferWrite);
        // Only the first 16 of the 64 values are written; the other 48 keep the fill value 7.
        cmd.updateBuffer(device.getBuffer(), 0, 16 * sizeof(uint32_t), values.data());
        // The copy reads the device buffer and writes the host buffer, so each one gets its own
        // barrier before the copy.
        device.barrier(cmd, BufferResourceState::TransferRead);
        host.barrier(cmd, BufferResourceState::TransferWrite);
        cmd.copyBuffer(device.getBuffer(), host.getBuffer(), vk::BufferCopy(0, 0, count * sizeof(uint32_t)));
        host.barrier(cmd, hostRead);
    });
    // Each tracked state is the last one its barrier stored.
    EXPECT_EQ(device.state, BufferResourceState::TransferRead);
    EXPECT_EQ(host.state, hostRead);

    // Expected contents: 1000 to 1015 in the first 16 slots and 7 in the remaining 48.
    std::vector<uint32_t> expected(count, 7);
    std::copy_n(values.begin(), 16, expected.begin());
    std::vector<uint32_t> result(count);
    // Reads straight from the mapped pointer; the host-read barrier is what makes the copy's
    // result visible here.
    std::memcpy(result.data(), host.mapped, count * sizeof(uint32_t));
    EXPECT_EQ(result, expected);
}

// Concurrent sharing needs two distinct families; a listed family that repeats counts once (this
// device has a single family, so every list here ends in exclusive use). Validation would reject a
// list with repeats.
TEST_F(BufferGpuTest, SharingListsEachQueueFamilyOnce) {
    struct Sharing {
        VkSharingMode mode;
        std::vector<uint32_t> families;
    };
    std::optional<Sharing> created;
    // The real function is captured before the stub is installed, so the stub can forward to it
    // and a real buffer is still created.
    const auto realCreate = VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateBuffer;
    test::DispatcherStubs stubs;
    stubs.set<&vk::DispatchLoaderDynamic::vkCreateBuffer>(
        [&](VkDevice device, const VkBufferCreateInfo* info, const VkAllocationCallbacks* callbacks, VkBuffer* buffer) {
            // Records only the sharing mode and the family list that the create call receives.
            created = Sharing{info->sharingMode, {}};
            if (info->pQueueFamilyIndices != nullptr) {
                created->families.assign(info->pQueueFamilyIndices,
                                         info->pQueueFamilyIndices + info->queueFamilyIndexCount);
            }
            return realCreate(device, info, callbacks, buffer);
        });
    const uint32_t family = gpu.queue().familyIndex;
    // Lists hold zero, one, two and four copies of the same family. With a single distinct family,
    // every list must fall back to exclusive use.
    for (const auto& listed : {static_vector<uint32_t, 4>{}, static_vector<uint32_t, 4>{family},
                               static_vector<uint32_t, 4>{family, family},
                               static_vector<uint32_t, 4>{family, family, family, family}}) {
        SCOPED_TRACE(listed.size());
        auto desc = deviceLocal(256);
        desc.queueFamilies = listed;
        // Cleared so that a result left over from the previous iteration cannot satisfy the
        // ASSERT_TRUE.
        created.reset();
        const Buffer buffer(gpu.allocator(), desc);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->mode, VK_SHARING_MODE_EXCLUSIVE);
        // Exclusive mode passes no family list at all.
        EXPECT_TRUE(created->families.empty());
    }
}

} // namespace
