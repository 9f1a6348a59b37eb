#include "backend/Gui.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <deque>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

Gui::KeyEvent press(int key) { return {key, GLFW_PRESS}; }
Gui::KeyEvent release(int key) { return {key, GLFW_RELEASE}; }
Gui::KeyEvent repeat(int key) { return {key, GLFW_REPEAT}; }

std::set<int> keysDown(const ImGuiIO& io) {
    std::set<int> down;
    for (int key = 0; key < static_cast<int>(std::size(io.KeysDown)); ++key) {
        if (io.KeysDown[key]) {
            down.insert(key);
        }
    }
    return down;
}

TEST(GuiTest, KeyEventsOfOneFrameReachTheGuiFrameByFrameInOrder) {
    struct Case {
        std::string name;
        std::vector<Gui::KeyEvent> events; // all between two frames
        std::vector<std::set<int>> down;   // the keys down in each frame from then on
    };
    constexpr int backspace = GLFW_KEY_BACKSPACE;
    constexpr int a = GLFW_KEY_A;
    constexpr int shift = GLFW_KEY_LEFT_SHIFT;
    constexpr int control = GLFW_KEY_RIGHT_CONTROL;
    const Case cases[] = {
        {"a tap", {press(backspace), release(backspace)}, {{backspace}, {}}},
        {"a tap held long enough to repeat",
         {press(backspace), repeat(backspace), repeat(backspace), release(backspace)},
         {{backspace}, {}}},
        {"a press held on", {press(backspace), repeat(backspace)}, {{backspace}, {backspace}}},
        {"three taps",
         {press(backspace), release(backspace), press(backspace), release(backspace), press(backspace),
          release(backspace)},
         {{backspace}, {}, {backspace}, {}, {backspace}, {}}},
        {"a letter after a shift tap", {press(shift), release(shift), press(a), release(a)}, {{shift}, {a}, {}}},
        {"a chord", {press(control), press(a), release(a), release(control)}, {{control, a}, {}}},
        {"keys GLFW does not know", {press(GLFW_KEY_UNKNOWN), press(512), press(a), release(a)}, {{a}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiIO io;
        std::deque<Gui::KeyEvent> pending(c.events.begin(), c.events.end());
        for (std::size_t frame = 0; frame < c.down.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            Gui::applyKeyEvents(pending, io);
            const std::set<int> down = keysDown(io);
            EXPECT_EQ(down, c.down[frame]);
            EXPECT_EQ(io.KeyCtrl, down.contains(GLFW_KEY_LEFT_CONTROL) || down.contains(GLFW_KEY_RIGHT_CONTROL));
            EXPECT_EQ(io.KeyShift, down.contains(GLFW_KEY_LEFT_SHIFT) || down.contains(GLFW_KEY_RIGHT_SHIFT));
            EXPECT_FALSE(io.KeyAlt);
            EXPECT_FALSE(io.KeySuper);
        }
        EXPECT_TRUE(pending.empty()) << pending.size() << " events still wait";
    }
}

} // namespace
