// The memory allocator on a real (lavapipe) device.
#include "backend/MemoryAllocator.hpp"
#include "support/GpuTestContext.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include <malloc.h>

namespace {

using vma::AllocationCreateFlagBits;
using vma::MemoryUsage;
using Usage = vk::BufferUsageFlagBits;
using P = vk::MemoryPropertyFlagBits;

// No flags, automatic usage, and device-local memory required.
const vma::AllocationCreateInfo deviceLocal{{}, MemoryUsage::eAuto, P::eDeviceLocal};
// Mapped for the allocation's whole life, written sequentially by the host, and required to be
// host-visible and coherent, so writes through pMappedData need no flush.
const vma::AllocationCreateInfo hostUpload{
    AllocationCreateFlagBits::eMapped | AllocationCreateFlagBits::eHostAccessSequentialWrite, MemoryUsage::eAuto,
    P::eHostVisible | P::eHostCoherent};

vk::BufferCreateInfo bufferInfo(vk::DeviceSize size, vk::BufferUsageFlags usage) {
    return vk::BufferCreateInfo({}, size, usage, vk::SharingMode::eExclusive);
}

// The bytes wrap at 256: start 7 and size 1000 give 7..255, 0, 1, and so on. Neighbouring bytes
// differ, so a shifted copy shows up.
std::vector<uint8_t> pattern(std::size_t size, uint8_t start) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// readback returns std::byte, and copying into uint8_t lets EXPECT_EQ compare against pattern's
// output.
std::vector<uint8_t> asBytes(const std::vector<std::byte>& data) {
    std::vector<uint8_t> bytes(data.size());
    std::memcpy(bytes.data(), data.data(), data.size());
    return bytes;
}

using MemoryAllocatorGpuTest = test::GpuTest;

TEST_F(MemoryAllocatorGpuTest, MappedBufferIsWritableForItsWholeLife) {
    vma::AllocationInfo info;
    const auto mapped = gpu.allocator().createBufferUnique(bufferInfo(1000, Usage::eTransferSrc), hostUpload, &info);
    ASSERT_NE(info.pMappedData, nullptr);
    EXPECT_NE(info.deviceMemory, vk::DeviceMemory());
    EXPECT_EQ(info.offset, 0u);
    EXPECT_GE(info.size, 1000u);
    // A later query returns the same pointer, so the mapping made at creation lasts while the
    // allocation lives.
    EXPECT_EQ(gpu.allocator().getAllocationInfo(*mapped.allocation).pMappedData, info.pMappedData);

    const auto bytes = pattern(1000, 7);
    std::memcpy(info.pMappedData, bytes.data(), bytes.size());
    // The bytes written through the host pointer are read back by the GPU with no flush in
    // between, which the coherent memory allows.
    EXPECT_EQ(asBytes(gpu.readback(*mapped.buffer, 1000)), bytes);

    vma::AllocationInfo unmappedInfo;
    const auto unmapped = gpu.allocator().createBufferUnique(
        bufferInfo(64, Usage::eStorageBuffer), {AllocationCreateFlagBits::eHostAccessSequentialWrite, MemoryUsage::eAuto,
                                                P::eHostVisible | P::eHostCoherent},
        &unmappedInfo);
    // Without eMapped no pointer is given, even though the memory is host-visible.
    EXPECT_EQ(unmappedInfo.pMappedData, nullptr);
}

TEST_F(MemoryAllocatorGpuTest, DeviceBufferRoundTripsThroughTheFixtureHelpers) {
    // The sizes are one byte, one past 4096, and 1 MiB.
    for (const vk::DeviceSize size : {vk::DeviceSize(1), vk::DeviceSize(4097), vk::DeviceSize(1) << 20}) {
        const auto buffer = gpu.allocator().createBufferUnique(
            bufferInfo(size, Usage::eStorageBuffer | Usage::eTransferDst | Usage::eTransferSrc), deviceLocal);
        const auto bytes = pattern(size, 3);
        gpu.upload(*buffer.buffer, bytes.data(), size);
        EXPECT_EQ(asBytes(gpu.readback(*buffer.buffer, size)), bytes) << size;
    }
}

// A zero size is refused before any memory is taken: the allocator logs why and throws
// ErrorInitializationFailed. An image with a zero width is refused in the same way.
TEST_F(MemoryAllocatorGpuTest, ZeroSizesAndExtentsAreRefused) {
    test::LogCapture log;
    try {
        gpu.allocator().createBuffer(bufferInfo(0, Usage::eStorageBuffer), deviceLocal);
        FAIL() << "a zero-sized buffer was created";
    } catch (const vk::SystemError& error) {
        EXPECT_STREQ(error.what(), "vma::Allocator::createBuffer: ErrorInitializationFailed");
    }
    EXPECT_NE(log.text().find("vma::Allocator::createBuffer: a buffer of size 0 was requested"), std::string::npos)
        << log.text();

    vk::ImageCreateInfo image({}, vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, vk::Extent3D(0, 16, 1), 1, 1);
    image.usage = vk::ImageUsageFlagBits::eSampled;
    // The inner catch checks the message and rethrows, so EXPECT_THROW still checks the exact
    // type, vk::InitializationFailedError.
    EXPECT_THROW(
        {
            try {
                gpu.allocator().createImage(image, deviceLocal);
            } catch (const vk::SystemError& error) {
                EXPECT_STREQ(error.what(), "vma::Allocator::createImage: ErrorInitializationFailed");
                throw;
            }
        },
        vk::InitializationFailedError);
}

TEST_F(MemoryAllocatorGpuTest, NoFittingMemoryTypeIsAnAllocationError) {
    test::LogCapture log;
    // Protected memory is required, and the test expects no memory type to offer it. That case
    // must throw FeatureNotPresentError and log why.
    const vma::AllocationCreateInfo impossible{{}, MemoryUsage::eAuto, P::eProtected};
    EXPECT_THROW(gpu.allocator().createBuffer(bufferInfo(64, Usage::eStorageBuffer), impossible),
                 vk::FeatureNotPresentError);
    EXPECT_NE(log.text().find("no memory type has the required properties"), std::string::npos) << log.text();
}

// Only a backing allocation made with eCanAlias takes aliasing buffers. Here they are bound at
// offsets 0, 256 and 3840.
TEST_F(MemoryAllocatorGpuTest, AliasingBuffersShareTheAllocationAtTheirOffsets) {
    const vk::DeviceSize capacity = 4096;
    const auto backing = gpu.allocator().createBufferUnique(
        bufferInfo(capacity, Usage::eStorageBuffer | Usage::eTransferDst | Usage::eTransferSrc),
        {AllocationCreateFlagBits::eCanAlias, MemoryUsage::eAuto, P::eDeviceLocal});
    const auto allocator = gpu.allocator();
    const auto aliasUsage = Usage::eUniformBuffer | Usage::eTransferDst | Usage::eTransferSrc;

    const vk::Buffer first = allocator.createAliasingBuffer2(*backing.allocation, 0, bufferInfo(100, aliasUsage));
    const vk::Buffer second = allocator.createAliasingBuffer2(*backing.allocation, 256, bufferInfo(10, aliasUsage));
    const vk::Buffer last = allocator.createAliasingBuffer2(*backing.allocation, capacity - 256,
                                                            bufferInfo(256, aliasUsage)); // ends at the capacity
    const auto live = allocator.liveObjects();

    const auto secondBytes = pattern(10, 100);
    const auto lastBytes = pattern(256, 1);
    gpu.upload(second, secondBytes.data(), secondBytes.size());
    gpu.upload(last, lastBytes.data(), lastBytes.size());
    // readback takes size then offset. Reading the backing buffer at each alias's offset returns
    // what was uploaded through the alias, so both see one memory.
    EXPECT_EQ(asBytes(gpu.readback(*backing.buffer, 10, 256)), secondBytes);
    EXPECT_EQ(asBytes(gpu.readback(*backing.buffer, 256, capacity - 256)), lastBytes);

    // Aliasing buffers have no allocation of their own. Destroying them with a null allocation
    // removes the three buffers and leaves the backing memory counted.
    allocator.destroyBuffer(first, nullptr);
    allocator.destroyBuffer(second, nullptr);
    allocator.destroyBuffer(last, nullptr);
    EXPECT_EQ(allocator.liveObjects().buffers, live.buffers - 3);
    EXPECT_EQ(allocator.liveObjects().allocations, live.allocations); // the shared memory stays
}

TEST_F(MemoryAllocatorGpuTest, AliasingBuffersThatWouldBindInvalidlyAreRefused) {
    const vk::DeviceSize capacity = 4096;
    const auto backing = gpu.allocator().createBufferUnique(bufferInfo(capacity, Usage::eStorageBuffer),
                                                            {AllocationCreateFlagBits::eCanAlias, MemoryUsage::eAuto,
                                                             P::eDeviceLocal});
    // The alignment comes from a plain buffer of the same usage. It must exceed 1 so that
    // alignment / 2 is a non-zero offset that is still misaligned.
    vk::DeviceSize alignment = 0;
    {
        const auto probe = gpu.allocator().createBufferUnique(bufferInfo(16, Usage::eStorageBuffer), deviceLocal);
        alignment = gpu.device().getBufferMemoryRequirements(*probe.buffer).alignment;
    }
    ASSERT_GT(alignment, 1u);

    struct Case {
        const char* what;
        vma::Allocation allocation;
        vk::DeviceSize offset, size;
        const char* reason;
    };
    // With an alignment of 16, the first case binds at offset 8. The next two cases ask for 3840 +
    // 512 = 4352 bytes and for an offset of 8192, both past the 4096 available.
    const Case cases[] = {
        {"misaligned offset", *backing.allocation, alignment / 2, 16, "is not a multiple of the buffer's alignment"},
        {"past the end", *backing.allocation, capacity - 256, 512, "do not fit into the allocation of"},
        {"offset beyond the allocation", *backing.allocation, capacity * 2, 16, "do not fit into the allocation of"},
        {"size 0", *backing.allocation, 0, 0, "a buffer of size 0 was requested"},
        {"no allocation", nullptr, 0, 16, "no allocation was given"},
    };
    const auto live = gpu.allocator().liveObjects();
    for (const auto& c : cases) {
        test::LogCapture log;
        try {
            gpu.allocator().createAliasingBuffer2(c.allocation, c.offset, bufferInfo(c.size, Usage::eStorageBuffer));
            ADD_FAILURE() << c.what << ": bound";
        } catch (const vk::SystemError& error) {
            EXPECT_STREQ(error.what(), "vma::Allocator::createAliasingBuffer2: ErrorInitializationFailed") << c.what;
        }
        EXPECT_NE(log.text().find(c.reason), std::string::npos) << c.what << ": " << log.text();
        // A refused bind must leave no buffer or allocation behind.
        EXPECT_EQ(gpu.allocator().liveObjects(), live) << c.what;
    }
}

TEST_F(MemoryAllocatorGpuTest, OwningHandlesReleaseExactlyOnce) {
    const auto allocator = gpu.allocator();
    const auto start = allocator.liveObjects();
    {
        auto held = allocator.createBufferUnique(bufferInfo(256, Usage::eStorageBuffer), deviceLocal);
        EXPECT_EQ(allocator.liveObjects(), (vma::LiveObjects{start.buffers + 1, start.images, start.allocations + 1}));

        // Replacing the pair releases the old buffer and memory; the moved-from source is empty.
        auto replacement = allocator.createBufferUnique(bufferInfo(512, Usage::eStorageBuffer), deviceLocal);
        // The replacement's allocation and buffer are moved in, so the old pair is released and
        // the counts stay one above the start.
        held.allocation = std::move(replacement.allocation);
        held.buffer = std::move(replacement.buffer);
        EXPECT_FALSE(replacement.buffer);
        EXPECT_FALSE(replacement.allocation);
        EXPECT_EQ(allocator.liveObjects(), (vma::LiveObjects{start.buffers + 1, start.images, start.allocations + 1}));

        vk::ImageCreateInfo imageInfo({}, vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, vk::Extent3D(16, 16, 1), 1, 1);
        imageInfo.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
        // The image brings its own allocation, so allocations stand two above the start while
        // there is one image.
        const auto image = allocator.createImageUnique(imageInfo, {{}, MemoryUsage::eGpuOnly, P::eDeviceLocal});
        EXPECT_TRUE(image.image);
        EXPECT_EQ(allocator.liveObjects(), (vma::LiveObjects{start.buffers + 1, start.images + 1, start.allocations + 2}));
    }
    // Leaving the scope releases the buffer, the image and both allocations.
    EXPECT_EQ(allocator.liveObjects(), start);
}

TEST_F(MemoryAllocatorGpuTest, BudgetCountsThisAllocatorsMemoryPerHeap) {
    const auto allocator = gpu.allocator();
    const auto before = allocator.getHeapBudgets();
    // There is one budget entry per memory heap.
    ASSERT_EQ(before.size(), allocator.getMemoryProperties().memoryHeapCount);

    vma::AllocationInfo info;
    const auto buffer = allocator.createBufferUnique(bufferInfo(1 << 20, Usage::eStorageBuffer), deviceLocal, &info);
    // The heap is found through the memory type that the allocation landed in.
    const uint32_t heap = allocator.getMemoryProperties().memoryTypes[info.memoryType].heapIndex;
    const auto after = allocator.getHeapBudgets();
    EXPECT_EQ(after[heap].allocationCount, before[heap].allocationCount + 1);
    // The budget grows by the allocation's actual size, which may exceed the 1 MiB asked for.
    EXPECT_EQ(after[heap].allocationBytes, before[heap].allocationBytes + info.size);
    EXPECT_GE(info.size, vk::DeviceSize(1) << 20);
    EXPECT_GT(after[heap].budget, 0u);
    EXPECT_GT(after[heap].usage, 0u);
}

// Buffers (some with an aliasing buffer bound into their memory) and images made through an
// allocator and left alive, for the allocator's end; the test releases their Vulkan objects itself.
struct LiveObjectSet {
    // buffers each get their own allocation, the first aliasedBuffers of them also get an aliasing
    // buffer, and each of the images gets its own allocation.
    uint32_t buffers, aliasedBuffers, images;
};

struct LeftAlive {
    std::vector<vk::Buffer> buffers;
    std::vector<vk::Image> images;
    std::vector<vma::Allocation> allocations;
    std::vector<vk::DeviceMemory> memories;

