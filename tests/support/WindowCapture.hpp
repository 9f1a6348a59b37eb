#pragma once

#include "support/ImageCompare.hpp"

struct GLFWwindow;

namespace test {

// The window's pixels as the X server shows them, once the server has handled every request made so
// far on GLFW's connection (the one the window's presentation goes through). The window must lie
// wholly on the screen.
Picture captureWindow(GLFWwindow* window);

// The window's pixels once a frame presented after `previous` was captured has reached the screen:
// the presentation may still be on its way when the frame's work is done, so this waits (up to a few
// seconds) until the window shows something other than `previous`, the same twice in a row. A frame
// that looks exactly like `previous` is returned when the time is up.
Picture captureNextFrame(GLFWwindow* window, const Picture& previous);

// A press and a release of the key with this X key symbol (e.g. XK_p), sent to the window as the X
// server would deliver them; GLFW sees them with the next events it polls.
void sendKey(GLFWwindow* window, unsigned long keySymbol);

} // namespace test
