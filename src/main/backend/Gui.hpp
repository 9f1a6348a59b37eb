#pragma once

#include <glm/vec2.hpp>

#include <cstddef>
#include <deque>
#include <optional>
#include <variant>

struct GLFWwindow;
struct ImDrawData;
struct ImGuiContext;
struct ImGuiIO;

namespace glfw {
class Window;
}

// The program's one Dear ImGui context with ImGui's GLFW platform back end: it opens and closes the
// GUI frames whose draw data the GUI pass draws. Main thread only.
//
// ImGui 1.86 reads its input as state at each frame (keys and buttons down, characters typed since the
// last frame, modifiers held), and its GLFW back end writes that state the moment GLFW reports an
// event. At a few frames a second that loses order: a key pressed and released between two frames is
// never seen down, and a character or a click is seen with the modifiers of the end of the frame, not
// with those held when it came. So keys, mouse buttons and characters wait in one queue, in the order
// they came, and each frame takes from it what it can see at once. ImGui 1.87 has such a queue of its
// own (io.AddKeyEvent, io.AddMouseButtonEvent and io.AddInputCharacter, applied in order and spread
// over frames at low frame rates), which would replace this one.
class Gui {
public:
    // Input events as GLFW reported them, waiting for a GUI frame.
    struct KeyEvent {
        int key = 0;
        int action = 0; // GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT
    };
    struct MouseButtonEvent {
        int button = 0;
        int action = 0;        // GLFW_PRESS or GLFW_RELEASE
        glm::vec2 cursor{0.0f}; // where the cursor was when the event arrived; a press is seen there
    };
    struct CharacterEvent {
        unsigned int codepoint = 0;
    };
    using InputEvent = std::variant<KeyEvent, MouseButtonEvent, CharacterEvent>;

    // Creates the context (no settings file, no log file, keyboard navigation on, dark style) and
    // attaches the GLFW back end to the window. Its callbacks call the ones installed before (the
    // input's), so both see every event; keys, buttons and characters reach the GUI at its next frame
    // (keyCallback, mouseButtonCallback, charCallback). A second Gui while one exists is a fatal
    // error: the callbacks are static and reach the one Gui.
    explicit Gui(glfw::Window& window);
    // Detaches the back end (restoring the previous callbacks) and destroys the context.
    ~Gui();

    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Starts a GUI frame: display size, time step and mouse from the window, then the events that wait.
    void newFrame();
    // Ends the frame that newFrame started and returns its draw data, valid until the next frame;
    // null when no frame was started.
    ImDrawData* render();

    // The context's input and output record; makes the context current.
    ImGuiIO& io();

    // Applies waiting events to `io` in order, as the GLFW back end would have at once: keys to the key
    // state and modifiers, buttons to the button state (and a press's cursor to the mouse position),
    // characters to the typed text. An event that would change a button, or a key that ImGui reads (its
    // key map's and the modifiers), a second time in this frame waits for the next frame, and so does
    // every event after it: such a key or button pressed and released between two frames is down in
    // one frame and up in the next, and no character or click goes before a modifier key that came
    // before it. ImGui reads a frame's characters before its keys, and none while Ctrl is down: so a
    // character waits for the next frame when a key it reads went down or a modifier changed earlier
    // in this frame, and such a press or change waits when a character was given in this frame. The
    // release of a key it reads that is no modifier need not wait for a character: held back, ImGui
    // would repeat the key in the character's frame. Repeats leave a key as it is (ImGui repeats a
    // held key by itself).
    static void applyInputEvents(std::deque<InputEvent>& pending, ImGuiIO& io);

    // Where the first press of `button` that came since the last GUI frame was made; none when none
    // came. The application polls the events once between two GUI frames: this is its frame's first
    // press, not one of an earlier frame that still waits.
    std::optional<glm::vec2> pressSinceLastFrame(int button) const;

    // Whether a click at `position` (window coordinates) is the GUI's by the context's last frame: it
    // lands on a window of that frame (on its rectangle, grown as ImGui grows it to find the window
    // under the mouse), or a popup is open, which a click anywhere closes. The frame's
    // io.WantCaptureMouse tells it only for where the cursor was at that frame, and at a few frames a
    // second the cursor may have come onto a window or left it before the click.
    static bool takesClickAt(const ImGuiContext& context, glm::vec2 position);

    // Installed in place of the back end's callbacks, which write ImGui's input state at once. Each
    // passes the event on to the callback the back end would have called (the input's) and queues it
    // for the next GUI frame.
    static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
    static void charCallback(GLFWwindow* window, unsigned int codepoint);

    ImGuiContext* context = nullptr;
    std::deque<InputEvent> pendingEvents;
    // How many of the pending events waited through the last GUI frame: those after them came since.
    std::size_t eventsFromEarlierFrames = 0;

private:
    using KeyCallback = void (*)(GLFWwindow*, int, int, int, int);
    using MouseButtonCallback = void (*)(GLFWwindow*, int, int, int);
    using CharCallback = void (*)(GLFWwindow*, unsigned int);

    KeyCallback passKeyOn = nullptr;
    MouseButtonCallback passMouseButtonOn = nullptr;
    CharCallback passCharOn = nullptr;
    bool frameStarted = false;
};
