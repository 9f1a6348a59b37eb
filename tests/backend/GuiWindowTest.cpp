// The GUI back end on a real window (Xvfb in CI): its GLFW callbacks pass every event on to the
// input's, its frames follow the window, and it leaves no files behind.
#include "backend/Gui.hpp"
#include "backend/Input.hpp"
#include "backend/Window.hpp"
#include "support/FatalMessage.hpp"
#include "support/Subprocess.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WindowCapture.hpp"

#include <GLFW/glfw3.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

std::unique_ptr<glfw::Window> makeWindow() {
    if (glfwInit() != GLFW_TRUE) {
        throw std::runtime_error("glfwInit failed");
    }
    return std::make_unique<glfw::Window>(glfw::WindowCreateInfo{.width = 96, .height = 64, .title = "gui"});
}

// What the GUI renderer does before the first frame: builds the font atlas.
void buildFonts(Gui& gui) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    gui.io().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

TEST(GuiWindowTest, EventsReachBothTheGuiAndTheInput) {
    auto window = makeWindow();
    GLFWwindow* handle = window->handle();
    Input input(*window);
    {
        Gui gui(*window);
        buildFonts(gui);
        const ImGuiIO& io = gui.io();
        EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);

        // What GLFW calls now is ImGui's callback, which calls the input's.
        const GLFWkeyfun key = glfwSetKeyCallback(handle, nullptr);
        glfwSetKeyCallback(handle, key);
        const GLFWmousebuttonfun button = glfwSetMouseButtonCallback(handle, nullptr);
        glfwSetMouseButtonCallback(handle, button);
        ASSERT_NE(key, &Input::keyCallback);
        ASSERT_NE(button, &Input::mouseButtonCallback);
        key(handle, GLFW_KEY_P, 0, GLFW_PRESS, 0);
        button(handle, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        EXPECT_EQ(input.liveKeys[GLFW_KEY_P], Input::Pressed | Input::Down);
        EXPECT_EQ(input.liveMouseButtons[GLFW_MOUSE_BUTTON_LEFT], Input::Pressed | Input::Down);

        const auto frame = [&gui] {
            gui.newFrame();
            ImGui::Begin("probe");
            ImGui::TextUnformatted("text");
            ImGui::End();
            return gui.render();
        };
        frame();
        EXPECT_TRUE(io.MouseDown[0]) << "the press was seen by the GUI frame";
        EXPECT_TRUE(io.KeysDown[GLFW_KEY_P]) << "and the key";
        // A new window shows from its second frame on.
        const ImDrawData* drawData = frame();
        ASSERT_NE(drawData, nullptr);
        EXPECT_EQ(drawData->DisplaySize.x, 96.0f) << "the window's size";
        EXPECT_EQ(drawData->DisplaySize.y, 64.0f);
        EXPECT_GT(drawData->TotalVtxCount, 0);
        EXPECT_EQ(gui.render(), nullptr) << "no frame open";
    }
    // Detached, the GUI puts back the input's callbacks.
    EXPECT_EQ(glfwSetKeyCallback(handle, nullptr), &Input::keyCallback);
    EXPECT_EQ(glfwSetMouseButtonCallback(handle, nullptr), &Input::mouseButtonCallback);
    EXPECT_EQ(glfwSetCharCallback(handle, nullptr), &Input::charCallback);
}

TEST(GuiWindowTest, SecondInstanceIsFatal) {
    auto window = makeWindow();
    GLFWwindow* handle = window->handle();
    Input input(*window);
    Gui first(*window);
    buildFonts(first);
    EXPECT_EQ(test::fatalMessage([&] { Gui second(*window); }), "Only one instance of Gui can be created");
    // The first one still takes the keys and passes them on to the input.
    const GLFWkeyfun key = glfwSetKeyCallback(handle, nullptr);
    glfwSetKeyCallback(handle, key);
    key(handle, GLFW_KEY_P, 0, GLFW_PRESS, 0);
    EXPECT_EQ(input.liveKeys[GLFW_KEY_P], Input::Pressed | Input::Down);
    first.newFrame();
    EXPECT_TRUE(first.io().KeysDown[GLFW_KEY_P]);
    first.render();
}

// Polls the window's events with no GUI frame until `done` holds: the GUI's next frame sees all of
// them as events that came between two frames. False when they have not come within seconds.
bool pollUntil(Input& input, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        input.update();
        if (done()) {
            return true;
        }
    }
    return false;
}

// Where the last press of the left button that waits for the GUI was made; none when none waits.
std::optional<glm::vec2> lastPress(const Gui& gui) {
    for (auto event = gui.pendingEvents.rbegin(); event != gui.pendingEvents.rend(); ++event) {
        const auto* button = std::get_if<Gui::MouseButtonEvent>(&*event);
        if (button != nullptr && button->button == GLFW_MOUSE_BUTTON_LEFT && button->action == GLFW_PRESS) {
            return button->cursor;
        }
    }
    return std::nullopt;
}

