// The window layer on a real X display (Xvfb in CI).
#include "backend/Window.hpp"
#include "support/LogCapture.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// From glfw3native.h, which would also need the XRandR headers.
extern "C" Display* glfwGetX11Display();
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// GLFW starts once per process; every test of this file shares that start.
std::unique_ptr<glfw::Window> makeWindow(int width, int height, const std::string& title) {
    static bool started = false;
    glfw::WindowCreateInfo createInfo;
    createInfo.width = width;
    createInfo.height = height;
    createInfo.title = title;
    if (!started) {
        started = true;
        return createWindow(createInfo);
    }
    return std::make_unique<glfw::Window>(createInfo);
}

std::string x11Title(GLFWwindow* window) {
    char* name = nullptr;
    XFetchName(glfwGetX11Display(), glfwGetX11Window(window), &name);
    std::string title = name ? name : "";
    if (name) {
        XFree(name);
    }
    return title;
}

TEST(WindowWindowTest, CreatedHiddenWithSizeTitleAndNoClientApi) {
    auto window = makeWindow(320, 200, "Velmora");
    ASSERT_NE(window->handle(), nullptr);
    EXPECT_EQ(glfwGetWindowAttrib(window->handle(), GLFW_VISIBLE), GLFW_FALSE);
    EXPECT_EQ(glfwGetWindowAttrib(window->handle(), GLFW_CLIENT_API), GLFW_NO_API);
    EXPECT_EQ(window->getFramebufferSize(), std::make_pair(320, 200));
    EXPECT_EQ(x11Title(window->handle()), "Velmora");
    EXPECT_FALSE(window->shouldClose());
    glfwSetWindowShouldClose(window->handle(), GLFW_TRUE);
    EXPECT_TRUE(window->shouldClose());
}

TEST(WindowWindowTest, CentresOnPrimaryWorkAreaWithoutClamping) {
    int x = 0, y = 0, w = 0, h = 0;
    makeWindow(16, 16, "probe"); // makes sure GLFW is started
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &x, &y, &w, &h);
    ASSERT_GT(w, 0);
    struct Case {
        int width, height;
    };
    // One window that fits and one wider and taller than the work area (negative offsets stay).
    for (const Case c : {Case{w / 2 + 1, h / 3}, Case{w + 201, h + 101}}) {
        auto window = makeWindow(c.width, c.height, "centred");
        glfwShowWindow(window->handle());
        window->centerOnMonitor();
        glfwPollEvents();
        int px = 0, py = 0, ww = 0, wh = 0;
        glfwGetWindowSize(window->handle(), &ww, &wh);
        glfwGetWindowPos(window->handle(), &px, &py);
        EXPECT_EQ(px, x + w / 2 - ww / 2) << c.width;
        EXPECT_EQ(py, y + h / 2 - wh / 2) << c.height;
    }
}

TEST(WindowWindowTest, GlfwErrorsAreLoggedAndSecondInitThrows) {
    makeWindow(16, 16, "probe");
    test::LogCapture capture;
    glfwWindowHint(0x0002200D, 1); // a GLFW 3.4 hint that 3.3 rejects
    EXPECT_TRUE(capture.text().starts_with("[ERR src/main/backend/Window.cpp:")) << capture.text();
    EXPECT_NE(capture.text().find(":<anonymous>]: GLFW error 0x00010003: "), std::string::npos) << capture.text();

    try {
        glfw::init({});
        FAIL() << "second init returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "GLFW is already initialized");
    }
}

TEST(WindowTest, ErrorTextHasEightHexDigits) {
    EXPECT_EQ(glfw::formatError(65544, "desc"), "GLFW error 0x00010008: desc");
}

} // namespace
