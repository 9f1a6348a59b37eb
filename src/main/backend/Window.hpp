#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct GLFWwindow;
struct GLFWmonitor;

namespace glfw {

// GLFW 3.4's GLFW_ANY_POSITION; 3.3 has no position hints, so the value only marks "unset".
inline constexpr int32_t anyPosition = INT32_MIN;

// Window size and title, then one field per window hint in the order they are applied. Defaults
// are GLFW's own, except that the window starts hidden.
struct WindowCreateInfo {
    int32_t width = 0;
    int32_t height = 0;
    std::string title;
    bool resizable = true;
    bool visible = false;
    bool decorated = true;
    bool focused = true;
    bool autoIconify = true;
    bool floating = false;
    bool maximized = false;
    bool centerCursor = true;
    bool transparentFramebuffer = false;
    bool focusOnShow = true;
    bool scaleToMonitor = false;
    bool scaleFramebuffer = true;  // GLFW 3.4 only: kept, not passed
    bool mousePassthrough = false; // GLFW 3.4 only: kept, not passed
    int32_t positionX = anyPosition; // GLFW 3.4 only: kept, not passed
    int32_t positionY = anyPosition; // GLFW 3.4 only: kept, not passed
    int32_t redBits = 8;
    int32_t greenBits = 8;
    int32_t blueBits = 8;
    int32_t alphaBits = 8;
    int32_t depthBits = 24;
    int32_t stencilBits = 8;
    int32_t samples = 0;
    int32_t refreshRate = -1; // GLFW_DONT_CARE
    bool stereo = false;
    bool srgbCapable = false;
    bool doubleBuffer = true;
};

using ErrorHandler = std::function<void(int, const char*)>;

// One-time start-up of GLFW; GLFW is never terminated. Throws std::runtime_error on a second call,
// when glfwInit fails and when Vulkan is not supported.
void init(ErrorHandler handler);

// The callback GLFW calls for every error: forwards to the stored handler, or writes the error to
// the error stream when there is none.
void errorCallback(int code, const char* description);

// "GLFW error 0x00010008: description"
std::string formatError(int code, const char* description);

// A monitor's work area in screen coordinates.
struct WorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a window of `windowSize` sits centred in the work area: each half truncated toward zero, a
// window larger than the area not clamped into it. Nothing without a work area (no monitor).
std::optional<std::pair<int, int>> centeredPosition(const std::optional<WorkArea>& workArea,
                                                    std::pair<int, int> windowSize);

class Window {
public:
    explicit Window(const WindowCreateInfo& createInfo, GLFWmonitor* monitor = nullptr,
                    GLFWwindow* share = nullptr);
    ~Window();

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    GLFWwindow* handle() const { return window; }

    // Centres the window in the work area of its full-screen monitor, else of the primary one;
    // without any monitor the window stays where it is.
    void centerOnMonitor();
    vk::UniqueSurfaceKHR createSurface(vk::Instance instance) const;
    std::pair<int, int> getFramebufferSize() const;
    bool shouldClose() const;

private:
    GLFWwindow* window = nullptr;
};

} // namespace glfw

// Starts GLFW with a handler that logs every GLFW error, then creates the window (no monitor, no
// shared window). A window GLFW fails to create is a fatal error.
std::unique_ptr<glfw::Window> createWindow(const glfw::WindowCreateInfo& createInfo);