// A button event is where the cursor events before it left the cursor, not where the cursor is by the
// poll that brings it: a click and a move on within one poll; a click after the window moved under the
// resting pointer, and after the cursor was captured and released, which move it in the window with
// no cursor event.
TEST(GuiWindowTest, AButtonEventIsWhereTheCursorEventsBeforeItLeftTheCursor) {
    auto window = makeWindow(); // 96 x 64
    GLFWwindow* handle = window->handle();
    glfwShowWindow(handle);
    glfwFocusWindow(handle); // GLFW captures the cursor of a focused window only
    Input input(*window);
    Gui gui(*window);
    buildFonts(gui);
    ASSERT_TRUE(pollUntil(input, [&] { return glfwGetWindowAttrib(handle, GLFW_FOCUSED) == GLFW_TRUE; }))
        << "the window never got the keyboard";
    const auto windowAt = [&](int x, int y) {
        glfwSetWindowPos(handle, x, y);
        return pollUntil(input, [&] {
            int left = 0, top = 0;
            glfwGetWindowPos(handle, &left, &top);
            return left == x && top == y;
        });
    };
    const auto xdotool = [&input](const std::vector<std::string>& arguments, glm::vec2 cursorAfter) {
        const auto result = test::runProcess("/usr/bin/xdotool", arguments, {});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return pollUntil(input, [&] {
            const bool released = (input.mouseButtons[GLFW_MOUSE_BUTTON_LEFT] & Input::Released) != 0;
            return released && input.cursorPosition == cursorAfter;
        });
    };
    ASSERT_TRUE(windowAt(100, 100));

    ASSERT_TRUE(xdotool({"mousemove", "110", "120", "click", "1", "mousemove", "150", "150"}, glm::vec2(50.0f, 50.0f)));
    EXPECT_EQ(lastPress(gui), glm::vec2(10.0f, 20.0f)) << "a click and a move on";

    ASSERT_TRUE(windowAt(120, 110));
    ASSERT_TRUE(xdotool({"click", "1"}, glm::vec2(50.0f, 50.0f))); // the input keeps its last cursor event
    EXPECT_EQ(lastPress(gui), glm::vec2(30.0f, 40.0f)) << "a click after the window moved";

    // Captured, the cursor's events are the mouse's movements; released, it is back where it was.
    input.disableCursor();
    gui.newFrame();
    gui.render();
    input.update();
    const glm::vec2 captured = input.cursorPosition;
    const auto moved = test::runProcess("/usr/bin/xdotool", {"mousemove_relative", "--", "20", "-20"}, {});
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    ASSERT_TRUE(pollUntil(input, [&] { return input.cursorPosition != captured; }));
    input.enableCursor();
    gui.newFrame();
    gui.render();
    input.update();
    ASSERT_TRUE(xdotool({"click", "1"}, input.cursorPosition));
    EXPECT_EQ(lastPress(gui), glm::vec2(30.0f, 40.0f)) << "a click after a capture and a release";
}

