// The transient buffer allocator over a stub device: where each buffer is bound, what the oversize
// path logs, and what reset and destruction release.
#include "DebugMode.hpp"
#include "backend/TransientBufferAllocator.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Usage = vk::BufferUsageFlagBits;
using D = vk::DispatchLoaderDynamic;

constexpr vk::DeviceSize KiB = 1024;
constexpr vk::DeviceSize MiB = 1024 * KiB;

// Buffers and memory of a pretend device with one device-local memory type. Every buffer remembers
// where it was bound.
class StubDevice {
public:
    // What a stub buffer was created with and where it was bound; memory stays null and offset 0
    // until vkBindBufferMemory2 fills them.
    struct BufferRecord {
        vk::DeviceSize size = 0;
        VkBufferUsageFlags usage = 0;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        vk::DeviceSize offset = 0;
    };

    // Replaces the device calls the allocator and VMA make with stubs that keep the records below,
    // so allocation runs without a driver and the handles can be traced.
    explicit StubDevice(test::DispatcherStubs& stubs) {
        stubs.set<&D::vkGetPhysicalDeviceMemoryProperties>(
            [](VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* properties) {
                *properties = {};
                // A single device-local type on a 64 GiB heap, large enough for the 5 GiB request
                // in the oversize-warning test.
                properties->memoryTypeCount = 1;
                properties->memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
                properties->memoryHeapCount = 1;
                properties->memoryHeaps[0] = {64 * 1024 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
            });
        stubs.set<&D::vkCreateBuffer>(
            [this](VkDevice, const VkBufferCreateInfo* info, const VkAllocationCallbacks*, VkBuffer* buffer) {
                *buffer = test::fakeHandle<vk::Buffer>(nextHandle++);
                buffers[*buffer] = {info->size, info->usage};
                return VK_SUCCESS;
            });
        stubs.set<&D::vkGetBufferMemoryRequirements2>(
            [this](VkDevice, const VkBufferMemoryRequirementsInfo2* info, VkMemoryRequirements2* requirements) {
                // Both requirement queries answer through requirementsOf, so either path VMA takes
                // sees the same size and alignment.
                requirements->memoryRequirements = requirementsOf(info->buffer);
            });
        stubs.set<&D::vkGetBufferMemoryRequirements>(
            [this](VkDevice, VkBuffer buffer, VkMemoryRequirements* requirements) {
                *requirements = requirementsOf(buffer);
            });
        stubs.set<&D::vkAllocateMemory>(
            [this](VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*, VkDeviceMemory* memory) {
                *memory = test::fakeHandle<vk::DeviceMemory>(nextHandle++);
                memories.push_back(*memory);
                return VK_SUCCESS;
            });
        stubs.set<&D::vkBindBufferMemory2>([this](VkDevice, uint32_t count, const VkBindBufferMemoryInfo* binds) {
            for (uint32_t i = 0; i < count; ++i) {
                // at() throws for a buffer the stub never created, so binding an unknown handle
                // fails the test.
                buffers.at(binds[i].buffer).memory = binds[i].memory;
                buffers.at(binds[i].buffer).offset = binds[i].memoryOffset;
            }
            return VK_SUCCESS;
        });
        stubs.set<&D::vkDestroyBuffer>([this](VkDevice, VkBuffer buffer, const VkAllocationCallbacks*) {
            // erase returns 1 only for a live buffer, so a double destroy or an unknown handle is
            // reported.
            EXPECT_EQ(buffers.erase(buffer), 1u) << "unknown buffer destroyed";
        });
        stubs.set<&D::vkFreeMemory>([this](VkDevice, VkDeviceMemory memory, const VkAllocationCallbacks*) {
            // The same check for memory: each block must be freed exactly once.
            EXPECT_EQ(std::erase(memories, memory), 1u) << "unknown memory freed";
        });
        stubs.set<&D::vkSetDebugUtilsObjectNameEXT>([this](VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
            // Names are keyed by handle value; the std::map keeps them in handle order, which is
            // creation order.
            names[info->objectHandle] = info->pObjectName;
            return VK_SUCCESS;
        });
        // Created last because creating the VMA allocator already queries the memory properties
        // through the stubs above.
        allocator = vma::createAllocatorUnique({{}, test::fakeHandle<vk::PhysicalDevice>(1), device});
    }

    // at() throws for a buffer that has been destroyed, so reading a record also requires the
    // buffer to be alive.
    const BufferRecord& record(const UnmanagedBuffer& buffer) const { return buffers.at(buffer.getBuffer()); }
    std::string nameOf(const UnmanagedBuffer& buffer) const {
        const auto found = names.find(test::handleValue(buffer.getBuffer()));
        // An empty string when the buffer was never named.
        return found == names.end() ? "" : found->second;
    }

    const vk::Device device = test::fakeHandle<vk::Device>(0x10);
    std::map<VkBuffer, BufferRecord> buffers;
    std::vector<VkDeviceMemory> memories;
    std::map<uint64_t, std::string> names;
    // Alignment the device demands per usage; 64 as on lavapipe unless a test says otherwise.
    std::map<VkBufferUsageFlags, vk::DeviceSize> alignments;
    vma::UniqueAllocator allocator;

private:
    // Rounds the size up to the alignment, 100 with 64 giving 128, and allows only memory type 0
    // (type mask 1).
    VkMemoryRequirements requirementsOf(VkBuffer buffer) const {
        const auto& record = buffers.at(buffer);
        const auto found = alignments.find(record.usage);
        const vk::DeviceSize alignment = found == alignments.end() ? 64 : found->second;
        return {(record.size + alignment - 1) / alignment * alignment, alignment, 1};
    }

    uintptr_t nextHandle = 0x1000;
};

class TransientBufferAllocatorTest : public ::testing::Test {
protected:
    // debugMode is global and BuffersAreNamedInDebugModeOnly sets it, so it is cleared after each
    // test.
    void TearDown() override { debugMode = false; }

