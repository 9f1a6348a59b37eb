#pragma once

#include "PanelPlacement.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The frame rate, 0 for a frame time of at most 0.00001 s (no division by nothing).
int32_t framesPerSecond(float frameTime);

// The "Performance" panel: frame rate, the frame times of the last 128 frames, the mean, minimum
// and maximum frame time of each of the last 32 one-second intervals, and the render system's
// timings of the frame.
class PerformanceWindow {
public:
    struct Timing {
        std::string name;
        float value = 0.0f; // milliseconds
    };

    static constexpr int32_t frameHistorySize = 128;
    static constexpr int32_t statHistorySize = 32;

    // Counts a frame time (seconds) into the current interval; once the interval holds a second or
    // more, its statistics become the shown ones and join the histories, and a new interval begins.
    void addFrameTime(float dt);
    // Builds the window and records this frame's time into the frame-time history; empties
    // `timings`. Needs a GUI frame.
    void draw();

    int32_t frameIndex = 0; // next write position in frameTimes
    int32_t statIndex = 0;  // next write position in the statistic histories
    float frameTime = 0.0f; // seconds
    float minFrameTime = 0.0f;
    float maxFrameTime = 0.0f;
    float avgFrameTime = 0.0f;
    float intervalMin = std::numeric_limits<float>::infinity();
    float intervalMax = -std::numeric_limits<float>::infinity();
    float intervalTime = 0.0f;
    int32_t intervalFrames = 0;
    std::array<float, frameHistorySize> frameTimes{}; // milliseconds
    std::array<float, statHistorySize> avgHistory{};  // milliseconds
    std::array<float, statHistorySize> minHistory{};
    std::array<float, statHistorySize> maxHistory{};
    std::vector<Timing> timings;

private:
    PanelPlacement placement{ImVec2(1330.0f, 0.0f), ImVec2(270.0f, 450.0f)};
};
