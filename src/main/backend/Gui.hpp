#pragma once

#include <deque>

struct GLFWwindow;
struct ImDrawData;
struct ImGuiContext;
struct ImGuiIO;

namespace glfw {
class Window;
}

// The program's one Dear ImGui context with ImGui's GLFW platform back end: it opens and closes the
// GUI frames whose draw data the GUI pass draws. Main thread only.
class Gui {
public:
    // A key event as GLFW reported it, waiting for a GUI frame.
    struct KeyEvent {
        int key = 0;
        int action = 0; // GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT
    };

    // Creates the context (no settings file, no log file, keyboard navigation on, dark style) and
    // attaches the GLFW back end to the window. Its callbacks call the ones installed before (the
    // input's), so both see every event; keys reach the GUI at its next frame (keyCallback). A second
    // Gui while one exists is a fatal error: the callbacks are static and reach the one Gui.
    explicit Gui(glfw::Window& window);
    // Detaches the back end (restoring the previous callbacks) and destroys the context.
    ~Gui();

    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Starts a GUI frame: display size, time step and mouse from the window, and the keys that wait.
    void newFrame();
    // Ends the frame that newFrame started and returns its draw data, valid until the next frame;
    // null when no frame was started.
    ImDrawData* render();

    // The context's input and output record; makes the context current.
    ImGuiIO& io();

    // Applies waiting key events to the key state and modifiers of `io`, in order, as the GLFW back
    // end would have at once. An event that would change a key a second time in this frame waits for
    // the next frame, and so does every event after it: a key pressed and released between two frames
    // is down in one frame and up in the next. Repeats leave a key as it is (ImGui repeats a held key
    // by itself).
    static void applyKeyEvents(std::deque<KeyEvent>& pending, ImGuiIO& io);

    // Installed in place of the back end's key callback, which sets and clears ImGui's key state at
    // once, so that a key pressed and released within one frame never reached ImGui. Passes the
    // event on to the callback the back end would have called (the input's) and queues it for the
    // next GUI frame.
    static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);

    ImGuiContext* context = nullptr;
    std::deque<KeyEvent> pendingKeys;

private:
    using KeyCallback = void (*)(GLFWwindow*, int, int, int, int);

    KeyCallback passKeyOn = nullptr;
    bool frameStarted = false;
};