// Keys and clicks from the X test extension (xdotool), as a user makes them, each batch between two
// frames of a program that runs at a few frames a second.
TEST(GuiWindowTest, CtrlClickAndCtrlAThenADigitTypeASliderValue) {
    auto window = makeWindow();
    GLFWwindow* handle = window->handle();
    // The keys go to the focused window, the clicks to the one under the pointer.
    glfwShowWindow(handle);
    glfwFocusWindow(handle);
    Input input(*window);
    Gui gui(*window);
    buildFonts(gui);
    ASSERT_TRUE(pollUntil(input, [&] { return glfwGetWindowAttrib(handle, GLFW_FOCUSED) == GLFW_TRUE; }))
        << "the window never got the keyboard";
    const float initial = 5.0f;
    float value = initial;
    ImVec2 sliderMin, sliderMax;
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            input.update();
            gui.newFrame();
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("Sun", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetNextItemWidth(-FLT_MIN);
            ImGui::SliderFloat("##El", &value, 0.0f, 10.0f);
            sliderMin = ImGui::GetItemRectMin();
            sliderMax = ImGui::GetItemRectMax();
            ImGui::End();
            gui.render();
        }
    };
    // More frames than any batch below needs to reach the GUI.
    constexpr int enough = 5;
    const auto xdotool = [](const std::vector<std::string>& arguments) {
        const auto result = test::runProcess("/usr/bin/xdotool", arguments, {});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    };
    // However the test ends, Ctrl is not left down on the X server the window tests share.
    struct CtrlReleased {
        ~CtrlReleased() { test::runProcess("/usr/bin/xdotool", {"keyup", "ctrl"}, {}); }
    } ctrlReleased;
    const auto keyReleased = [&](int key) {
        return [&input, key] { return (input.keys[key] & Input::Released) != 0; };
    };
    // A click, then Ctrl up after it.
    const auto ctrlClicked = [&] {
        bool clicked = false;
        return [&input, clicked]() mutable {
            clicked = clicked || (input.mouseButtons[GLFW_MOUSE_BUTTON_LEFT] & Input::Released) != 0;
            return clicked && (input.keys[GLFW_KEY_LEFT_CONTROL] & Input::Down) == 0;
        };
    };
    frames(2);
    int windowX = 0, windowY = 0;
    glfwGetWindowPos(handle, &windowX, &windowY);
    // A plain click here sets the value to about 2.
    xdotool({"mousemove", std::to_string(windowX + static_cast<int>(sliderMin.x + (sliderMax.x - sliderMin.x) / 4.0f)),
             std::to_string(windowY + static_cast<int>((sliderMin.y + sliderMax.y) / 2.0f))});
    frames(enough);

    // Ctrl+click opens the text field with the value selected; End puts the cursor behind it.
    xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"});
    ASSERT_TRUE(pollUntil(input, ctrlClicked()));
    frames(enough);
    ASSERT_EQ(value, initial) << "taken as a plain click";
    ASSERT_TRUE(ImGui::IsAnyItemActive()) << "no text field";
    xdotool({"key", "End"});
    ASSERT_TRUE(pollUntil(input, keyReleased(GLFW_KEY_END)));
    frames(enough);
    // Ctrl+A and a digit within one frame replace the text; Return keeps it.
    xdotool({"key", "ctrl+a", "7"});
    ASSERT_TRUE(pollUntil(input, keyReleased(GLFW_KEY_7)));
    frames(enough);
    xdotool({"key", "Return"});
    ASSERT_TRUE(pollUntil(input, keyReleased(GLFW_KEY_ENTER)));
    frames(enough);
    EXPECT_EQ(value, 7.0f);
    EXPECT_FALSE(ImGui::IsAnyItemActive()) << "Return closes the text field";

    // Ctrl held from before: its release and the press for the next Ctrl+click come between the same
    // two frames, and the click right after them.
    const float typed = value;
    xdotool({"keydown", "ctrl"});
    ASSERT_TRUE(pollUntil(input, [&] { return (input.keys[GLFW_KEY_LEFT_CONTROL] & Input::Down) != 0; }));
    frames(enough);
    xdotool({"keyup", "ctrl", "keydown", "ctrl", "click", "1", "keyup", "ctrl"});
    ASSERT_TRUE(pollUntil(input, ctrlClicked()));
    frames(enough);
    EXPECT_EQ(value, typed) << "taken as a plain click";
    EXPECT_TRUE(ImGui::IsAnyItemActive()) << "no text field";
}

TEST(GuiWindowTest, KeysTappedWithinOneFrameEditATextField) {
    auto window = makeWindow();
    GLFWwindow* handle = window->handle();
    Input input(*window);
    Gui gui(*window);
    buildFonts(gui);
    char text[16] = "0.015";
    bool focus = true;
    // One frame of the application: events, then a GUI frame with a text field that has the keyboard.
    const auto frame = [&] {
        input.update();
        gui.newFrame();
        ImGui::Begin("Fog");
        if (focus) {
            ImGui::SetKeyboardFocusHere();
            focus = false;
        }
        ImGui::InputText("Density", text, sizeof(text));
        ImGui::End();
        gui.render();
    };
    const auto frames = [&frame](int count) {
        for (int i = 0; i < count; ++i) {
            frame();
        }
    };
    frames(2);
    ASSERT_STREQ(text, "0.015");

    // Each key goes down and up before the next frame polls the events. The focused field has its
    // text selected: End leaves the cursor behind the last character.
    test::sendKey(handle, XK_End);
    frames(3);
    ASSERT_STREQ(text, "0.015");
    test::sendKey(handle, XK_BackSpace);
    frames(3);
    EXPECT_STREQ(text, "0.01") << "a tap of Backspace";
    test::sendKey(handle, XK_9);
    frames(3);
    EXPECT_STREQ(text, "0.019") << "a typed character";
    test::sendKey(handle, XK_BackSpace);
    test::sendKey(handle, XK_BackSpace);
    frames(5);
    EXPECT_STREQ(text, "0.0") << "two taps of Backspace";
}

TEST(GuiWindowTest, WritesNoSettingsOrLogFile) {
    test::TemporaryDirectory directory;
    {
        const test::ScopedWorkingDirectory cwd(directory.path());
        auto window = makeWindow();
        Gui gui(*window);
        buildFonts(gui);
        for (int frame = 0; frame < 3; ++frame) {
            gui.newFrame();
            ImGui::Begin("Settings");
            ImGui::TextUnformatted("text");
            ImGui::End();
            gui.render();
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

} // namespace
