// The GUI renderer's arithmetic: display to clip space, and clip rectangles to scissors that always
// lie inside the framebuffer.
#include "renderer/GuiRenderer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace {

// Checks two device-free helpers of GuiRenderer. makeGuiPushConstants yields a scale and translate
// that map a display rectangle onto clip space; the first test sends the rectangle's two corners
// through them and expects (-1, -1) and (1, 1). guiScissor turns an ImGui clip rectangle into an
// optional Vulkan scissor for a given display and framebuffer; the second test's table expects a
// rectangle clamped inside the framebuffer, or no scissor when nothing of it is left.
TEST(GuiRendererTest, DisplayRectangleFillsClipSpace) {
    struct Case {
        ImVec2 pos, size;
    };
    // For display {50, 20} of size {200, 100}, the corners land on -1 and 1 only if scale is 2/200
    // = 0.01 and translate is -1 - 50 x 0.01 = -1.5 across.
    for (const Case& c : {Case{{0, 0}, {1600, 900}}, Case{{50, 20}, {200, 100}}, Case{{0, 0}, {1, 1}}}) {
        const GuiPushConstants push = makeGuiPushConstants(c.pos, c.size);
        const auto clip = [&](float x, float y) {
            return ImVec2(x * push.scale[0] + push.translate[0], y * push.scale[1] + push.translate[1]);
        };
        const ImVec2 topLeft = clip(c.pos.x, c.pos.y);
        const ImVec2 bottomRight = clip(c.pos.x + c.size.x, c.pos.y + c.size.y);
        EXPECT_FLOAT_EQ(topLeft.x, -1.0f);
        EXPECT_FLOAT_EQ(topLeft.y, -1.0f) << "ImGui's top is the framebuffer's first row";
        EXPECT_FLOAT_EQ(bottomRight.x, 1.0f);
        EXPECT_FLOAT_EQ(bottomRight.y, 1.0f);
    }
}

TEST(GuiRendererTest, ScissorsStayInsideTheFramebuffer) {
    // The NaN case must give no scissor, and the largest float must clamp to the framebuffer
    // without overflowing an integer conversion.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float huge = std::numeric_limits<float>::max();
    struct Case {
        std::string name;
        ImVec4 clip;
        ImVec2 displayPos, displaySize;
        vk::Extent2D framebuffer;
        std::optional<vk::Rect2D> scissor;
    };
    // Worked rows: "display moved" subtracts {50, 20}, so 60..100 x 30..70 becomes offset {10,
    // 10}, extent {40, 40}; a framebuffer twice the display doubles 10..50 x 20..40 into offset
    // {20, 40}, extent {80, 40}; fractions truncate 10.7 and 50.9 to 10 and 50.
    const Case cases[] = {
        {"inside", {10, 20, 50, 40}, {0, 0}, {100, 80}, {100, 80}, vk::Rect2D({10, 20}, {40, 20})},
        {"fractions truncated", {10.7f, 20.2f, 50.9f, 40.5f}, {0, 0}, {100, 80}, {100, 80},
         vk::Rect2D({10, 20}, {40, 20})},
        {"over the top left", {-30, -5, 20, 10}, {0, 0}, {100, 80}, {100, 80}, vk::Rect2D({0, 0}, {20, 10})},
        {"over the bottom right", {90, 70, 400, 600}, {0, 0}, {100, 80}, {100, 80}, vk::Rect2D({90, 70}, {10, 10})},
        {"a panel larger than the window", {0, 0, 300, 550}, {0, 0}, {100, 80}, {100, 80},
         vk::Rect2D({0, 0}, {100, 80})},
        {"a window of 1 x 1", {0, 0, 300, 550}, {0, 0}, {1, 1}, {1, 1}, vk::Rect2D({0, 0}, {1, 1})},
        {"far beyond the framebuffer", {-huge, -huge, huge, huge}, {0, 0}, {100, 80}, {100, 80},
         vk::Rect2D({0, 0}, {100, 80})},
        {"right of the framebuffer", {120, 10, 300, 50}, {0, 0}, {100, 80}, {100, 80}, std::nullopt},
        {"above the framebuffer", {10, -50, 50, -1}, {0, 0}, {100, 80}, {100, 80}, std::nullopt},
        {"empty", {10, 20, 10, 40}, {0, 0}, {100, 80}, {100, 80}, std::nullopt},
        {"inverted", {50, 40, 10, 20}, {0, 0}, {100, 80}, {100, 80}, std::nullopt},
        {"not a number", {nan, 0, 50, 40}, {0, 0}, {100, 80}, {100, 80}, std::nullopt},
        {"display moved", {60, 30, 100, 70}, {50, 20}, {100, 80}, {100, 80}, vk::Rect2D({10, 10}, {40, 40})},
        {"framebuffer twice the display", {10, 20, 50, 40}, {0, 0}, {100, 80}, {200, 160},
         vk::Rect2D({20, 40}, {80, 40})},
    };
    for (const auto& c : cases) {
        // Comparing optionals checks both whether a scissor exists and, when it does, its
        // rectangle.
        EXPECT_EQ(guiScissor(c.clip, c.displayPos, c.displaySize, c.framebuffer), c.scissor) << c.name;
    }
}

} // namespace
