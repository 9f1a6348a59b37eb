/*
 * Reads a GLFW window's pixels and sends it key events over GLFW's own X11 connection.
 * captureWindow flushes that connection, fetches the window as a ZPixmap image and turns each
 * pixel into 8-bit RGB using the image's channel masks. captureNextFrame polls captureWindow until
 * the picture settles on something new, and sendKey posts a synthetic press and release.
 */
#include "support/WindowCapture.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

// GLFW's X11 access (glfw3native.h would also pull in the XRandR headers, which are not needed here).
extern "C" {
Display* glfwGetX11Display(void);
::Window glfwGetX11Window(GLFWwindow* window);
}

namespace test {

namespace {

// The bits of `value` under `mask`, scaled to 0 .. 255.
uint8_t channel(unsigned long value, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    // Finds the mask's lowest set bit, then scales the field to 0..255: for mask 0xF800 (shift 11,
    // largest 31) a field of 31 gives 255 and 16 gives 16 * 255 / 31 = 131.
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const unsigned long largest = mask >> shift;
    return uint8_t(((value & mask) >> shift) * 255 / largest);
}

} // namespace

Picture captureWindow(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window handle = glfwGetX11Window(window);
    // XSync blocks until the server has processed every request sent so far, so the image includes
    // presentations already submitted.
    XSync(display, False);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, handle, &attributes) == 0) {
        throw std::runtime_error("the window has no attributes");
    }
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    const std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(display, handle, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap),
        destroy);
    if (!image) {
        throw std::runtime_error("the window's pixels cannot be read: is it wholly on the screen?");
    }
    Picture picture(uint32_t(attributes.width), uint32_t(attributes.height));
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const unsigned long value = XGetPixel(image.get(), int(x), int(y));
            uint8_t* out = picture.pixel(x, y);
            out[0] = channel(value, image->red_mask);
            out[1] = channel(value, image->green_mask);
            out[2] = channel(value, image->blue_mask);
        }
    }
    return picture;
}

Picture captureNextFrame(GLFWwindow* window, const Picture& previous) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    Picture last = captureWindow(window);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Picture now = captureWindow(window);
        // A capture is accepted only when two grabs 20 ms apart match and differ from previous, so
        // a window caught mid-update is not returned.
        if (now.rgb == last.rgb && now.rgb != previous.rgb) {
            return now;
        }
        last = std::move(now);
    }
    // On timeout the latest capture comes back even if it still equals previous.
    return last;
}

void sendKey(GLFWwindow* window, unsigned long keySymbol) {
    Display* display = glfwGetX11Display();
    const ::Window handle = glfwGetX11Window(window);
    XEvent event{};
    event.xkey.display = display;
    event.xkey.window = handle;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.subwindow = None;
    // GLFW drops a key press whose time is not later than the last one it saw.
    static Time time = 1;
    // The counter is static, so timestamps keep rising across every call and every window.
    event.xkey.time = ++time;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, KeySym(keySymbol));
    for (const int type : {KeyPress, KeyRelease}) {
        event.xkey.type = type;
        XSendEvent(display, handle, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(display, False);
}

} // namespace test
