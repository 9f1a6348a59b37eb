/*
 * Drives an ImGui context with no back end by writing the mouse state into its IO and running
 * whole frames, so tests go through ImGui's real input handling. click and drag are just sequences
 * of frame calls, and each frame makes the context current first.
 */
#include "support/HeadlessGui.hpp"

#include <algorithm>
#include <cmath>

namespace test {

HeadlessGui::HeadlessGui(ImVec2 displaySize) {
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // No ini or log file is read or written, so runs neither depend on nor leave files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = displaySize;
    io.DeltaTime = 1.0f / 60.0f;
    // Clicks come a few frames apart: none of them may count as a double click.
    io.MouseDoubleClickTime = 0.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the font atlas, which ImGui needs before the first NewFrame; the pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

HeadlessGui::~HeadlessGui() {
    ImGui::DestroyContext(context);
}

void HeadlessGui::frame(ImVec2 mouse, bool down, const std::function<void()>& build) {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    build();
    ImGui::Render();
}

void HeadlessGui::click(ImVec2 at, const std::function<void()>& build) {
    frame(at, false, build);
    frame(at, true, build);
    frame(at, false, build);
}

void HeadlessGui::drag(ImVec2 from, ImVec2 offset, const std::function<void()>& build) {
    frame(from, false, build);
    frame(from, true, build);
    // The larger of |x| and |y| over 10, rounded up: an offset of (25, -4) gives 3 steps of (8.33,
    // -1.33). A zero offset gives no steps, so the release happens at `from`.
    const int steps = static_cast<int>(std::ceil(std::max(std::abs(offset.x), std::abs(offset.y)) / 10.0f));
    ImVec2 to = from;
    for (int step = 1; step <= steps; ++step) {
        const float t = static_cast<float>(step) / static_cast<float>(steps);
        to = ImVec2(from.x + offset.x * t, from.y + offset.y * t);
        frame(to, true, build);
    }
    frame(to, false, build);
}

} // namespace test
