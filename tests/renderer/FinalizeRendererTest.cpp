#include "renderer/FinalizeRenderer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(FinalizeRendererTest, PushBlockHoldsTheSettingsInOrderAndZeroesTheRest) {
    const FinalizePushConstants push = makeFinalizePushConstants(TonemapSettings{});
    unsigned char bytes[sizeof(push)];
    std::memcpy(bytes, &push, sizeof(push));
    const float expected[] = {-12.47393f, 4.026069f, 1.0f, 0.02f, 0.98f, 1.2f, 1.0f};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        float value = 0.0f;
        std::memcpy(&value, bytes + 4 * i, sizeof(value));
        EXPECT_EQ(value, expected[i]) << "word " << i;
    }
    for (std::size_t i = 28; i < sizeof(bytes); ++i) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(FinalizeRendererTest, OneWorkgroupPerEightByEightPixels) {
    const struct {
        vk::Extent2D output;
        vk::Extent2D groups;
    } cases[] = {
        {{1600, 900}, {200, 113}}, {{1920, 1080}, {240, 135}}, {{1, 1}, {1, 1}}, {{9, 9}, {2, 2}}, {{8, 16}, {1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(finalizeDispatchSize(c.output), c.groups) << c.output.width << "x" << c.output.height;
    }
}

} // namespace
