// Input on a real window (Xvfb in CI): callback installation and chaining, the single instance,
// and what update() makes of the events of a frame.
#include "backend/Input.hpp"
#include "backend/Window.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

std::unique_ptr<glfw::Window> makeWindow() {
    // glfwInit, unlike glfw::init, may be called again, so the tests of this binary can run in any
    // order and in one process.
    if (glfwInit() != GLFW_TRUE) {
        throw std::runtime_error("glfwInit failed");
    }
    return std::make_unique<glfw::Window>(glfw::WindowCreateInfo{.width = 64, .height = 64, .title = "input"});
}

// Callbacks installed before Input; they count their calls.
int previousCalls = 0;
void previousKey(GLFWwindow*, int, int, int, int) { ++previousCalls; }
void previousCursorPos(GLFWwindow*, double, double) { ++previousCalls; }
void previousMouseButton(GLFWwindow*, int, int, int) { ++previousCalls; }
void previousScroll(GLFWwindow*, double, double) { ++previousCalls; }
void previousChar(GLFWwindow*, unsigned int) { ++previousCalls; }
void previousWindowFocus(GLFWwindow*, int) { ++previousCalls; }

// The callbacks currently installed on a window, read without changing them.
struct Installed {
    GLFWkeyfun key;
    GLFWcursorposfun cursorPos;
    GLFWmousebuttonfun mouseButton;
    GLFWscrollfun scroll;
    GLFWcharfun character;
    GLFWwindowfocusfun windowFocus;
};

Installed installed(GLFWwindow* window) {
    Installed callbacks{};
    callbacks.key = glfwSetKeyCallback(window, nullptr);
    glfwSetKeyCallback(window, callbacks.key);
    callbacks.cursorPos = glfwSetCursorPosCallback(window, nullptr);
    glfwSetCursorPosCallback(window, callbacks.cursorPos);
    callbacks.mouseButton = glfwSetMouseButtonCallback(window, nullptr);
    glfwSetMouseButtonCallback(window, callbacks.mouseButton);
    callbacks.scroll = glfwSetScrollCallback(window, nullptr);
    glfwSetScrollCallback(window, callbacks.scroll);
    callbacks.character = glfwSetCharCallback(window, nullptr);
    glfwSetCharCallback(window, callbacks.character);
    callbacks.windowFocus = glfwSetWindowFocusCallback(window, nullptr);
    glfwSetWindowFocusCallback(window, callbacks.windowFocus);
    return callbacks;
}

