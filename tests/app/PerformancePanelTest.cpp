// The performance panel without a window: one-second interval statistics, the frame rate's edge
// cases, the frame-time ring, and where the two panels sit and take the mouse.
#include "PerformanceWindow.hpp"
#include "Settings.hpp"
#include "SettingsWindow.hpp"
#include "support/HeadlessGui.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

TEST(PerformanceWindowTest, StatisticsAreThoseOfTheLastCompletedSecond) {
    struct Case {
        std::string name;
        std::vector<float> frameTimes; // seconds
        int32_t intervals;             // completed
        float avg, min, max;           // of the last completed interval, seconds
        int32_t openFrames;            // counted into the interval still open
    };
    const Case cases[] = {
        {"under a second: nothing yet", {0.3f, 0.3f, 0.3f}, 0, 0.0f, 0.0f, 0.0f, 3},
        {"a second reached", {0.3f, 0.3f, 0.3f, 0.3f}, 1, 0.3f, 0.3f, 0.3f, 0},
        {"uneven frames", {0.1f, 0.5f, 0.5f}, 1, 0.36666667f, 0.1f, 0.5f, 0},
        {"one long frame", {2.5f}, 1, 2.5f, 2.5f, 2.5f, 0},
        {"frames of no time count", {0.0f, 0.0f, 1.0f}, 1, 0.33333334f, 0.0f, 1.0f, 0},
        {"the second interval replaces the first", {1.0f, 0.25f, 0.5f, 0.25f, 0.2f}, 2, 0.33333334f, 0.25f, 0.5f, 1},
        {"an infinite frame: no infinite extreme shown", {infinity}, 1, infinity, 0.0f, 0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PerformanceWindow window;
        for (const float dt : c.frameTimes) {
            window.addFrameTime(dt);
        }
        EXPECT_EQ(window.frameTime, c.frameTimes.back());
        EXPECT_EQ(window.statIndex, c.intervals);
        EXPECT_FLOAT_EQ(window.avgFrameTime, c.avg);
        EXPECT_FLOAT_EQ(window.minFrameTime, c.min);
        EXPECT_FLOAT_EQ(window.maxFrameTime, c.max);
        EXPECT_EQ(window.intervalFrames, c.openFrames);
        if (c.openFrames == 0) {
            EXPECT_EQ(window.intervalTime, 0.0f);
            EXPECT_EQ(window.intervalMin, infinity);
            EXPECT_EQ(window.intervalMax, -infinity);
        }
        if (c.intervals == 0) {
            continue;
        }
        const int32_t last = c.intervals - 1;
        EXPECT_FLOAT_EQ(window.avgHistory[last], c.avg * 1000.0f) << "milliseconds";
        EXPECT_FLOAT_EQ(window.minHistory[last], c.min * 1000.0f);
        EXPECT_FLOAT_EQ(window.maxHistory[last], c.max * 1000.0f);
    }
}

TEST(PerformanceWindowTest, StatisticHistoriesKeepTheLast32Intervals) {
    PerformanceWindow window;
    for (int interval = 0; interval < 33; ++interval) {
        window.addFrameTime(1.0f + static_cast<float>(interval) / 1000.0f);
    }
    EXPECT_EQ(window.statIndex, 1);
    EXPECT_FLOAT_EQ(window.avgHistory[0], 1032.0f) << "the 33rd interval overwrote the first";
    EXPECT_FLOAT_EQ(window.avgHistory[1], 1001.0f) << "the oldest one kept";
    EXPECT_FLOAT_EQ(window.maxHistory[31], 1031.0f);
}

TEST(PerformanceWindowTest, FrameRateOfTinyFrameTimesIsZero) {
    struct Case {
        float frameTime;
        int32_t fps;
    };
    const Case cases[] = {{0.0f, 0}, {0.00001f, 0}, {-0.5f, 0}, {0.016666f, 60}, {1.0f, 1}, {0.3f, 3}, {0.00002f, 50000}};
    for (const auto& c : cases) {
        EXPECT_EQ(framesPerSecond(c.frameTime), c.fps) << c.frameTime;
    }
}

TEST(PerformanceWindowTest, EachDrawRecordsOneFrameTimeAndUsesUpTheTimings) {
    test::HeadlessGui gui;
    PerformanceWindow window;
    for (int frame = 0; frame < 130; ++frame) {
        window.addFrameTime(0.001f * static_cast<float>(frame));
        window.timings.push_back({"Total", 1.0f});
        gui.frame(ImVec2(-1.0f, -1.0f), false, [&] { window.draw(); });
        EXPECT_TRUE(window.timings.empty());
    }
    EXPECT_EQ(window.frameIndex, 2) << "130 draws wrap the ring of 128";
    EXPECT_FLOAT_EQ(window.frameTimes[1], 129.0f) << "the last frame, in milliseconds";
    EXPECT_FLOAT_EQ(window.frameTimes[2], 2.0f) << "the oldest one kept";
}

// Both panels on a headless GUI, built in each frame as the application builds them.
struct BothPanels {
    test::HeadlessGui gui;
    PerformanceWindow performance;
    SettingsWindow settingsWindow;
    Settings settings;
    const std::function<void()> build = [this] {
        performance.draw();
        settingsWindow.draw(settings);
    };
};

// The windows' first places; over either one the GUI wants the mouse, elsewhere it does not.
TEST(PerformanceWindowTest, PanelsTakeTheMouseOnlyOverThemselves) {
    BothPanels panels;
    test::HeadlessGui& gui = panels.gui;
    const auto& build = panels.build;
    gui.frame(ImVec2(-1.0f, -1.0f), false, build);

    struct Placement {
        const char* name;
        ImVec2 pos, size;
    };
    for (const Placement& p : {Placement{"Performance", {1330, 0}, {270, 450}}, Placement{"Settings", {0, 0}, {300, 550}}}) {
        const ImGuiWindow* window = ImGui::FindWindowByName(p.name);
        ASSERT_NE(window, nullptr) << p.name;
        EXPECT_EQ(window->Pos.x, p.pos.x) << p.name;
        EXPECT_EQ(window->Pos.y, p.pos.y) << p.name;
        EXPECT_EQ(window->Size.x, p.size.x) << p.name;
        EXPECT_EQ(window->Size.y, p.size.y) << p.name;
    }

    struct MouseCase {
        ImVec2 at;
        bool wanted;
    };
    for (const MouseCase& c : {MouseCase{{10, 10}, true}, MouseCase{{800, 600}, false}, MouseCase{{1400, 200}, true},
                               MouseCase{{299, 549}, true}, MouseCase{{320, 100}, false}}) {
        gui.frame(c.at, false, build);
        EXPECT_EQ(gui.io().WantCaptureMouse, c.wanted) << c.at.x << ", " << c.at.y;
    }
}

// Whatever the display's size went through, 1 x 1 included, each title bar ends wholly on the display:
// each panel where the user last left it, held inside a smaller display. Each panel is placed on its
// own, so nothing keeps the two apart: on a display narrower than both, the performance panel held
// against the right edge lies over the settings panel's title bar.
TEST(PerformanceWindowTest, AfterEveryResizeEachTitleBarIsOnTheDisplayWhereTheUserLastLeftIt) {
    struct Case {
        const char* name;
        ImVec2 moved;                 // the performance panel's title bar dragged by this, at 1600 x 900
        std::vector<ImVec2> displays; // in turn, two frames each
        ImVec2 performanceAt;         // the settings panel stays at the top left corner
        bool apart;                   // the two title bars, as those places leave them
    };
    const Case cases[] = {
        {"1 x 1 and back", {0, 0}, {{1, 1}, {1600, 900}}, {1330, 0}, true},
        {"1 x 1, then a smaller display", {0, 0}, {{1, 1}, {1280, 720}}, {1010, 0}, true},
        {"smaller, 1 x 1 and back", {0, 0}, {{640, 360}, {1, 1}, {1600, 900}}, {1330, 0}, true},
        {"moved, 1 x 1 and back", {-830, 300}, {{1, 1}, {1600, 900}}, {500, 300}, true},
        {"moved, then a smaller display", {-830, 300}, {{400, 300}}, {130, 281}, true}, // a title bar 19 high
        {"a display narrower than both panels", {0, 0}, {{400, 300}}, {130, 0}, false},
        {"empty and back", {0, 0}, {{0, 0}, {1600, 900}}, {1330, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BothPanels panels;
        test::HeadlessGui& gui = panels.gui;
        const auto& build = panels.build;
        gui.frame(ImVec2(-1.0f, -1.0f), false, build);
        if (c.moved.x != 0.0f || c.moved.y != 0.0f) {
            gui.drag(ImVec2(1430.0f, 8.0f), c.moved, build);
        }
        for (const ImVec2 display : c.displays) {
            gui.io().DisplaySize = display;
            gui.frame(ImVec2(-1.0f, -1.0f), false, build);
            gui.frame(ImVec2(-1.0f, -1.0f), false, build);
        }

        const ImVec2 display = c.displays.back();
        const float titleHeight = ImGui::GetFrameHeight();
        struct TitleBar {
            const char* name;
            ImVec2 min, max;
        };
        std::vector<TitleBar> bars;
        for (const char* name : {"Settings", "Performance"}) {
            const ImGuiWindow* window = ImGui::FindWindowByName(name);
            bars.push_back({name, window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + titleHeight)});
        }
        for (const TitleBar& bar : bars) {
            EXPECT_TRUE(bar.min.x >= 0.0f && bar.min.y >= 0.0f && bar.max.x <= display.x && bar.max.y <= display.y)
                << bar.name << "'s title bar from (" << bar.min.x << ", " << bar.min.y << ") to (" << bar.max.x
                << ", " << bar.max.y << ") on a display of " << display.x << " x " << display.y;
        }
        const bool apart = bars[0].max.x <= bars[1].min.x || bars[1].max.x <= bars[0].min.x ||
                           bars[0].max.y <= bars[1].min.y || bars[1].max.y <= bars[0].min.y;
        EXPECT_EQ(apart, c.apart) << "whether the title bars are apart";
        EXPECT_EQ(bars[0].min.x, 0.0f);
        EXPECT_EQ(bars[0].min.y, 0.0f);
        EXPECT_EQ(bars[1].min.x, c.performanceAt.x);
        EXPECT_EQ(bars[1].min.y, c.performanceAt.y);
    }
}

} // namespace
