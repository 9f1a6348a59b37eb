#pragma once

#include <imgui.h>

#include <functional>

namespace test {

// An ImGui context of its own with no back end: no window, no GPU. The test places the mouse and
// runs frames; a frame's draw data stays valid until the next frame. Current while it lives.
class HeadlessGui {
public:
    explicit HeadlessGui(ImVec2 displaySize = ImVec2(1600.0f, 900.0f));
    ~HeadlessGui();

    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    ImGuiIO& io() { return ImGui::GetIO(); }

    // One frame of 1/60 s with the mouse at `mouse` and the left button `down`; `build` makes the
    // windows.
    void frame(ImVec2 mouse, bool down, const std::function<void()>& build);
    // Press and release at `at`, after a frame that only hovers there.
    void click(ImVec2 at, const std::function<void()>& build);
    // Press at `from`, move to `from` + `offset` in steps of at most 10 pixels, release there.
    void drag(ImVec2 from, ImVec2 offset, const std::function<void()>& build);

    ImGuiContext* context = nullptr;
};

} // namespace test