TEST(InputWindowTest, InstallsItsCallbacksAndPutsThePreviousOnesBack) {
    auto window = makeWindow();
    GLFWwindow* handle = window->handle();
    glfwSetKeyCallback(handle, previousKey);
    glfwSetCursorPosCallback(handle, previousCursorPos);
    glfwSetMouseButtonCallback(handle, previousMouseButton);
    glfwSetScrollCallback(handle, previousScroll);
    glfwSetCharCallback(handle, previousChar);
    glfwSetWindowFocusCallback(handle, previousWindowFocus);
    previousCalls = 0;
    {
        Input input(*window);
        EXPECT_EQ(input.window, window.get());
        const Installed ours = installed(handle);
        EXPECT_EQ(ours.key, &Input::keyCallback);
        EXPECT_EQ(ours.cursorPos, &Input::cursorPosCallback);
        EXPECT_EQ(ours.mouseButton, &Input::mouseButtonCallback);
        EXPECT_EQ(ours.scroll, &Input::scrollCallback);
        EXPECT_EQ(ours.character, &Input::charCallback);
        EXPECT_EQ(ours.windowFocus, &Input::windowFocusCallback);

        // A later installer (the GUI back end) forwards to what it found: Input's callbacks,
        // which record the events and do not call the ones before them.
        ours.key(handle, GLFW_KEY_P, 0, GLFW_PRESS, 0);
        ours.cursorPos(handle, 3.0, 4.0);
        ours.mouseButton(handle, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
        ours.scroll(handle, 0.0, 2.0);
        ours.character(handle, 'p');
        EXPECT_EQ(input.liveKeys[GLFW_KEY_P], Input::Pressed | Input::Down);
        EXPECT_EQ(input.cursorPosition, glm::vec2(3.0f, 4.0f));
        EXPECT_EQ(input.liveMouseButtons[GLFW_MOUSE_BUTTON_RIGHT], Input::Pressed | Input::Down);
        EXPECT_EQ(input.scrollAccumulator, glm::vec2(0.0f, 2.0f));
        EXPECT_EQ(previousCalls, 0);
    }
    const Installed restored = installed(handle);
    EXPECT_EQ(restored.key, &previousKey);
    EXPECT_EQ(restored.cursorPos, &previousCursorPos);
    EXPECT_EQ(restored.mouseButton, &previousMouseButton);
    EXPECT_EQ(restored.scroll, &previousScroll);
    EXPECT_EQ(restored.character, &previousChar);
    EXPECT_EQ(restored.windowFocus, &previousWindowFocus);

    // The GUI back end may reinstall Input's callbacks after Input is gone: they do nothing then.
    Input::keyCallback(handle, GLFW_KEY_P, 0, GLFW_PRESS, 0);
    Input::cursorPosCallback(handle, 1.0, 1.0);
    Input::mouseButtonCallback(handle, 0, GLFW_PRESS, 0);
    Input::scrollCallback(handle, 1.0, 1.0);
    Input::charCallback(handle, 'p');
    Input::windowFocusCallback(handle, GLFW_TRUE);
    const Input fresh(*window);
    EXPECT_EQ(fresh.liveKeys[GLFW_KEY_P], 0);
    EXPECT_EQ(fresh.liveMouseButtons[0], 0);
    EXPECT_EQ(fresh.cursorPosition, glm::vec2(0.0f));
    EXPECT_EQ(fresh.scrollAccumulator, glm::vec2(0.0f));
}

TEST(InputWindowTest, SecondInstanceIsFatal) {
    auto window = makeWindow();
    Input first(*window);
    try {
        Input second(*window);
        FAIL() << "a second Input was created";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("FATAL: Only one instance of Input can be created\n"))
            << error.what();
    }
    // The first one still receives the events.
    Input::keyCallback(window->handle(), GLFW_KEY_A, 0, GLFW_PRESS, 0);
    EXPECT_EQ(first.liveKeys[GLFW_KEY_A], Input::Pressed | Input::Down);
    EXPECT_EQ(installed(window->handle()).key, &Input::keyCallback);
}

