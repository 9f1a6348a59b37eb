#pragma once

#include <imgui.h>

#include <optional>

// Where a GUI panel stands: at its first place on first use, then wherever the user moves it, and
// after every change of the display's size where the user last left it with its title bar wholly on
// the display, held inside the display. Left to itself, the GUI library keeps only a corner of a
// window on screen, and a display shrunk to 1 x 1 moves every window above and left of it, where the
// title bars stay once the display grows back: out of reach, the panels on top of each other. Each
// panel is placed on its own: on a display too narrow for two panels side by side, one may lie over
// the other's title bar.
class PanelPlacement {
public:
    PanelPlacement(ImVec2 firstPos, ImVec2 firstSize) : firstPos(firstPos), firstSize(firstSize) {}

    // Places the panel and begins its window; end it with ImGui::End. Needs a GUI frame.
    void begin(const char* name);

private:
    ImVec2 firstPos;
    ImVec2 firstSize;
    ImVec2 place = firstPos;       // where the user last left it with the title bar on the display
    ImVec2 lastPos = firstPos;     // in the last frame
    float width = firstSize.x;     // in the last frame
    std::optional<ImVec2> display; // the display's size in the last frame
};