    // An alias adds a buffer but no allocation, so {2, 1, 1} leaves 3 buffers, 1 image and 3
    // allocations, which is the count the ERR line must report.
    LeftAlive(vma::Allocator allocator, const LiveObjectSet& set) {
        for (uint32_t i = 0; i < set.buffers; ++i) {
            const auto created = allocator.createBuffer(bufferInfo(1024, Usage::eStorageBuffer),
                                                        {AllocationCreateFlagBits::eCanAlias, MemoryUsage::eAuto,
                                                         P::eDeviceLocal});
            buffers.push_back(created.buffer);
            allocations.push_back(created.allocation);
            // Each allocation's device memory is recorded, because once the allocator is destroyed
            // its Allocation handles can no longer free anything.
            memories.push_back(allocator.getAllocationInfo(created.allocation).deviceMemory);
            if (i < set.aliasedBuffers) {
                buffers.push_back(
                    allocator.createAliasingBuffer2(created.allocation, 256, bufferInfo(64, Usage::eStorageBuffer)));
            }
        }
        for (uint32_t i = 0; i < set.images; ++i) {
            vk::ImageCreateInfo imageInfo({}, vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, vk::Extent3D(4, 4, 1), 1,
                                          1);
            imageInfo.usage = vk::ImageUsageFlagBits::eSampled;
            const auto created = allocator.createImage(imageInfo, deviceLocal);
            images.push_back(created.image);
            allocations.push_back(created.allocation);
            memories.push_back(allocator.getAllocationInfo(created.allocation).deviceMemory);
        }
    }

