// The application's decisions without a window: the P key, F11, the scene path and the show clock.
#include "Application.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationTest, ShowKeyStartsPausesResumesAndRestarts) {
    struct Case {
        float time;
        bool paused;
        bool restarts;
    };
    const Case cases[] = {
        {0.0f, true, true},       // start-up: the first P starts the show
        {50.0f, false, false},    // pause
        {50.0f, true, false},     // resume
        {139.9f, false, false},   // just before the end
        {140.0f, false, true},    // over, running
        {140.0f, true, true},     // slider moved to the end, paused
        {150.0f, false, true},    // the clock ran past the end
        {-1.0f, true, true},      // slider below the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "time " << c.time << (c.paused ? " paused" : " running"));
        Settings settings;
        settings.showTime = c.time;
        settings.pauseAnimation = c.paused;
        settings.debugCamera = true;
        EXPECT_EQ(pressShowKey(settings), c.restarts);
        if (c.restarts) {
            EXPECT_EQ(settings.showTime, 0.0f);
            EXPECT_FALSE(settings.pauseAnimation);
            EXPECT_FALSE(settings.debugCamera) << "the scene camera takes over";
        } else {
            EXPECT_EQ(settings.showTime, c.time);
            EXPECT_EQ(settings.pauseAnimation, !c.paused);
            EXPECT_TRUE(settings.debugCamera);
        }
    }
}

TEST(ApplicationTest, FullScreenKeyTogglesBetweenWorkAreaAndPlainWindow) {
    const WindowGeometry screen = fullScreenGeometry(0, 0, 1280, 720);
    const WindowGeometry offsetArea = fullScreenGeometry(1920, 27, 2560, 1413); // second monitor, top panel
    const WindowGeometry window{false, 0, 0, 1600, 900};

    EXPECT_EQ(toggledWindowGeometry(false, screen), screen);
    EXPECT_EQ(toggledWindowGeometry(false, offsetArea), offsetArea);
    EXPECT_EQ(toggledWindowGeometry(true, screen), window);
    EXPECT_EQ(toggledWindowGeometry(true, offsetArea), window) << "the work area does not shape the window";
    EXPECT_EQ(toggledWindowGeometry(toggledWindowGeometry(false, screen).fullScreen, screen), window);
}

TEST(ApplicationTest, SceneComesFromTheVariableUnlessUnsetOrEmpty) {
    EXPECT_EQ(scenePath(nullptr), "resources/scenes/city_scene.glb");
    EXPECT_EQ(scenePath(""), "resources/scenes/city_scene.glb");
    EXPECT_EQ(scenePath("other dir/x.glb"), "other dir/x.glb");
    EXPECT_EQ(scenePath("/abs/y.glb"), "/abs/y.glb");
}

TEST(ApplicationTest, ShowClockIsInWholeMillisecondsFromTheStart) {
    struct Case {
        float seconds;
        uint32_t ms;
    };
    const Case cases[] = {
        {0.0f, 0}, {0.041f, 41}, {0.0419f, 41}, {20.8333f, 20833}, {140.0f, 140000}, {-3.0f, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(showClockMs(c.seconds), c.ms) << c.seconds;
    }
}

} // namespace
