// The sizes, formats and sample counts the render targets are built with, and how a frame's work is
// spread over the queues.
#include "renderer/RenderSystem.hpp"
#include "renderer/RenderTargets.hpp"

#include <gtest/gtest.h>

namespace {

using Samples = vk::SampleCountFlagBits;

TEST(RenderTargetsTest, SampleCountFollowsTheSettingAndTheDevice) {
    // This models a device offering only 1 and 4 samples, like the lavapipe device the window
    // tests run on.
    const vk::SampleCountFlags lavapipe = Samples::e1 | Samples::e4;
    const vk::SampleCountFlags wide = lavapipe | Samples::e2 | Samples::e8 | Samples::e16;
    struct Case {
        uint32_t setting;
        vk::SampleCountFlags supported;
        Samples expected;
    };
    // Settings 1, 2, 4 and 8 are used when supported. 8 falls back to the largest supported count
    // below it, 4 here, and 2 on this device falls to 1. Settings 3, 16 and 0 give 1 even where 16
    // is supported.
    for (const Case& c : {Case{1, wide, Samples::e1}, Case{2, wide, Samples::e2}, Case{4, wide, Samples::e4},
                          Case{8, wide, Samples::e8}, Case{3, wide, Samples::e1}, Case{16, wide, Samples::e1},
                          Case{0, wide, Samples::e1}, Case{2, lavapipe, Samples::e1}, Case{8, lavapipe, Samples::e4},
                          Case{4, lavapipe, Samples::e4}}) {
        EXPECT_EQ(hdrSampleCount(c.setting, c.supported), c.expected) << "setting " << c.setting;
    }

    vk::PhysicalDeviceLimits limits;
    limits.framebufferColorSampleCounts = wide;
    limits.framebufferDepthSampleCounts = lavapipe | Samples::e8;
    limits.sampledImageColorSampleCounts = wide;
    limits.sampledImageDepthSampleCounts = wide;
    // The result is the intersection of the four limits. Only depth lacks 2 and 16, so 1, 4 and 8
    // remain.
    EXPECT_EQ(supportedHdrSampleCounts(limits), lavapipe | Samples::e8);
}

TEST(RenderTargetsTest, SizesFollowTheExtent) {
    // 1600 x 900 makes 100 x 57 tiles of 16 pixels, rounded up, times 1024 bytes. 1920 x 1080
    // makes 120 x 68 tiles.
    EXPECT_EQ(lightTileBufferSize({1600, 900}), 5'836'800u);
    EXPECT_EQ(lightTileBufferSize({1920, 1080}), 8'355'840u);
    EXPECT_EQ(lightTileBufferSize({1, 1}), 1024u);
    EXPECT_EQ(lightFroxelBufferSize, 7'077'888u);

    struct PowerCase {
        uint32_t x;
        uint32_t expected;
    };
    // 0 maps to 0, and the largest 32-bit input keeps only its top bit.
    for (const PowerCase& c : {PowerCase{0, 0}, PowerCase{1, 1}, PowerCase{900, 512}, PowerCase{1600, 1024},
                               PowerCase{1024, 1024}, PowerCase{0xFFFFFFFF, 0x80000000}}) {
        EXPECT_EQ(largestPowerOfTwoAtMost(c.x), c.expected) << c.x;
    }

    // Halving drops the remainder: 1601 / 2 is 800 and 901 / 2 is 450.
    EXPECT_EQ(aoExtent({1601, 901}, true), vk::Extent2D(800, 450));
    EXPECT_EQ(aoExtent({1601, 901}, false), vk::Extent2D(1601, 901));
    EXPECT_EQ(aoFormat(true), vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(aoFormat(false), vk::Format::eR8Unorm);
}

TEST(RenderTargetsTest, StoredColorIsPackedOnlyWhereItCanBeBlittedInto) {
    using Feature = vk::FormatFeatureFlagBits;
    // The packed format is chosen only when the format can also be a blit destination. Without
    // that, it is the four-channel half float format.
    EXPECT_EQ(storedHdrColorFormat(Feature::eSampledImage | Feature::eBlitSrc | Feature::eBlitDst),
              vk::Format::eB10G11R11UfloatPack32);
    EXPECT_EQ(storedHdrColorFormat(Feature::eSampledImage | Feature::eBlitSrc), vk::Format::eR16G16B16A16Sfloat);
}

TEST(RenderTargetsTest, OnlyDistinctFamiliesShare) {
    // The list is empty when the flag is false, or when both families are the same family, as in
    // (0, true, 0). Only two distinct families are listed, graphics first.
    EXPECT_TRUE(graphicsComputeFamilies(0, false, 0).empty());
    EXPECT_TRUE(graphicsComputeFamilies(0, true, 0).empty());
    EXPECT_TRUE(graphicsComputeFamilies(2, false, 1).empty());
    const auto shared = graphicsComputeFamilies(0, true, 2);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0], 0u);
    EXPECT_EQ(shared[1], 2u);
}

TEST(RenderTargetsTest, SubmissionPlanJoinsTheComputeWorkOnlyWithAsyncCompute) {
    struct Case {
        bool async;
        bool computeQueue;
        bool onComputeQueue;
    };
    for (const Case& c : {Case{false, false, false}, Case{false, true, false}, Case{true, true, true},
                          Case{true, false, false}}) {
        // Compute runs on the compute queue only when async compute is on and such a queue exists.
        // Async without a compute queue stays on graphics, as on lavapipe.
        const SubmissionPlan plan = planSubmissions(c.async, c.computeQueue);
        SCOPED_TRACE(testing::Message() << "async " << c.async << ", compute queue " << c.computeQueue);
        EXPECT_EQ(plan.async, c.async);
        EXPECT_EQ(plan.computeOnComputeQueue, c.onComputeQueue);
        // Every signal has its wait, in the same frame: an unmatched one would hang the queue.
        EXPECT_EQ(plan.earlySignalsEarlyFinished, c.async);
        EXPECT_EQ(plan.computeWaitsEarlyFinished, plan.earlySignalsEarlyFinished);
        EXPECT_EQ(plan.computeSignalsComputeFinished, c.async);
        EXPECT_EQ(plan.mainWaitsComputeFinished, plan.computeSignalsComputeFinished);
    }
}

} // namespace
