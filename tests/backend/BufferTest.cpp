// The buffer family without a device: tracked states, the barriers they record (through stub
// Vulkan functions on a fake command buffer) and what moving does to them.
#include "backend/Buffer.hpp"
#include "support/DispatcherStubs.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// gtest uses this to print failed state comparisons as stage and access names. It sits outside the
// anonymous namespace, next to the type, so argument-dependent lookup finds it.
void PrintTo(const BufferResourceState& state, std::ostream* out) {
    *out << "{" << vk::to_string(state.stage) << ", " << vk::to_string(state.access) << "}";
}

namespace {

using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using State = BufferResourceState;

// Default-constructed state: top of pipe with no access. New and moved-from buffers hold this
// state.
const State initial{S::eTopOfPipe, A::eNone};

// A copy of one vkCmdPipelineBarrier2 call. Only the counts and flags of `dependency` are read
// later, because its pointers refer to memory that belongs to the call.
struct RecordedBarrier {
    VkCommandBuffer commandBuffer;
    VkDependencyInfo dependency;
    VkBufferMemoryBarrier2 barrier;

    // Turns the source half of the barrier back into a tracked state, so it can be compared with
    // expectations.
    State source() const {
        return {vk::PipelineStageFlags2(barrier.srcStageMask), vk::AccessFlags2(barrier.srcAccessMask)};
    }
    State destination() const {
        return {vk::PipelineStageFlags2(barrier.dstStageMask), vk::AccessFlags2(barrier.dstAccessMask)};
    }
};

class BufferTest : public ::testing::Test {
protected:
    // Every barrier in these tests must carry exactly one buffer barrier. It is copied out during
    // the call because the pointer is only valid while the call runs.
    void SetUp() override {
        stubs.set<&vk::DispatchLoaderDynamic::vkCmdPipelineBarrier2>(
            [this](VkCommandBuffer commandBuffer, const VkDependencyInfo* dependency) {
                ASSERT_EQ(dependency->bufferMemoryBarrierCount, 1u);
                recorded.push_back({commandBuffer, *dependency, dependency->pBufferMemoryBarriers[0]});
            });
    }

    test::DispatcherStubs stubs;
    std::vector<RecordedBarrier> recorded;
    // The fake handles are only compared by value and passed to stubbed functions, never used by a
    // driver.
    const vk::CommandBuffer cmd = test::fakeHandle<vk::CommandBuffer>(0x100);
    const vk::Buffer handle = test::fakeHandle<vk::Buffer>(0x200);
};

TEST_F(BufferTest, EachBarrierWaitsForTheTrackedUseAndStoresTheFinalOne) {
    struct Step {
        State dst;
        State final;
    };
    struct Row {
        Step step;
        State recordedSource;
    };
    // The third step enters with a read and leaves a read-write use behind, so the next barrier
    // also waits for the writes.
    const std::vector<Row> rows{
        {{State::TransferWrite, State::TransferWrite}, initial},
        {{State::TransferWrite, State::TransferWrite}, State::TransferWrite}, // nothing changes: still recorded
        {{State::ComputeStorageRead, State::ComputeStorageReadWrite}, State::TransferWrite},
        {{State::IndirectCommandRead, State::IndirectCommandRead}, State::ComputeStorageReadWrite},
        {{State::ComputeExecution, State::ComputeExecution}, State::IndirectCommandRead},
    };

    UnmanagedBuffer buffer(handle, 1024);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [step, source] = rows[i];
        // The single-argument form is used when the final state equals the destination, so both
        // overloads are exercised.
        if (step.dst == step.final) {
            buffer.barrier(cmd, step.dst);
        } else {
            buffer.barrier(cmd, step.dst, step.final);
        }
        ASSERT_EQ(recorded.size(), i + 1);
        EXPECT_EQ(recorded[i].source(), source) << "step " << i;
        EXPECT_EQ(recorded[i].destination(), step.dst) << "step " << i;
        EXPECT_EQ(buffer.state, step.final) << "step " << i;
    }

