/*
 * Wraps GLFW: a one-time library start-up with an error handler, a window built from a record of
 * window hints with no client API so that Vulkan can present to it, and helpers to centre it,
 * create a Vulkan surface and read its sizes. init must run before any window is created;
 * createWindow calls it itself, so a second createWindow meets init's rejection of a second call.
 * Every GLFW error goes to errorCallback, which forwards to the handler stored by init.
 */
#include "backend/Window.hpp"

#include "backend/Logging.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <iostream>
#include <stdexcept>

namespace glfw {

namespace {

// Set only once glfwInit succeeds, so a call after a failed glfwInit tries again, while a failed
// Vulkan check still leaves GLFW marked as started.
bool initialized = false;
// Empty until init stores one; errorCallback then writes to the error stream.
ErrorHandler storedHandler;

} // namespace

void init(ErrorHandler handler) {
    if (initialized) {
        throw std::runtime_error("GLFW is already initialized");
    }
    // Stored before the callback is installed so that errors raised during glfwInit already reach
    // it.
    storedHandler = std::move(handler);
    // Installed before glfwInit so that errors of the start-up itself are reported.
    glfwSetErrorCallback(errorCallback);
    if (glfwInit() != GLFW_TRUE) {
        throw std::runtime_error("GLFW initialization failed");
    }
    initialized = true;
    if (glfwVulkanSupported() != GLFW_TRUE) {
        throw std::runtime_error("GLFW vulkan not supported");
    }
}

void errorCallback(int code, const char* description) {
    if (storedHandler) {
        storedHandler(code, description);
    } else {
        std::cerr << formatError(code, description) << '\n' << std::flush;
    }
}

std::string formatError(int code, const char* description) {
    // "{:#010x}" prints 0x and hex digits zero-padded to ten characters, e.g. code 65544 becomes
    // 0x00010008; a null description prints as empty.
    return fmt::format("GLFW error {:#010x}: {}", code, description ? description : "");
}

Window::Window(const WindowCreateInfo& createInfo, GLFWmonitor* monitor, GLFWwindow* share) {
    // Resets every hint first so that values set for an earlier window do not carry over into this
    // one.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_RESIZABLE, createInfo.resizable);
    glfwWindowHint(GLFW_VISIBLE, createInfo.visible);
    glfwWindowHint(GLFW_DECORATED, createInfo.decorated);
    glfwWindowHint(GLFW_FOCUSED, createInfo.focused);
    glfwWindowHint(GLFW_AUTO_ICONIFY, createInfo.autoIconify);
    glfwWindowHint(GLFW_FLOATING, createInfo.floating);
    glfwWindowHint(GLFW_MAXIMIZED, createInfo.maximized);
    glfwWindowHint(GLFW_CENTER_CURSOR, createInfo.centerCursor);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, createInfo.transparentFramebuffer);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, createInfo.focusOnShow);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, createInfo.scaleToMonitor);
    // SCALE_FRAMEBUFFER, MOUSE_PASSTHROUGH and POSITION_X/Y exist from GLFW 3.4 on; 3.3 rejects them.
    glfwWindowHint(GLFW_RED_BITS, createInfo.redBits);
    glfwWindowHint(GLFW_GREEN_BITS, createInfo.greenBits);
    glfwWindowHint(GLFW_BLUE_BITS, createInfo.blueBits);
    glfwWindowHint(GLFW_ALPHA_BITS, createInfo.alphaBits);
    glfwWindowHint(GLFW_DEPTH_BITS, createInfo.depthBits);
    glfwWindowHint(GLFW_STENCIL_BITS, createInfo.stencilBits);
    glfwWindowHint(GLFW_SAMPLES, createInfo.samples);
    glfwWindowHint(GLFW_REFRESH_RATE, createInfo.refreshRate);
    glfwWindowHint(GLFW_STEREO, createInfo.stereo);
    glfwWindowHint(GLFW_SRGB_CAPABLE, createInfo.srgbCapable);
    glfwWindowHint(GLFW_DOUBLEBUFFER, createInfo.doubleBuffer);
    // No client API means no OpenGL context, which glfwCreateWindowSurface requires of the window.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    // A failed creation leaves window null; createWindow checks handle() for that.
    window = glfwCreateWindow(createInfo.width, createInfo.height, createInfo.title.c_str(), monitor, share);
}

std::optional<std::pair<int, int>> centeredPosition(const std::optional<WorkArea>& workArea,
                                                    std::pair<int, int> windowSize) {
    if (!workArea) {
        return std::nullopt;
    }
    // E.g. a work area at (0, 0) of 1920x1080 and an 801x600 window: 0 + 960 - 400 = 560 and 0 +
    // 540 - 300 = 240.
    return std::make_pair(workArea->x + workArea->width / 2 - windowSize.first / 2,
                          workArea->y + workArea->height / 2 - windowSize.second / 2);
}

Window::~Window() {
    if (window != nullptr) {
        glfwDestroyWindow(window);
        window = nullptr;
    }
}

void Window::centerOnMonitor() {
    // Only a full-screen window has a monitor; a windowed one gets null here and falls back to the
    // primary monitor.
    GLFWmonitor* monitor = glfwGetWindowMonitor(window);
    if (monitor == nullptr) {
        monitor = glfwGetPrimaryMonitor();
    }
    std::optional<WorkArea> workArea;
    if (monitor != nullptr) {
        workArea.emplace();
        glfwGetMonitorWorkarea(monitor, &workArea->x, &workArea->y, &workArea->width, &workArea->height);
    }
    int windowWidth = 0, windowHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    if (const auto position = centeredPosition(workArea, {windowWidth, windowHeight})) {
        glfwSetWindowPos(window, position->first, position->second);
    }
}

vk::UniqueSurfaceKHR Window::createSurface(vk::Instance instance) const {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // The C result is cast to the C++ enum so that resultCheck raises an error for any failure
    // code.
    const auto result = static_cast<vk::Result>(glfwCreateWindowSurface(instance, window, nullptr, &surface));
    vk::resultCheck(result, "glfwCreateWindowSurface");
    // The deleter destroys the surface through the instance and the default dispatcher, so the
    // instance must outlive the returned handle.
    return vk::UniqueSurfaceKHR(surface, vk::ObjectDestroy<vk::Instance, VULKAN_HPP_DEFAULT_DISPATCHER_TYPE>(
                                             instance, nullptr, VULKAN_HPP_DEFAULT_DISPATCHER));
}

std::pair<int, int> Window::getFramebufferSize() const {
    int width = 0, height = 0;
    // In pixels, which can differ from the window size in screen coordinates on a scaled display.
    glfwGetFramebufferSize(window, &width, &height);
    return {width, height};
}

bool Window::shouldClose() const {
    return glfwWindowShouldClose(window) == GLFW_TRUE;
}

} // namespace glfw

std::unique_ptr<glfw::Window> createWindow(const glfw::WindowCreateInfo& createInfo) {
    glfw::init([](int code, const char* description) {
        logging::error(glfw::formatError(code, description));
    });
    auto window = std::make_unique<glfw::Window>(createInfo);
    if (window->handle() == nullptr) {
        const char* description = nullptr;
        // Reads the description of the latest GLFW error, the one the failed creation left.
        glfwGetError(&description);
        logging::fatal(fmt::format("Failed to create window: {}", description ? description : "unknown error"),
                       logging::StackTrace());
    }
    return window;
}
