#pragma once

#include <X11/Xlib.h>

namespace test {

// A viewable top-level window whose process is a child of this one; None when there is none yet.
::Window findChildWindow(Display* display);

// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
void sendDeleteWindow(Display* display, ::Window window);

} // namespace test
