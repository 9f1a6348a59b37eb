/*
 * Feeds and draws the Performance panel: addFrameTime folds each frame time into a one-second
 * interval whose mean, minimum and maximum enter 32-entry rings, while draw writes the current
 * frame time into a 128-entry ring and plots all four rings. Every plot shares a fixed scale from
 * 0 to 33.3 ms, so any frame time above that reaches the top. Timings pushed before a draw are
 * listed by that draw and then dropped.
 */
#include "PerformanceWindow.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float plotWidth = 256.0f;
constexpr float plotHeight = 96.0f;
// Twice the 60 fps frame time of 16.67 ms, so the line at half the plot's height marks 60 fps.
constexpr float plotMaxMs = 33.333332f; // 30 frames per second at the top

float finiteOrZero(float value) {
    // The interval extremes start at plus and minus infinity; mapping infinity to 0 keeps an
    // infinite value out of the plots and labels.
    return std::isinf(value) ? 0.0f : value;
}

enum class PlotKind { Histogram, Lines };

// A plot of a ring (oldest value first) under a line at half its height: the 60 fps level.
void plotWithTargetLine(PlotKind kind, const char* label, const float* values, int32_t count, int32_t offset,
                        const std::string& overlay) {
    // Read before the plot widget advances the cursor, so the line is drawn over this plot's own
    // area.
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const ImVec2 size(plotWidth, plotHeight);
    if (kind == PlotKind::Histogram) {
        ImGui::PlotHistogram(label, values, count, offset, overlay.c_str(), 0.0f, plotMaxMs, size);
    } else {
        ImGui::PlotLines(label, values, count, offset, overlay.c_str(), 0.0f, plotMaxMs, size);
    }
    const float middle = corner.y + plotHeight / 2.0f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(corner.x, middle), ImVec2(corner.x + plotWidth, middle),
                                        IM_COL32(255, 0, 128, 128), 1.0f);
}

} // namespace

int32_t framesPerSecond(float frameTime) {
    if (frameTime <= 0.00001f) {
        return 0;
    }
    // Truncates: a frame time of 0.016 s gives 62, not 63.
    return static_cast<int32_t>(1.0f / frameTime);
}

void PerformanceWindow::addFrameTime(float dt) {
    frameTime = dt;
    intervalMin = std::min(intervalMin, dt);
    intervalMax = std::max(intervalMax, dt);
    intervalFrames += 1;
    intervalTime += dt;
    // The interval closes on the first frame that brings its total to a second or more, so it may
    // run over; with 0.3 s frames it closes after four frames at 1.2 s, with a mean of 0.3 s.
    if (intervalTime < 1.0f) {
        return;
    }
    avgFrameTime = intervalTime / static_cast<float>(intervalFrames);
    minFrameTime = finiteOrZero(intervalMin);
    maxFrameTime = finiteOrZero(intervalMax);
    // statIndex is the slot of the oldest value, so after this write and the step below it is
    // again the ring offset the plots need.
    avgHistory[statIndex] = avgFrameTime * 1000.0f;
    minHistory[statIndex] = minFrameTime * 1000.0f;
    maxHistory[statIndex] = maxFrameTime * 1000.0f;
    statIndex = (statIndex + 1) % statHistorySize;
    intervalTime = 0.0f;
    intervalFrames = 0;
    intervalMin = std::numeric_limits<float>::infinity();
    intervalMax = -std::numeric_limits<float>::infinity();
}

void PerformanceWindow::draw() {
    placement.begin("Performance");
    ImGui::Text("%4d fps", framesPerSecond(frameTime));

    // One entry per draw, not per addFrameTime, so this history advances with the drawn GUI
    // frames.
    frameTimes[frameIndex] = frameTime * 1000.0f;
    frameIndex = (frameIndex + 1) % frameHistorySize;

    plotWithTargetLine(PlotKind::Histogram, "##frame_time", frameTimes.data(), frameHistorySize, frameIndex,
                       fmt::format("Frame Time - {:4.1f} ms", frameTime * 1000.0f));
    plotWithTargetLine(PlotKind::Lines, "##frame_time_avg", avgHistory.data(), statHistorySize, statIndex,
                       fmt::format("Avg. Frame Time - {:4.1f} ms", avgFrameTime * 1000.0f));
    plotWithTargetLine(PlotKind::Lines, "##frame_time_min", minHistory.data(), statHistorySize, statIndex,
                       fmt::format("Min. Frame Time - {:4.1f} ms", minFrameTime * 1000.0f));
    plotWithTargetLine(PlotKind::Lines, "##frame_time_max", maxHistory.data(), statHistorySize, statIndex,
                       fmt::format("Max. Frame Time - {:4.1f} ms", maxFrameTime * 1000.0f));

    for (const Timing& timing : timings) {
        ImGui::Text("%s: %.3f", timing.name.c_str(), timing.value);
    }
    // Each timing is shown for one draw only; the render system must push them again before the
    // next draw.
    timings.clear();
    ImGui::End();
}
