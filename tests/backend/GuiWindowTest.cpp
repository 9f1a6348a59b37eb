// The GUI back end on a real window (Xvfb in CI): its GLFW callbacks pass every event on to the
// input's, its frames follow the window, and it leaves no files behind.
#include "backend/Gui.hpp"
#include "backend/Input.hpp"
#include "backend/Window.hpp"
#include "support/FatalMessage.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WindowCapture.hpp"

#include <GLFW/glfw3.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <stdexcept>
#include <string>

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
    const GLFWkeyfun key = glfwSetKeyCallback(handle, nullptr);
    EXPECT_EQ(key, &Input::keyCallback);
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
