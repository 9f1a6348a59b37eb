#pragma once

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
    // Creates the context (no settings file, no log file, keyboard navigation on, dark style) and
    // attaches the GLFW back end to the window. Its callbacks call the ones installed before (the
    // input's), so both see every event.
    explicit Gui(glfw::Window& window);
    // Detaches the back end (restoring the previous callbacks) and destroys the context.
    ~Gui();

    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Starts a GUI frame: display size, time step and mouse from the window.
    void newFrame();
    // Ends the frame that newFrame started and returns its draw data, valid until the next frame;
    // null when no frame was started.
    ImDrawData* render();

    // The context's input and output record; makes the context current.
    ImGuiIO& io();

    ImGuiContext* context = nullptr;

private:
    bool frameStarted = false;
};
