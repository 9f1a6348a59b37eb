#include "renderer/FinalizeRenderer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

// Whatever a field holds, the shader gets finite numbers, an exposure window at least a stop wide,
// and a mid grey and power above 0 (at 0 every pixel came out white).
TEST(FinalizeRendererTest, PushBlockIsFiniteAndOrderedForAnyValue) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::pair<const char*, float TonemapSettings::*> fields[] = {
        {"EV Min", &TonemapSettings::evMin}, {"EV Max", &TonemapSettings::evMax},
        {"Mid Gray", &TonemapSettings::midGray}, {"Offset", &TonemapSettings::offset},
        {"Slope", &TonemapSettings::slope}, {"Power", &TonemapSettings::power},
        {"Saturation", &TonemapSettings::saturation},
    };
    std::vector<std::pair<std::string, TonemapSettings>> cases;
    TonemapSettings allNan;
    for (const auto& [name, field] : fields) {
        for (const float v : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 0.0f}) {
            TonemapSettings settings;
            settings.*field = v;
            cases.emplace_back(fmt::format("{} {}", name, v), settings);
        }
        allNan.*field = std::numeric_limits<float>::quiet_NaN();
    }
    cases.emplace_back("all NaN", allNan);
    for (const auto& [name, settings] : cases) {
        SCOPED_TRACE(name);
        const FinalizePushConstants push = makeFinalizePushConstants(settings);
        for (const float v : {push.evMin, push.evMax, push.midGray, push.offset, push.slope, push.power,
                              push.saturation}) {
            EXPECT_TRUE(std::isfinite(v)) << v;
        }
        EXPECT_GE(push.evMax - push.evMin, 1.0f) << push.evMin << " to " << push.evMax;
        EXPECT_GT(push.midGray, 0.0f);
        EXPECT_GT(push.power, 0.0f);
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
