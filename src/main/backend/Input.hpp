#pragma once

#include <glm/vec2.hpp>

#include <array>
#include <cstdint>
#include <span>

struct GLFWwindow;

namespace glfw {
class Window;
}

// Keyboard, mouse and focus state for the frame. GLFW's callbacks write the live arrays while
// events are polled; update() turns them into the per-frame arrays that readers use, so an edge
// (Pressed, Released) is seen for exactly one frame. There is only ever one Input: the callbacks
// are static and reach it through a process-wide pointer.
class Input {
public:
    // Bits of one key or button byte.
    enum KeyState : uint8_t {
        Released = 1, // released since the previous update
        Pressed = 2,  // pressed since the previous update
        Down = 4,     // held
    };

    static constexpr int mouseButtonCount = 8;  // GLFW mouse buttons 0 to 7
    static constexpr int keyCount = 349;        // GLFW key codes 0 to GLFW_KEY_LAST
    static constexpr int firstPolledKey = 32;   // glfwGetKey rejects the codes below

    // Installs the callbacks on the window, keeping whatever was installed before. A second
    // instance is a fatal error.
    explicit Input(glfw::Window& window);
    // Puts the previous callbacks back.
    ~Input();

    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Once per frame: polls events, then latches the time step, cursor movement, scroll and the
    // key and button edges of the frame. In a frame in which the window's size or the capture
    // changed, the cursor has not moved: GLFW re-centres a captured cursor and the window system
    // moves it into the window, and the jump it reports is no movement of the mouse.
    void update();
    // Captures the cursor (camera look) or releases it. A capture drops the frame's cursor movement,
    // which the cursor made free: it turns no camera.
    void disableCursor();
    void enableCursor();

    // The live byte after a GLFW press, release or repeat (repeats change nothing).
    static uint8_t applyAction(uint8_t state, int action);
    // Applies an event to the live byte of `code`; codes outside the array are ignored.
    static void recordAction(std::span<uint8_t> live, int code, int action);
    // Copies the live bytes into the frame's bytes, then clears the edges of the live bytes so
    // that each edge is reported once.
    static void latch(std::span<uint8_t> live, std::span<uint8_t> frame);

    static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void cursorPosCallback(GLFWwindow* window, double x, double y);
    static void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
    static void scrollCallback(GLFWwindow* window, double xOffset, double yOffset);
    static void charCallback(GLFWwindow* window, unsigned int codepoint);
    static void windowFocusCallback(GLFWwindow* window, int focused);

    glfw::Window* window = nullptr;
    double time = 0.0;
    float deltaTime = 0.0f;
    bool cursorDisabled = false;
    glm::vec2 previousCursorPosition{0.0f};
    glm::vec2 cursorPosition{0.0f};
    glm::vec2 cursorDelta{0.0f};
    glm::vec2 scroll{0.0f};
    glm::vec2 scrollAccumulator{0.0f};
    std::array<uint8_t, mouseButtonCount> mouseButtons{};
    std::array<uint8_t, mouseButtonCount> liveMouseButtons{};
    std::array<uint8_t, keyCount> keys{};
    std::array<uint8_t, keyCount> liveKeys{};
    bool resync = true;
    bool captureChanged = false; // the cursor was captured or released since the last update
    glm::ivec2 windowSize{0};    // the window's size as the last update found it before its events

private:
    // Re-reads every key, button, the cursor and the cursor mode from GLFW.
    void resynchronize();
    glm::ivec2 readWindowSize() const;

    using KeyCallback = void (*)(GLFWwindow*, int, int, int, int);
    using CursorPosCallback = void (*)(GLFWwindow*, double, double);
    using MouseButtonCallback = void (*)(GLFWwindow*, int, int, int);
    using ScrollCallback = void (*)(GLFWwindow*, double, double);
    using CharCallback = void (*)(GLFWwindow*, unsigned int);
    using WindowFocusCallback = void (*)(GLFWwindow*, int);

    KeyCallback previousKeyCallback = nullptr;
    CursorPosCallback previousCursorPosCallback = nullptr;
    MouseButtonCallback previousMouseButtonCallback = nullptr;
    ScrollCallback previousScrollCallback = nullptr;
    CharCallback previousCharCallback = nullptr;
    WindowFocusCallback previousWindowFocusCallback = nullptr;
};
