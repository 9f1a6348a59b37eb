#include "backend/Input.hpp"

#include "backend/Logging.hpp"
#include "backend/Window.hpp"

#include <GLFW/glfw3.h>

namespace {

// The one Input, reached by GLFW's static callbacks; null when there is none.
Input* instance = nullptr;

} // namespace

Input::Input(glfw::Window& window) : window(&window) {
    if (instance != nullptr) {
        logging::fatal("Only one instance of Input can be created", logging::StackTrace());
    }
    instance = this;
    GLFWwindow* handle = window.handle();
    previousKeyCallback = glfwSetKeyCallback(handle, keyCallback);
    previousCursorPosCallback = glfwSetCursorPosCallback(handle, cursorPosCallback);
    previousMouseButtonCallback = glfwSetMouseButtonCallback(handle, mouseButtonCallback);
    previousScrollCallback = glfwSetScrollCallback(handle, scrollCallback);
    previousCharCallback = glfwSetCharCallback(handle, charCallback);
    previousWindowFocusCallback = glfwSetWindowFocusCallback(handle, windowFocusCallback);
}

Input::~Input() {
    GLFWwindow* handle = window->handle();
    glfwSetKeyCallback(handle, previousKeyCallback);
    glfwSetCursorPosCallback(handle, previousCursorPosCallback);
    glfwSetMouseButtonCallback(handle, previousMouseButtonCallback);
    glfwSetScrollCallback(handle, previousScrollCallback);
    glfwSetCharCallback(handle, previousCharCallback);
    glfwSetWindowFocusCallback(handle, previousWindowFocusCallback);
    instance = nullptr;
}

void Input::update() {
    // The size is read before the events and after them. A change that the first read shows has its
    // events (the cursor's jump) in this poll; one that only the second shows may have them in the
    // next poll, whose first read then differs from this one's again.
    const glm::ivec2 sizeBefore = readWindowSize();
    glfwPollEvents();
    const bool cursorJumped = captureChanged || sizeBefore != windowSize || readWindowSize() != sizeBefore;
    windowSize = sizeBefore;
    captureChanged = false;
    if (resync) {
        resync = false;
        resynchronize();
    }

    const double now = glfwGetTime();
    deltaTime = static_cast<float>(now - time);
    time = now;

    cursorDelta = cursorJumped ? glm::vec2(0.0f) : cursorPosition - previousCursorPosition;
    previousCursorPosition = cursorPosition;

    scroll = scrollAccumulator;
    scrollAccumulator = glm::vec2(0.0f);

    latch(liveKeys, keys);
    latch(liveMouseButtons, mouseButtons);
}

void Input::resynchronize() {
    GLFWwindow* handle = window->handle();
    // Events missed while unfocused (a release in another window) would leave keys stuck, so every
    // held key and button counts as freshly pressed and everything else as up.
    constexpr uint8_t heldState = Pressed | Down;
    for (int key = firstPolledKey; key < keyCount; ++key) {
        liveKeys[key] = glfwGetKey(handle, key) == GLFW_PRESS ? heldState : 0;
    }
    for (int button = 0; button < mouseButtonCount; ++button) {
        liveMouseButtons[button] = glfwGetMouseButton(handle, button) == GLFW_PRESS ? heldState : 0;
    }
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(handle, &x, &y);
    cursorPosition = glm::vec2(static_cast<float>(x), static_cast<float>(y));
    previousCursorPosition = cursorPosition;
    cursorDisabled = glfwGetInputMode(handle, GLFW_CURSOR) == GLFW_CURSOR_DISABLED;
    time = glfwGetTime();
}

glm::ivec2 Input::readWindowSize() const {
    glm::ivec2 size(0);
    glfwGetWindowSize(window->handle(), &size.x, &size.y);
    return size;
}

void Input::disableCursor() {
    glfwSetInputMode(window->handle(), GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    cursorDisabled = true;
    captureChanged = true;
    // This frame's movement was the free cursor's, on its way to the click that captures it.
    cursorDelta = glm::vec2(0.0f);
}

void Input::enableCursor() {
    glfwSetInputMode(window->handle(), GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    cursorDisabled = false;
    captureChanged = true;
}

uint8_t Input::applyAction(uint8_t state, int action) {
    switch (action) {
    case GLFW_PRESS:
        return static_cast<uint8_t>(state | Pressed | Down);
    case GLFW_RELEASE:
        return static_cast<uint8_t>((state & ~Down) | Released);
    default:
        return state;
    }
}

void Input::recordAction(std::span<uint8_t> live, int code, int action) {
    if (code < 0 || static_cast<size_t>(code) >= live.size()) {
        return;
    }
    live[code] = applyAction(live[code], action);
}

void Input::latch(std::span<uint8_t> live, std::span<uint8_t> frame) {
    for (size_t i = 0; i < live.size() && i < frame.size(); ++i) {
        frame[i] = live[i];
        live[i] = static_cast<uint8_t>(live[i] & ~(Released | Pressed));
    }
}

// The callbacks may still be installed when no Input exists (the GUI back end restores them at its
// shutdown, after Input is gone), so each one checks for the instance first.

void Input::keyCallback(GLFWwindow*, int key, int, int action, int) {
    if (instance != nullptr) {
        recordAction(instance->liveKeys, key, action);
    }
}

void Input::cursorPosCallback(GLFWwindow*, double x, double y) {
    if (instance != nullptr) {
        instance->cursorPosition = glm::vec2(static_cast<float>(x), static_cast<float>(y));
    }
}

void Input::mouseButtonCallback(GLFWwindow*, int button, int action, int) {
    if (instance != nullptr) {
        recordAction(instance->liveMouseButtons, button, action);
    }
}

void Input::scrollCallback(GLFWwindow*, double xOffset, double yOffset) {
    if (instance != nullptr) {
        instance->scrollAccumulator += glm::vec2(static_cast<float>(xOffset), static_cast<float>(yOffset));
    }
}

void Input::charCallback(GLFWwindow*, unsigned int) {}

void Input::windowFocusCallback(GLFWwindow*, int) {
    if (instance != nullptr) {
        // Whatever happened while another window had the focus was not seen here.
        instance->resync = true;
    }
}