    test::DispatcherStubs stubs;
    // Declared after stubs because members are built in declaration order and the StubDevice
    // constructor registers into stubs.
    StubDevice gpu{stubs};
    const vk::BufferUsageFlags usage = Usage::eStorageBuffer | Usage::eTransferDst;
};

TEST_F(TransientBufferAllocatorTest, RequestsArePlacedAt256ByteStepsUntilTheCapacity) {
    struct Step {
        vk::DeviceSize size;                 // 0: reset
        std::optional<vk::DeviceSize> offset; // where it is bound in the backing memory; none: its own memory
        std::string warning;
    };
    const std::string none;
    const std::vector<Step> steps{
        {100, 0, none},
        {10, 256, none},
        {3584, 512, none}, // 266 rounded up; ends exactly at the capacity
        {1, std::nullopt, "Oversized transient buffer allocated: 1 kB over 4 kB limit."},
        {0, std::nullopt, none},
        {4096, 0, none}, // after a reset the whole capacity is free again
        {0, std::nullopt, none},
        {100, 0, none},
        {3841, std::nullopt, "Oversized transient buffer allocated: 1 kB over 4 kB limit."}, // one byte too many
        {3840, 256, none}, // the oversized request left the offset alone
    };

    // Building the allocator makes exactly one backing buffer of the full 4 KiB and one memory
    // block for it.
    TransientBufferAllocator transient(gpu.device, *gpu.allocator, 4 * KiB);
    ASSERT_EQ(gpu.buffers.size(), 1u);
    ASSERT_EQ(gpu.memories.size(), 1u);
    const VkBuffer backingBuffer = gpu.buffers.begin()->first;
    const VkDeviceMemory backingMemory = gpu.memories.front();
    EXPECT_EQ(gpu.buffers.at(backingBuffer).size, 4 * KiB);
    EXPECT_EQ(gpu.buffers.at(backingBuffer).usage, VkBufferUsageFlags(Usage::eTransferDst | Usage::eStorageBuffer));

    std::vector<VkBuffer> sinceReset;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        // A size of 0 stands for a reset: every buffer handed out since the previous one must be
        // gone, leaving only the backing buffer and its memory.
        if (step.size == 0) {
            transient.reset();
            for (const VkBuffer buffer : sinceReset) {
                EXPECT_FALSE(gpu.buffers.contains(buffer)) << "step " << i << ": a handed-out buffer survived reset";
            }
            EXPECT_EQ(gpu.buffers.size(), 1u);
            EXPECT_EQ(gpu.memories.size(), 1u);
            sinceReset.clear();
            continue;
        }
        test::LogCapture log;
        const UnmanagedBuffer buffer = transient.allocate(step.size, usage);
        sinceReset.push_back(buffer.getBuffer());
        const auto& record = gpu.record(buffer);
        EXPECT_EQ(record.size, step.size) << "step " << i;
        EXPECT_EQ(record.usage, VkBufferUsageFlags(usage)) << "step " << i;
        EXPECT_EQ(buffer.size, step.size) << "step " << i;
        EXPECT_EQ(buffer.mapped, nullptr) << "step " << i;
        // Its first barrier waits for every earlier use of the memory.
        const BufferResourceState reused{vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite};
        EXPECT_EQ(buffer.state, reused) << "step " << i;
        // A fitting request is bound inside the backing memory at the expected offset; an
        // oversized one gets its own memory, bound at 0.
        if (step.offset) {
            EXPECT_EQ(record.memory, backingMemory) << "step " << i;
            EXPECT_EQ(record.offset, *step.offset) << "step " << i;
        } else {
            EXPECT_NE(record.memory, backingMemory) << "step " << i;
            EXPECT_EQ(record.offset, 0u) << "step " << i;
        }
        if (step.warning.empty()) {
            EXPECT_EQ(log.text(), "") << "step " << i;
        } else {
            // The warning goes out at warning level, marked WRN in the log.
            EXPECT_NE(log.text().find("WRN"), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(step.warning), std::string::npos) << "step " << i << ": " << log.text();
        }
    }
}

