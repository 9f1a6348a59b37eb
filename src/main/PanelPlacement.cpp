#include "PanelPlacement.hpp"

#include <algorithm>

namespace {

// The title bar spans the panel's width and one frame height from its top left corner.
bool titleBarOnDisplay(ImVec2 pos, float width, float titleHeight, ImVec2 display) {
    return pos.x >= 0.0f && pos.y >= 0.0f && pos.x + width <= display.x && pos.y + titleHeight <= display.y;
}

// Moved as little as puts the title bar on the display; against its left or top edge where the
// display is too small to hold it.
ImVec2 titleBarWithin(ImVec2 pos, float width, float titleHeight, ImVec2 display) {
    return ImVec2(std::clamp(pos.x, 0.0f, std::max(display.x - width, 0.0f)),
                  std::clamp(pos.y, 0.0f, std::max(display.y - titleHeight, 0.0f)));
}

} // namespace

void PanelPlacement::begin(const char* name) {
    const ImVec2 now = ImGui::GetIO().DisplaySize;
    const float titleHeight = ImGui::GetFrameHeight();
    const bool resized = display && (display->x != now.x || display->y != now.y);
    display = now;
    ImGui::SetNextWindowSize(firstSize, ImGuiCond_FirstUseEver);
    if (resized) {
        ImGui::SetNextWindowPos(titleBarWithin(place, width, titleHeight, now));
    } else {
        ImGui::SetNextWindowPos(firstPos, ImGuiCond_FirstUseEver);
    }
    ImGui::Begin(name);
    const ImVec2 pos = ImGui::GetWindowPos();
    width = ImGui::GetWindowWidth();
    // Moved since the last frame, and not by the hold above: the user's move.
    const bool moved = pos.x != lastPos.x || pos.y != lastPos.y;
    if (moved && !resized && titleBarOnDisplay(pos, width, titleHeight, now)) {
        place = pos;
    }
    lastPos = pos;
}
