#include "backend/Gui.hpp"
#include "support/HeadlessGui.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <deque>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

Gui::KeyEvent press(int key) { return {key, GLFW_PRESS}; }
Gui::KeyEvent release(int key) { return {key, GLFW_RELEASE}; }
Gui::KeyEvent repeat(int key) { return {key, GLFW_REPEAT}; }
Gui::MouseButtonEvent buttonDown(glm::vec2 at, int button = GLFW_MOUSE_BUTTON_LEFT) {
    return {button, GLFW_PRESS, at};
}
Gui::MouseButtonEvent buttonUp(glm::vec2 at, int button = GLFW_MOUSE_BUTTON_LEFT) {
    return {button, GLFW_RELEASE, at};
}
// A key typed as GLFW reports it: the press, its character, the release.
std::vector<Gui::InputEvent> typed(int key, char character) {
    return {press(key), Gui::CharacterEvent{static_cast<unsigned char>(character)}, release(key)};
}
std::vector<Gui::InputEvent> operator+(std::vector<Gui::InputEvent> first, const std::vector<Gui::InputEvent>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The keys the GLFW back end maps for ImGui, which reads only those and the modifiers.
void mapKeysAsTheBackEnd(ImGuiIO& io) {
    const std::pair<ImGuiKey_, int> keys[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
        {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
        {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},
        {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},
        {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
        {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},
        {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},
        {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},
        {ImGuiKey_Z, GLFW_KEY_Z},
    };
    for (const auto& [imguiKey, glfwKey] : keys) {
        io.KeyMap[imguiKey] = glfwKey;
    }
}

// Where the back end finds the cursor at each frame in these tests.
const glm::vec2 polledCursor(-1.0f, -1.0f);

std::set<int> keysDown(const ImGuiIO& io) {
    std::set<int> down;
    for (int key = 0; key < static_cast<int>(std::size(io.KeysDown)); ++key) {
        if (io.KeysDown[key]) {
            down.insert(key);
        }
    }
    return down;
}

std::set<int> buttonsDown(const ImGuiIO& io) {
    std::set<int> down;
    for (int button = 0; button < static_cast<int>(std::size(io.MouseDown)); ++button) {
        if (io.MouseDown[button]) {
            down.insert(button);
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
        mapKeysAsTheBackEnd(io);
        std::deque<Gui::InputEvent> pending(c.events.begin(), c.events.end());
        for (std::size_t frame = 0; frame < c.down.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            Gui::applyInputEvents(pending, io);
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

// Buttons follow the keys' rule, and characters and clicks wait behind the keys that came before them:
// none goes before a modifier key that came before it. A character and a key that ImGui reads never
// reach one frame when the key changed after the character or before it. A press and a release are
// seen where they were made, and a frame's buttons change at one place.
TEST(GuiTest, ButtonsAndCharactersWaitInLineWithTheKeys) {
    struct Frame {
        std::set<int> keys;
        std::set<int> buttons = {};
        std::string text = {};         // the characters this frame receives
        glm::vec2 mouse{polledCursor}; // the mouse position this frame sees
    };
    struct Case {
        std::string name;
        std::vector<Gui::InputEvent> events; // all between two frames
        std::vector<Frame> frames;           // each frame from then on
    };
    constexpr int ctrl = GLFW_KEY_LEFT_CONTROL;
    constexpr int a = GLFW_KEY_A;
    constexpr int backspace = GLFW_KEY_BACKSPACE;
    constexpr int one = GLFW_KEY_1;
    constexpr int four = GLFW_KEY_4;
    constexpr int seven = GLFW_KEY_7;
    constexpr int left = GLFW_MOUSE_BUTTON_LEFT;
    constexpr int right = GLFW_MOUSE_BUTTON_RIGHT;
    const glm::vec2 p(10.0f, 20.0f);
    const glm::vec2 q(30.0f, 40.0f);
    const Case cases[] = {
        {"a click", {buttonDown(p), buttonUp(p)}, {{{}, {left}, "", p}, {{}, {}, "", p}}},
        {"two clicks, the second elsewhere",
         {buttonDown(p), buttonUp(p), buttonDown(q), buttonUp(q)},
         {{{}, {left}, "", p}, {{}, {}, "", p}, {{}, {left}, "", q}, {{}, {}, "", q}}},
        {"a right click within a left one, elsewhere",
         {buttonDown(p), buttonDown(q, right), buttonUp(q, right), buttonUp(q)},
         {{{}, {left}, "", p}, {{}, {left, right}, "", q}, {{}, {}, "", q}}},
        {"both buttons down at one place", {buttonDown(p), buttonDown(p, right)}, {{{}, {left, right}, "", p}}},
        {"buttons ImGui does not know", {buttonDown(p, 7), buttonUp(p, 7), buttonDown(q)}, {{{}, {left}, "", q}}},
        {"a Ctrl click", {press(ctrl), buttonDown(p), buttonUp(p), release(ctrl)},
         {{{ctrl}, {left}, "", p}, {{}, {}, "", p}}},
        {"a Ctrl click right after a Ctrl click",
         {press(ctrl), buttonDown(p), buttonUp(p), release(ctrl), press(ctrl), buttonDown(q), buttonUp(q),
          release(ctrl)},
         {{{ctrl}, {left}, "", p}, {{}, {}, "", p}, {{ctrl}, {left}, "", q}, {{}, {}, "", q}}},
        {"a Ctrl press and a click after a Ctrl release",
         {press(ctrl), release(ctrl), press(ctrl), buttonDown(p), buttonUp(p), release(ctrl)},
         {{{ctrl}}, {{}}, {{ctrl}, {left}, "", p}, {{}, {}, "", p}}},
        {"a digit after Ctrl+A",
         std::vector<Gui::InputEvent>{press(ctrl), press(a), release(a), release(ctrl)} + typed(seven, '7'),
         {{{ctrl, a}}, {{seven}}, {{}, {}, "7"}}},
        // Digits are no keys ImGui reads: their characters come whole.
        {"three digits", typed(one, '1') + typed(seven, '7') + typed(one, '1'), {{{}, {}, "171"}}},
        {"a digit held on", {press(seven), Gui::CharacterEvent{'7'}}, {{{seven}, {}, "7"}, {{seven}}}},
        // ImGui drops the characters of a frame in which Ctrl is down.
        {"Ctrl+A after a digit", typed(seven, '7') + std::vector<Gui::InputEvent>{press(ctrl), press(a), release(a)},
         {{{}, {}, "7"}, {{ctrl, a}}, {{ctrl}}}},
        {"Ctrl down before the digit's key is up",
         {press(four), Gui::CharacterEvent{'4'}, press(ctrl), release(four), release(ctrl)},
         {{{four}, {}, "4"}, {{ctrl}}, {{}}}},
        // ImGui reads a frame's characters before its keys: the digit would go before the Backspace. Its
        // release goes with the digit: held back, the Backspace would be repeated in the digit's frame.
        {"a digit while Backspace is down",
         std::vector<Gui::InputEvent>{press(backspace)} + typed(seven, '7') + std::vector<Gui::InputEvent>{release(backspace)},
         {{{backspace, seven}}, {{}, {}, "7"}}},
        {"a key held long enough to repeat its character",
         {press(seven), Gui::CharacterEvent{'7'}, repeat(seven), Gui::CharacterEvent{'7'}},
         {{{seven}, {}, "77"}, {{seven}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiIO io;
        mapKeysAsTheBackEnd(io);
        std::deque<Gui::InputEvent> pending(c.events.begin(), c.events.end());
        for (std::size_t frame = 0; frame < c.frames.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const Frame& expected = c.frames[frame];
            io.MousePos = ImVec2(polledCursor.x, polledCursor.y);
            Gui::applyInputEvents(pending, io);
            EXPECT_EQ(keysDown(io), expected.keys);
            EXPECT_EQ(io.KeyCtrl, expected.keys.contains(ctrl));
            EXPECT_EQ(buttonsDown(io), expected.buttons);
            EXPECT_EQ(std::string(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end()), expected.text);
            EXPECT_EQ(io.MousePos.x, expected.mouse.x);
            EXPECT_EQ(io.MousePos.y, expected.mouse.y);
            io.InputQueueCharacters.resize(0); // as the end of an ImGui frame does
        }
        EXPECT_TRUE(pending.empty()) << pending.size() << " events still wait";
    }
}

// A slider in a window of its own on a headless GUI, whose frames take the events that wait as the
// Gui's frames do, with the keys mapped as the GLFW back end maps them. Its value starts at 5.
struct SliderPanel {
    explicit SliderPanel(float frameTime = 1.0f / 60.0f) {
        mapKeysAsTheBackEnd(gui.io());
        gui.io().DeltaTime = frameTime;
        step({});
    }

    void frame() {
        ImGuiIO& io = gui.io();
        io.MousePos = ImVec2(polled.x, polled.y);
        Gui::applyInputEvents(pending, io);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(400.0f, 100.0f));
        ImGui::Begin("Sun", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SliderFloat("El", &value, 0.0f, 10.0f);
        sliderMin = ImGui::GetItemRectMin();
        sliderMax = ImGui::GetItemRectMax();
        ImGui::End();
        ImGui::Render();
    }

    // The events come between two frames; frames follow until nothing waits, and one more.
    void step(const std::vector<Gui::InputEvent>& events) {
        pending.insert(pending.end(), events.begin(), events.end());
        while (!pending.empty()) {
            frame();
        }
        frame();
    }

    // Where a plain click would set the value to about 2.5.
    glm::vec2 quarter() const {
        return {sliderMin.x + (sliderMax.x - sliderMin.x) / 4.0f, (sliderMin.y + sliderMax.y) / 2.0f};
    }

    static constexpr float initial = 5.0f;
    static inline const glm::vec2 away{1500.0f, 800.0f}; // beside the window

    test::HeadlessGui gui;
    float value = initial;
    ImVec2 sliderMin, sliderMax;
    glm::vec2 polled = away; // where the back end finds the cursor
    std::deque<Gui::InputEvent> pending;
};

// A slider's value typed as a user does at a few frames a second: Ctrl+click opens its text field
// (ImGui's gesture for typing a value), End, then Ctrl+A and a digit replace the text, and Return
// keeps it. Every step's events come between two frames.
TEST(GuiTest, ACtrlClickedSliderTakesATypedValue) {
    struct Case {
        std::string name;
        bool ctrlHeldBefore = false; // Ctrl is down in the frame before the click's: released, then pressed again
        bool cursorAway = false;     // the cursor is off the slider when the frames come
    };
    constexpr int ctrl = GLFW_KEY_LEFT_CONTROL;
    const Case cases[] = {
        {"Ctrl down, click, Ctrl up"},
        {"after a Ctrl release in the same frame", true},
        {"after a Ctrl release in the same frame, the cursor gone by the frame", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SliderPanel panel;
        const glm::vec2 slider = panel.quarter();
        panel.polled = c.cursorAway ? SliderPanel::away : slider;
        if (c.ctrlHeldBefore) {
            panel.step({press(ctrl)});
        }
        std::vector<Gui::InputEvent> click = {press(ctrl), buttonDown(slider), buttonUp(slider), release(ctrl)};
        if (c.ctrlHeldBefore) {
            click.insert(click.begin(), release(ctrl));
        }
        panel.step(click);
        EXPECT_EQ(panel.value, SliderPanel::initial) << "taken as a plain click";
        EXPECT_TRUE(ImGui::IsAnyItemActive()) << "no text field";
        panel.step({press(GLFW_KEY_END), release(GLFW_KEY_END)});
        panel.step(std::vector<Gui::InputEvent>{press(ctrl), press(GLFW_KEY_A), release(GLFW_KEY_A), release(ctrl)} +
                   typed(GLFW_KEY_7, '7'));
        panel.step({press(GLFW_KEY_ENTER), release(GLFW_KEY_ENTER)});
        EXPECT_EQ(panel.value, 7.0f);
        EXPECT_FALSE(ImGui::IsAnyItemActive()) << "Return closes the text field";
    }
}

// A digit typed into a slider's text field (opened by Ctrl+click, its text "5.000" selected) reaches
// it whatever key goes down after it or is held around it between the same two frames.
TEST(GuiTest, ADigitTypedBetweenTwoFramesReachesTheTextFieldWithAKeyAroundIt) {
    struct Case {
        std::string name;
        std::vector<std::vector<Gui::InputEvent>> steps; // each step's events come between two frames
        float value;                                     // the value Return keeps
    };
    constexpr int ctrl = GLFW_KEY_LEFT_CONTROL;
    constexpr int backspace = GLFW_KEY_BACKSPACE;
    const Case cases[] = {
        {"a digit, then Ctrl down", {typed(GLFW_KEY_4, '4') + std::vector<Gui::InputEvent>{press(ctrl)}, {release(ctrl)}},
         4.0f},
        {"a digit while Backspace is down",
         {{press(GLFW_KEY_END), release(GLFW_KEY_END)},
          std::vector<Gui::InputEvent>{press(backspace)} + typed(GLFW_KEY_7, '7') +
              std::vector<Gui::InputEvent>{release(backspace)}},
         5.007f},
    };
    // At 60 frames a second, and at 2, where ImGui repeats a key held through a frame.
    for (const Case& c : cases) {
        for (const float frameTime : {1.0f / 60.0f, 0.5f}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(frameTime) + " s a frame");
            SliderPanel panel(frameTime);
            const glm::vec2 slider = panel.quarter();
            panel.polled = slider;
            panel.step({press(ctrl), buttonDown(slider), buttonUp(slider), release(ctrl)});
            ASSERT_TRUE(ImGui::IsAnyItemActive()) << "no text field";
            for (const auto& events : c.steps) {
                panel.step(events);
            }
            panel.step({press(GLFW_KEY_ENTER), release(GLFW_KEY_ENTER)});
            EXPECT_FALSE(ImGui::IsAnyItemActive()) << "Return closes the text field";
            EXPECT_FLOAT_EQ(panel.value, c.value);
        }
    }
}

} // namespace