TEST_F(TransientBufferAllocatorTest, OversizeWarningGivesTheExcessInWholeKilobytes) {
    struct Row {
        vk::DeviceSize used;
        vk::DeviceSize request;
        std::string warning;
    };
    // The excess is rounded up to whole kilobytes: a 1-byte excess reads 1 kB, and 1 MiB + 5 GiB -
    // 64 MiB = 5057 MiB reads 5178368 kB.
    const std::vector<Row> rows{
        {1 * MiB, 64 * MiB, "Oversized transient buffer allocated: 1024 kB over 65536 kB limit."},
        {0, 64 * MiB + 1, "Oversized transient buffer allocated: 1 kB over 65536 kB limit."},
        // An excess beyond 2 GiB still reads right.
        {1 * MiB, 5 * 1024 * MiB, "Oversized transient buffer allocated: 5178368 kB over 65536 kB limit."},
    };
    for (const auto& row : rows) {
        // A fresh allocator per row; each is destroyed at the end of its iteration, which is why
        // nothing at all remains after the loop.
        TransientBufferAllocator transient(gpu.device, *gpu.allocator, 64 * MiB);
        if (row.used > 0) {
            transient.allocate(row.used, usage);
        }
        test::LogCapture log;
        const auto oversized = transient.allocate(row.request, usage);
        EXPECT_NE(log.text().find(row.warning), std::string::npos) << log.text();
        // The offset stays where the fitting requests left it.
        const auto next = transient.allocate(1 * KiB, usage);
        // The used sizes here are multiples of 256, so the next request starts exactly at
        // row.used: 1 MiB, or 0.
        EXPECT_EQ(gpu.record(next).offset, row.used);
    }
    EXPECT_TRUE(gpu.buffers.empty());
    EXPECT_TRUE(gpu.memories.empty());
}

