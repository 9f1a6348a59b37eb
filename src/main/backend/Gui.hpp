#pragma once

#include <glm/vec2.hpp>

#include <deque>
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
// with those held when it came, and a click where the cursor is by then, not where it was made. So
// keys, mouse buttons and characters wait in one queue, in the order they came, each button event with
// the place the cursor events before it left the cursor at, and each frame takes from the queue what
// it can see at once. ImGui 1.87 has such a queue of its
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
        glm::vec2 cursor{0.0f}; // where the button went down or up; ImGui sees the event there
    };
    struct CharacterEvent {
        unsigned int codepoint = 0;
    };
    using InputEvent = std::variant<KeyEvent, MouseButtonEvent, CharacterEvent>;

    // Creates the context (no settings file, no log file, keyboard navigation on, dark style) and
    // attaches the GLFW back end to the window. Its callbacks call the ones installed before (the
    // input's), so both see every event; keys, buttons and characters reach the GUI at its next frame
    // (keyCallback, mouseButtonCallback, charCallback), and the cursor's movements give each button
    // event its place (cursorPosCallback). A second Gui while one exists is a fatal error: the
    // callbacks are static and reach the one Gui.
    explicit Gui(glfw::Window& window);
    // Detaches the back end (restoring the previous callbacks) and destroys the context.
    ~Gui();

    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Starts a GUI frame: display size, time step and mouse from the window, then the events that wait.
    // After it, io().MouseClicked and io().WantCaptureMouse tell whether a click of this frame is the
    // GUI's, as ImGui decides it: where the button went down, with the buttons held then.
    void newFrame();
    // Ends the frame that newFrame started and returns its draw data, valid until the next frame;
    // null when no frame was started.
    ImDrawData* render();

    // The context's input and output record; makes the context current.
    ImGuiIO& io();

    // Whether a text field of the last GUI frame takes typing: the keys that type are then the field's.
    bool takesTyping() const;

    // Applies waiting events to `io` in order, as the GLFW back end would have at once: keys to the key
    // state and modifiers, buttons to the button state (and the mouse position to where the button
    // went down or up), characters to the typed text. An event that would change a button, or a key
    // that ImGui reads (its key map's and the modifiers), a second time in this frame waits for the
    // next frame, and so does every event after it: such a key or button pressed and released between
    // two frames is down in one frame and up in the next, and no character or click goes before a
    // modifier key that came before it. So does a button's change at another place than the frame's
    // earlier ones: ImGui sees a frame's buttons at one mouse position. ImGui reads a frame's characters before its keys, and none
    // while Ctrl is down: so a character waits for the next frame when a key it reads went down or a
    // modifier changed earlier in this frame, and such a press or change waits when a character was
    // given in this frame. The release of a key it reads that is no modifier need not wait for a
    // character: held back, ImGui would repeat the key in the character's frame. Repeats leave a key
    // as it is (ImGui repeats a held key by itself).
    static void applyInputEvents(std::deque<InputEvent>& pending, ImGuiIO& io);

    // Installed in place of the back end's callbacks, which write ImGui's input state at once. Each
    // passes the event on to the callback the back end would have called (the input's) and queues it
    // for the next GUI frame.
    static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
    static void charCallback(GLFWwindow* window, unsigned int codepoint);
    // Passes the movement on (to the input's callback) and keeps where it put the cursor.
    static void cursorPosCallback(GLFWwindow* window, double x, double y);
    // A window moved under the cursor leaves it elsewhere in the window, with no cursor event.
    static void windowPosCallback(GLFWwindow* window, int x, int y);

    ImGuiContext* context = nullptr;
    std::deque<InputEvent> pendingEvents;

private:
    using KeyCallback = void (*)(GLFWwindow*, int, int, int, int);
    using MouseButtonCallback = void (*)(GLFWwindow*, int, int, int);
    using CharCallback = void (*)(GLFWwindow*, unsigned int);
    using CursorPosCallback = void (*)(GLFWwindow*, double, double);
    using WindowPosCallback = void (*)(GLFWwindow*, int, int);

    // Reads where the cursor is now, in the window, and the cursor mode that holds it.
    void readCursor();

    GLFWwindow* window = nullptr;
    KeyCallback passKeyOn = nullptr;
    MouseButtonCallback passMouseButtonOn = nullptr;
    CharCallback passCharOn = nullptr;
    CursorPosCallback passCursorPosOn = nullptr;
    WindowPosCallback passWindowPosOn = nullptr;
    // Where the events polled so far put the cursor, and the cursor mode then.
    glm::vec2 cursor{0.0f};
    int cursorMode = 0;
    bool frameStarted = false;
};