    // Uses the device directly, since the allocator is already gone. Buffers and images go before
    // the memory they are bound to.
    void release(vk::Device device) const {
        for (const vk::Buffer buffer : buffers) {
            device.destroyBuffer(buffer);
        }
        for (const vk::Image image : images) {
            device.destroyImage(image);
        }
        for (const vk::DeviceMemory memory : memories) {
            device.freeMemory(memory);
        }
    }
};

// An allocator ended too early leaves its objects' owners with nothing to release them through:
// the ERR line counts what was still alive. (The test then releases the objects itself.)
TEST_F(MemoryAllocatorGpuTest, DestroyingWithLiveObjectsLogsTheirCounts) {
    struct Case {
        LiveObjectSet set;
        const char* logged; // nothing when empty
    };
    const Case cases[] = {
        {{0, 0, 0}, ""},
        {{1, 0, 0}, "Memory allocator destroyed with live objects: 1 buffers, 0 images, 1 allocations"},
        {{2, 1, 1}, "Memory allocator destroyed with live objects: 3 buffers, 1 images, 3 allocations"},
    };
    const vk::Device device = gpu.device();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // A fresh allocator per case keeps the counts at the case's own objects and leaves the
        // fixture's allocator untouched.
        auto allocator = vma::createAllocator({{}, gpu.physicalDevice(), device});
        const LeftAlive alive(allocator, c.set);

        test::LogCapture log;
        allocator.destroy();
        // An empty expected text means the destroy must write nothing.
        if (*c.logged == '\0') {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(log.text().starts_with("[ERR src/main/backend/MemoryAllocator.cpp:")) << log.text();
            EXPECT_NE(log.text().find(std::string("]: ") + c.logged + "\n"), std::string::npos) << log.text();
        }
        alive.release(device);
    }
}

