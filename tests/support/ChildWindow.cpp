/*
 * Finds and closes, over an Xlib connection, a window that a child process of this one has mapped.
 * findChildWindow matches top-level windows whose _NET_WM_PID names a process whose parent, read
 * from /proc, is this process. sendDeleteWindow then delivers the close request a window manager
 * would send.
 */
#include "support/ChildWindow.hpp"

#include <X11/Xatom.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace test {

namespace {

pid_t parentOf(unsigned long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
    // last one: in "42 (a b) S 7 ..." the state is S and the parent is 7.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

} // namespace

::Window findChildWindow(Display* display) {
    // With only_if_exists set, no atom is created; None means no client has interned the name, so
    // no window can carry the property.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return None;
    }
    ::Window root = DefaultRootWindow(display), rootReturn = None, parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    ::Window found = None;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) {
        return None;
    }
    // Only direct children of the root are checked, and the loop stops at the first match.
    for (unsigned int i = 0; i < count && found == None; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &remaining, &data) == Success &&
            data != nullptr && items == 1) {
            // Xlib returns 32-bit format properties as an array of long, so the one item is read
            // as unsigned long.
            const unsigned long pid = *reinterpret_cast<unsigned long*>(data);
            XWindowAttributes attributes{};
            if (parentOf(pid) == getpid() && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (data != nullptr) {
            XFree(data);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

void sendDeleteWindow(Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // Xlib buffers requests; flushing sends the event now instead of at the next call that
    // flushes.
    XFlush(display);
}

} // namespace test