TEST_F(TransientBufferAllocatorTest, DestructionReleasesEverythingOnce) {
    const test::LogCapture quiet;
    {
        TransientBufferAllocator transient(gpu.device, *gpu.allocator, 4 * KiB);
        transient.allocate(1000, usage);
        transient.allocate(8 * KiB, usage); // its own memory
        // Moving hands everything to `moved`; the stubs' erase checks would report anything
        // released twice when both go out of scope.
        TransientBufferAllocator moved(std::move(transient));
        moved.allocate(1000, usage);
        // The backing buffer plus three handed-out buffers, and the backing memory plus the 8 KiB
        // buffer's own.
        EXPECT_EQ(gpu.buffers.size(), 4u);
        EXPECT_EQ(gpu.memories.size(), 2u);
    }
    EXPECT_TRUE(gpu.buffers.empty());
    EXPECT_TRUE(gpu.memories.empty());
    // VMA itself must hold no live allocations either.
    EXPECT_EQ(gpu.allocator->liveObjects(), vma::LiveObjects{});
}

TEST_F(TransientBufferAllocatorTest, MovedFromAllocatorRefusesToAllocateAndHasNothingToReset) {
    TransientBufferAllocator source(gpu.device, *gpu.allocator, 4 * KiB);
    const auto handedOut = source.allocate(100, usage);
    TransientBufferAllocator target(std::move(source));
    try {
        // A moved-from allocator throws std::logic_error on allocate, and its reset below must
        // leave alone the buffer the target now holds.
        source.allocate(100, usage);
        FAIL() << "a moved-from allocator allocated";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "TransientBufferAllocator used after it was moved from");
    }
    source.reset();
    EXPECT_EQ(gpu.buffers.count(handedOut.getBuffer()), 1u) << "what the target holds stays";
    // The backing buffer and the one buffer handed out, both now held by the target.
    EXPECT_EQ(gpu.buffers.size(), 2u);
}

TEST_F(TransientBufferAllocatorTest, OffsetThatBreaksTheBuffersAlignmentIsRefusedNotBound) {
    // Uniform buffers demand 512-byte alignment here, so the second one, placed at the 256-byte
    // step, sits at an offset VMA rejects.
    gpu.alignments[VkBufferUsageFlags(Usage::eUniformBuffer)] = 512;
    TransientBufferAllocator transient(gpu.device, *gpu.allocator, 4 * KiB);
    transient.allocate(16, Usage::eUniformBuffer);
    const auto buffersBefore = gpu.buffers.size();
    test::LogCapture log;
    try {
        transient.allocate(16, Usage::eUniformBuffer); // at 256
        FAIL() << "bound at an offset the buffer cannot use";
    } catch (const vk::SystemError& error) {
        EXPECT_STREQ(error.what(), "vma::Allocator::createAliasingBuffer2: ErrorInitializationFailed");
    }
    // The rejected request leaves no buffer behind.
    EXPECT_EQ(gpu.buffers.size(), buffersBefore);
    // The failed request took no room.
    const auto storage = transient.allocate(16, usage);
    // Storage buffers align to 64, so 256 is an acceptable offset for them.
    EXPECT_EQ(gpu.record(storage).offset, 256u);
}

TEST_F(TransientBufferAllocatorTest, BuffersAreNamedInDebugModeOnly) {
    const test::LogCapture quiet;
    {
        TransientBufferAllocator transient(gpu.device, *gpu.allocator, 4 * KiB);
        transient.allocate(16, usage);
        transient.allocate(8 * KiB, usage);
        // Without debug mode nothing is named: not the backing, the aliased or the dedicated
        // buffer.
        EXPECT_TRUE(gpu.names.empty());
    }
    debugMode = true;
    TransientBufferAllocator transient(gpu.device, *gpu.allocator, 4 * KiB);
    const auto aliased = transient.allocate(16, usage);
    const auto dedicated = transient.allocate(8 * KiB, usage);
    EXPECT_EQ(gpu.nameOf(aliased), "transient_buffer_aliased_buffer");
    EXPECT_EQ(gpu.nameOf(dedicated), "transient_buffer_dedicated_buffer");
    std::vector<std::string> names;
    // Iterating the map by handle value gives creation order, so the backing buffer's name comes
    // first.
    for (const auto& [handle, name] : gpu.names) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"transient_buffer_allocator_backing_buffer",
                                               "transient_buffer_aliased_buffer",
                                               "transient_buffer_dedicated_buffer"}));
}

} // namespace
