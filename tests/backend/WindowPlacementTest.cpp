// Where the window layer centres a window, without a display.
#include "backend/Window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

// Each expected position is the work area's origin plus half its size minus half the window, with
// integer halves: 641 x 301 in 1280 x 1010 at (1920, 30) gives (2240, 385). A window larger than
// the area gets negative offsets, and without a monitor there is no position.
TEST(WindowPlacementTest, CentredPositionInTheWorkAreaOrNoneWithoutMonitor) {
    using Position = std::optional<std::pair<int, int>>;
    struct Case {
        std::optional<glfw::WorkArea> workArea;
        std::pair<int, int> window;
        Position position;
    };
    const Case cases[] = {
        {glfw::WorkArea{0, 0, 1920, 1080}, {1600, 900}, std::pair{160, 90}},
        {glfw::WorkArea{0, 0, 1280, 720}, {1600, 900}, std::pair{-160, -90}}, // not clamped
        {glfw::WorkArea{1920, 30, 1280, 1010}, {641, 301}, std::pair{1920 + 640 - 320, 30 + 505 - 150}},
        {glfw::WorkArea{0, 0, 5, 5}, {1, 1}, std::pair{2, 2}},
        {std::nullopt, {1600, 900}, std::nullopt}, // no monitor: the window stays put
    };
    for (const auto& [workArea, window, position] : cases) {
        // The trace names the case by window size, with a note when there is no monitor.
        SCOPED_TRACE(fmt::format("{} x {}{}", window.first, window.second, workArea ? "" : " without monitor"));
        EXPECT_EQ(glfw::centeredPosition(workArea, window), position);
    }
}

} // namespace
