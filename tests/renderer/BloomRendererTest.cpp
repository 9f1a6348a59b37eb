/*
 * Checks the bloom chain's pure arithmetic without a device: which extent each up and down level
 * gets, and which terms the down pass's push block carries for a threshold and a knee.
 */
#include "renderer/BloomRenderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Extents = std::vector<vk::Extent2D>;

// Each down level is its up level halved, rounding down but never below one, and the next up level
// repeats it; the chain stops after five levels or at the level whose down extent is 1 x 1, so 8 x
// 8 gives three levels and 1 x 1 just one.
TEST(BloomRendererTest, LevelsHalveDownToOnePixelAndShrinkForTinyExtents) {
    const struct {
        vk::Extent2D swapchain;
        Extents up;
        Extents down;
    } cases[] = {
        {{1600, 900},
         {{1600, 900}, {800, 450}, {400, 225}, {200, 112}, {100, 56}},
         {{800, 450}, {400, 225}, {200, 112}, {100, 56}, {50, 28}}},
        {{100, 20}, {{100, 20}, {50, 10}, {25, 5}, {12, 2}, {6, 1}}, {{50, 10}, {25, 5}, {12, 2}, {6, 1}, {3, 1}}},
        {{67, 35}, {{67, 35}, {33, 17}, {16, 8}, {8, 4}, {4, 2}}, {{33, 17}, {16, 8}, {8, 4}, {4, 2}, {2, 1}}},
        {{8, 8}, {{8, 8}, {4, 4}, {2, 2}}, {{4, 4}, {2, 2}, {1, 1}}},
        {{31, 1}, {{31, 1}, {15, 1}, {7, 1}, {3, 1}}, {{15, 1}, {7, 1}, {3, 1}, {1, 1}}},
        {{1, 1}, {{1, 1}}, {{1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.swapchain.width << "x" << c.swapchain.height);
        const BloomChainExtents extents = bloomChainExtents(c.swapchain);
        EXPECT_EQ(extents.up, c.up);
        EXPECT_EQ(extents.down, c.down);
    }
}

TEST(BloomRendererTest, DownPushBlockHoldsTheThresholdTermsAndNeverAZeroKnee) {
    // With threshold 1.5 and knee 0.25: 1.5 - 0.25 = 1.25, 2 x 0.25 = 0.5 and 0.25 / 0.25 = 1.0,
    // all exact in float, so plain equality holds.
    const BloomDownPushConstants push = makeBloomDownPushConstants(1.5f, 0.25f, true);
    EXPECT_EQ(push.thresholdMinusKnee, 1.25f);
    EXPECT_EQ(push.twoKnee, 0.5f);
    EXPECT_EQ(push.quarterOverKnee, 1.0f);
    EXPECT_EQ(push.threshold, 1.5f);
    EXPECT_EQ(push.firstPass, 1u);
    EXPECT_EQ(makeBloomDownPushConstants(1.5f, 0.25f, false).firstPass, 0u);

    // A zero or negative knee is raised to bloomMinimumKnee before any term is formed, so the
    // quarter-over-knee term cannot divide by zero.
    for (const float knee : {0.0f, -1.0f}) {
        const BloomDownPushConstants clamped = makeBloomDownPushConstants(1.0f, knee, true);
        EXPECT_TRUE(std::isfinite(clamped.quarterOverKnee)) << knee;
        EXPECT_EQ(clamped.twoKnee, 2.0f * bloomMinimumKnee) << knee;
    }
}

} // namespace