    // Every barrier covers the whole buffer, transfers no queue-family ownership and is the only
    // kind of barrier in its dependency.
    for (const auto& barrier : recorded) {
        EXPECT_EQ(barrier.commandBuffer, static_cast<VkCommandBuffer>(cmd));
        EXPECT_EQ(barrier.dependency.dependencyFlags, 0u);
        EXPECT_EQ(barrier.dependency.memoryBarrierCount, 0u);
        EXPECT_EQ(barrier.dependency.imageMemoryBarrierCount, 0u);
        EXPECT_EQ(barrier.barrier.sType, VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
        EXPECT_EQ(barrier.barrier.buffer, static_cast<VkBuffer>(handle));
        EXPECT_EQ(barrier.barrier.offset, 0u);
        EXPECT_EQ(barrier.barrier.size, VK_WHOLE_SIZE);
        EXPECT_EQ(barrier.barrier.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
        EXPECT_EQ(barrier.barrier.dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    }
}

TEST_F(BufferTest, RangeBarrierCoversTheGivenRange) {
    // The bare state holder takes the handle, offset and size on each call instead of storing
    // them.
    BufferResource resource;
    resource.state = State::ComputeShaderWrite;
    resource.barrier(handle, 256, 64, cmd, State::GraphicsUniformRead, State::GraphicsUniformRead);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].barrier.offset, 256u);
    EXPECT_EQ(recorded[0].barrier.size, 64u);
    // The source is the state set by hand above, and the final state replaces it.
    EXPECT_EQ(recorded[0].source(), State::ComputeShaderWrite);
    EXPECT_EQ(resource.state, State::GraphicsUniformRead);
}

TEST_F(BufferTest, MovingHandsTheStateOverAndResetsTheSource) {
    int hostMemory = 0;
    UnmanagedBuffer source(handle, 4096);
    source.state = State::ComputeShaderWrite;
    // Any non-null pointer will do here; it is only compared, never written through.
    source.mapped = &hostMemory;

    UnmanagedBuffer target(std::move(source));
    EXPECT_EQ(target.getBuffer(), handle);
    EXPECT_EQ(target.state, State::ComputeShaderWrite);
    EXPECT_EQ(target.size, 4096u);
    EXPECT_EQ(target.mapped, &hostMemory);
    EXPECT_FALSE(source.isValid());
    EXPECT_EQ(source.state, initial);
    EXPECT_EQ(source.size, 0u);
    EXPECT_EQ(source.mapped, nullptr);

    // The target has its own handle and size, so the assertions show that both are overwritten by
    // the move.
    UnmanagedBuffer assigned(test::fakeHandle<vk::Buffer>(0x300), 16);
    assigned = std::move(target);
    EXPECT_EQ(assigned.getBuffer(), handle);
    EXPECT_EQ(assigned.state, State::ComputeShaderWrite);
    EXPECT_FALSE(target.isValid());
    EXPECT_EQ(target.state, initial);

    auto& self = assigned;
    // Self-move assignment must leave the handle, state and size unchanged.
    assigned = std::move(self);
    EXPECT_EQ(assigned.getBuffer(), handle);
    EXPECT_EQ(assigned.state, State::ComputeShaderWrite);
    EXPECT_EQ(assigned.size, 4096u);
}

TEST_F(BufferTest, DefaultBufferIsEmptyAndReleasesNothing) {
    // With no allocator, any release would throw out of the destructor.
    Buffer buffer;
    EXPECT_FALSE(buffer.isValid());
    EXPECT_EQ(buffer.getBuffer(), vk::Buffer());
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(buffer.mapped, nullptr);
    EXPECT_EQ(buffer.state, initial);
    // Moving an empty buffer in both directions must also release nothing.
    Buffer moved(std::move(buffer));
    buffer = std::move(moved);
    EXPECT_FALSE(buffer.isValid());

    // A default unmanaged buffer has no handle and no host pointer.
    const UnmanagedBuffer unmanaged;
    EXPECT_FALSE(unmanaged.isValid());
    EXPECT_EQ(unmanaged.mapped, nullptr);
}

} // namespace