TEST(InputWindowTest, UpdateReportsEachEdgeForOneFrame) {
    auto window = makeWindow();
    GLFWwindow* handle = window->handle();
    Input input(*window);
    glfwSetTime(100.0);
    input.update();
    // The first update resynchronises: the clock starts now, not at zero, and nothing moved.
    EXPECT_FALSE(input.resync);
    EXPECT_LT(input.deltaTime, 1.0f);
    EXPECT_GE(input.time, 100.0);
    EXPECT_EQ(input.cursorDelta, glm::vec2(0.0f));
    const glm::vec2 start = input.cursorPosition;

    Input::keyCallback(handle, GLFW_KEY_P, 0, GLFW_PRESS, 0);
    Input::keyCallback(handle, GLFW_KEY_P, 0, GLFW_RELEASE, 0);
    Input::keyCallback(handle, GLFW_KEY_W, 0, GLFW_PRESS, 0);
    Input::mouseButtonCallback(handle, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    Input::cursorPosCallback(handle, start.x + 10.5, start.y - 4.0);
    Input::scrollCallback(handle, 1.0, 2.0);
    Input::scrollCallback(handle, 0.5, -1.0);
    glfwSetTime(input.time + 0.25);
    input.update();
    EXPECT_NEAR(input.deltaTime, 0.25f, 0.05f);
    EXPECT_EQ(input.keys[GLFW_KEY_P], Input::Released | Input::Pressed);
    EXPECT_EQ(input.keys[GLFW_KEY_W], Input::Pressed | Input::Down);
    EXPECT_EQ(input.mouseButtons[GLFW_MOUSE_BUTTON_LEFT], Input::Pressed | Input::Down);
    EXPECT_EQ(input.cursorDelta, glm::vec2(10.5f, -4.0f));
    EXPECT_EQ(input.scroll, glm::vec2(1.5f, 1.0f));

    input.update();
    EXPECT_EQ(input.keys[GLFW_KEY_P], 0);
    EXPECT_EQ(input.keys[GLFW_KEY_W], Input::Down);
    EXPECT_EQ(input.mouseButtons[GLFW_MOUSE_BUTTON_LEFT], Input::Down);
    EXPECT_EQ(input.cursorDelta, glm::vec2(0.0f));
    EXPECT_EQ(input.scroll, glm::vec2(0.0f));
}

TEST(InputWindowTest, FocusChangeRereadsKeysCursorAndCursorMode) {
    auto window = makeWindow();
    GLFWwindow* handle = window->handle();
    Input input(*window);
    input.update();
    // A press seen by the callbacks whose release went to another window.
    Input::keyCallback(handle, GLFW_KEY_W, 0, GLFW_PRESS, 0);
    Input::mouseButtonCallback(handle, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    input.update();
    ASSERT_EQ(input.keys[GLFW_KEY_W], Input::Pressed | Input::Down);

    Input::cursorPosCallback(handle, input.cursorPosition.x + 50.0, input.cursorPosition.y + 50.0);
    glfwSetInputMode(handle, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    Input::windowFocusCallback(handle, GLFW_FALSE);
    EXPECT_TRUE(input.resync);
    input.update();
    // GLFW holds no key here, so the stuck key reads up, and the cursor jump is not movement.
    EXPECT_EQ(input.keys[GLFW_KEY_W], 0);
    EXPECT_EQ(input.mouseButtons[GLFW_MOUSE_BUTTON_LEFT], 0);
    EXPECT_EQ(input.cursorDelta, glm::vec2(0.0f));
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(handle, &x, &y);
    EXPECT_EQ(input.cursorPosition, glm::vec2(static_cast<float>(x), static_cast<float>(y)));
    EXPECT_TRUE(input.cursorDisabled);
}

TEST(InputWindowTest, CapturingReleasingAndResizingMoveNoCursor) {
    auto window = makeWindow();
    GLFWwindow* handle = window->handle();
    // As the application has it: raw motion, shown and focused.
    if (glfwRawMouseMotionSupported() == GLFW_TRUE) {
        glfwSetInputMode(handle, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
    }
    glfwShowWindow(handle);
    glfwFocusWindow(handle);
    Input input(*window);
    input.update();
    ASSERT_EQ(glfwGetWindowAttrib(handle, GLFW_FOCUSED), GLFW_TRUE) << "a cursor is captured only when focused";
    // The pointer beyond the window, where the capture has to bring it in.
    glfwSetCursorPos(handle, 200.0, 150.0);
    input.update();

    // What would turn the camera: the movement over a few frames.
    const auto movementOverFrames = [&input] {
        glm::vec2 moved(0.0f);
        for (int frame = 0; frame < 3; ++frame) {
            input.update();
            moved += input.cursorDelta;
        }
        return moved;
    };
    // The server has done what GLFW asked once it answers a question (a round trip).
    const auto resize = [handle](int width, int height) {
        glfwSetWindowSize(handle, width, height);
        int w = 0, h = 0;
        glfwGetWindowSize(handle, &w, &h);
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
    };

    // The way the free cursor went in the frame of the capture (to the click that captures it).
    Input::cursorPosCallback(handle, input.cursorPosition.x - 30.0, input.cursorPosition.y + 20.0);
    input.update();
    ASSERT_EQ(input.cursorDelta, glm::vec2(-30.0f, 20.0f));
    input.disableCursor();
    EXPECT_EQ(input.cursorDelta, glm::vec2(0.0f)) << "the frame of the capture";
    EXPECT_EQ(movementOverFrames(), glm::vec2(0.0f)) << "capturing";
    // The mouse itself still counts.
    Input::cursorPosCallback(handle, input.cursorPosition.x + 3.0, input.cursorPosition.y + 4.0);
    EXPECT_EQ(movementOverFrames(), glm::vec2(3.0f, 4.0f)) << "moving the mouse";
    resize(1, 1);
    EXPECT_EQ(movementOverFrames(), glm::vec2(0.0f)) << "shrinking the window";
    resize(64, 64);
    EXPECT_EQ(movementOverFrames(), glm::vec2(0.0f)) << "growing it back";
    input.enableCursor();
    EXPECT_EQ(movementOverFrames(), glm::vec2(0.0f)) << "releasing";
}

TEST(InputWindowTest, CursorCaptureFollowsEnableAndDisable) {
    auto window = makeWindow();
    Input input(*window);
    input.disableCursor();
    EXPECT_TRUE(input.cursorDisabled);
    EXPECT_EQ(glfwGetInputMode(window->handle(), GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    input.enableCursor();
    EXPECT_FALSE(input.cursorDisabled);
    EXPECT_EQ(glfwGetInputMode(window->handle(), GLFW_CURSOR), GLFW_CURSOR_NORMAL);
}

} // namespace