// Bytes of the C heap in use; nothing where the heap does not count them (under a sanitizer's
// allocator, whose leak check covers this at exit instead).
std::optional<std::size_t> heapInUse() {
    constexpr std::size_t probeSize = 64 * 1024; // below the threshold that maps a block of its own
    // mallinfo2().uordblks is glibc's count of heap bytes in use.
    const std::size_t before = ::mallinfo2().uordblks;
    void* volatile probe = std::malloc(probeSize); // volatile: the pair is not optimised away
    const std::size_t during = ::mallinfo2().uordblks;
    std::free(probe);
    // Under an allocator that mallinfo2 does not see, the probe leaves uordblks unchanged. For
    // example, with 1000 bytes before, the count must reach at least 66536 during the probe.
    if (during < before + probeSize) {
        return std::nullopt;
    }
    // This is read after the free, so the probe itself is not counted.
    return ::mallinfo2().uordblks;
}

// The allocator's end frees its own records of the memory that was still alive: allocators ended
// over and over with live objects leave the heap as it was. Long allocation names, which the records
// hold, make a record left behind stand out from what the driver keeps.
TEST_F(MemoryAllocatorGpuTest, DestroyingWithLiveObjectsLeavesNothingOnTheHeap) {
    const vk::Device device = gpu.device();
    // A 32 KiB name makes each record that is kept large enough to see.
    const std::string name(32 * 1024, 'n');
    const auto round = [&] {
        auto allocator = vma::createAllocator({{}, gpu.physicalDevice(), device});
        const LeftAlive alive(allocator, {4, 2, 4});
        for (const vma::Allocation allocation : alive.allocations) {
            allocator.setAllocationName(allocation, name);
        }
        const test::LogCapture log; // the ERR line of every round
        allocator.destroy();
        alive.release(device);
        return alive.allocations.size();
    };
    // The first round runs before the measurement, so one-time setup does not count as growth.
    const std::size_t namesPerRound = round(); // whatever the first round sets up once stays
    const auto before = heapInUse();
    if (!before) {
        GTEST_SKIP() << "the heap in use is not counted here";
    }
    constexpr int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        round();
    }
    const std::size_t after = heapInUse().value();
    // The heap may also shrink, so growth is clamped at zero.
    const std::size_t grown = after > *before ? after - *before : 0;
    // One round names 8 allocations, and 8 × 32768 = 262144 bytes. Names kept over ten rounds
    // would pass that, so growth must stay below one round's names.
    EXPECT_LT(grown, namesPerRound * name.size()) << grown << " bytes";
}

TEST_F(MemoryAllocatorGpuTest, AllocationNamesAreKept) {
    const auto buffer = gpu.allocator().createBufferUnique(bufferInfo(64, Usage::eStorageBuffer), deviceLocal);
    // A new allocation has an empty name.
    EXPECT_EQ(gpu.allocator().getAllocationInfo(*buffer.allocation).name, "");
    gpu.allocator().setAllocationName(*buffer.allocation, "transient_buffer_allocator_backing_allocation");
    EXPECT_EQ(gpu.allocator().getAllocationInfo(*buffer.allocation).name,
              "transient_buffer_allocator_backing_allocation");
}

} // namespace
