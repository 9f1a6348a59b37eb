/*
 * Tests the CPU side of the tone-mapping pass. makeFinalizePushConstants turns TonemapSettings
 * into the block pushed to the shader, and finalizeDispatchSize gives its workgroup grid. The
 * tests check four things: the block's layout and zeroed padding, that any field value yields
 * finite and ordered numbers, that a non-finite value gives the same bytes as a finite one, and
 * the rounding of the grid.
 */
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
    // Reading the block through a byte copy lets the test inspect its padding as well as its
    // fields.
    unsigned char bytes[sizeof(push)];
    std::memcpy(bytes, &push, sizeof(push));
    // These are the seven words the default settings produce, in block order from evMin to
    // saturation. They are what comes out of the block, not what goes into it.
    const float expected[] = {-12.47393f, 4.026069f, 1.0f, 0.02f, 0.98f, 1.2f, 1.0f};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        float value = 0.0f;
        std::memcpy(&value, bytes + 4 * i, sizeof(value));
        EXPECT_EQ(value, expected[i]) << "word " << i;
    }
    // Seven words take bytes 0 to 27, so every byte from 28 on must be zero. The byte-for-byte
    // memcmp in ANonFiniteValueGivesTheBlockOfAFiniteOne relies on this.
    for (std::size_t i = 28; i < sizeof(bytes); ++i) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
}

// Whatever a field holds, the shader gets finite numbers, an exposure window at least a stop wide,
// and a mid grey and power above 0 (at 0 every pixel came out white).
TEST(FinalizeRendererTest, PushBlockIsFiniteAndOrderedForAnyValue) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Pointers to members let one loop set each field in turn and leave the others at their
    // defaults.
    const std::pair<const char*, float TonemapSettings::*> fields[] = {
        {"EV Min", &TonemapSettings::evMin}, {"EV Max", &TonemapSettings::evMax},
        {"Mid Gray", &TonemapSettings::midGray}, {"Offset", &TonemapSettings::offset},
        {"Slope", &TonemapSettings::slope}, {"Power", &TonemapSettings::power},
        {"Saturation", &TonemapSettings::saturation},
    };
    std::vector<std::pair<std::string, TonemapSettings>> cases;
    TonemapSettings allNan;
    for (const auto& [name, field] : fields) {
        // Each field gets six values, so the seven fields give 42 cases, plus the all-NaN case
        // added below.
        for (const float v : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 0.0f}) {
            TonemapSettings settings;
            settings.*field = v;
            cases.emplace_back(fmt::format("{} {}", name, v), settings);
        }
        // allNan gains NaN in one more field on each pass, so it ends with every field NaN.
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
        // The window must stay at least one stop wide even when EV Min and EV Max are equal,
        // crossed or non-finite.
        EXPECT_GE(push.evMax - push.evMin, 1.0f) << push.evMin << " to " << push.evMax;
        EXPECT_GT(push.midGray, 0.0f);
        EXPECT_GT(push.power, 0.0f);
    }
}

// A value that is not finite gives the shader, byte for byte, the block of a finite value that
// FinalizeRendererGpuTest renders: an infinity the block of the huge value of its sign (or of 0 where
// the field's floor holds both alike), NaN the block of the field's floor. An infinite mid grey stands
// for the largest float.
TEST(FinalizeRendererTest, ANonFiniteValueGivesTheBlockOfAFiniteOne) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float huge = 1e30f; // the GPU test's rows
    const struct {
        const char* name;
        float TonemapSettings::*field;
        float value;
        // This is the finite value whose block must match the non-finite one's byte for byte.
        float standsFor;
    } cases[] = {
        {"EV Min", &TonemapSettings::evMin, nan, -huge},
        {"EV Min", &TonemapSettings::evMin, inf, huge},
        {"EV Min", &TonemapSettings::evMin, -inf, -huge},
        {"EV Max", &TonemapSettings::evMax, nan, -huge},
        {"EV Max", &TonemapSettings::evMax, inf, huge},
        {"EV Max", &TonemapSettings::evMax, -inf, -huge},
        {"Mid Gray", &TonemapSettings::midGray, nan, 0.0f},
        {"Mid Gray", &TonemapSettings::midGray, inf, std::numeric_limits<float>::max()},
        {"Mid Gray", &TonemapSettings::midGray, -inf, 0.0f},
        {"Offset", &TonemapSettings::offset, nan, -huge},
        {"Offset", &TonemapSettings::offset, inf, huge},
        {"Offset", &TonemapSettings::offset, -inf, -huge},
        {"Slope", &TonemapSettings::slope, nan, 0.0f},
        {"Slope", &TonemapSettings::slope, inf, huge},
        {"Slope", &TonemapSettings::slope, -inf, 0.0f},
        {"Power", &TonemapSettings::power, nan, 0.0f},
        {"Power", &TonemapSettings::power, inf, huge},
        {"Power", &TonemapSettings::power, -inf, 0.0f},
        {"Saturation", &TonemapSettings::saturation, nan, -1.0f},
        {"Saturation", &TonemapSettings::saturation, inf, huge},
        {"Saturation", &TonemapSettings::saturation, -inf, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} for {}", c.name, c.value, c.standsFor));
        TonemapSettings notFinite;
        notFinite.*c.field = c.value;
        TonemapSettings finite;
        finite.*c.field = c.standsFor;
        const FinalizePushConstants held = makeFinalizePushConstants(notFinite);
        const FinalizePushConstants standIn = makeFinalizePushConstants(finite);
        // memcmp compares the whole block, padding included. It can only match because the padding
        // is zeroed.
        EXPECT_EQ(std::memcmp(&held, &standIn, sizeof(held)), 0);
    }
}

// The grid is ceil(width / 8) by ceil(height / 8). For example, 900 / 8 = 112.5 rounds up to 113,
// 1080 / 8 = 135 exactly, 9 gives 2, and a 1 x 1 output still needs one group.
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
