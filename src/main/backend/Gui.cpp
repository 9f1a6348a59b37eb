#include "backend/Gui.hpp"

#include "backend/Logging.hpp"
#include "backend/Window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <type_traits>

namespace {

// The one Gui, reached by the static callbacks; null when there is none.
Gui* instance = nullptr;

// Whether a press or release changes states[code]: codes outside the array, repeats and presses of
// what is down change nothing.
template <std::size_t count>
bool changes(const bool (&states)[count], int code, int action) {
    if (code < 0 || static_cast<std::size_t>(code) >= count || (action != GLFW_PRESS && action != GLFW_RELEASE)) {
        return false;
    }
    return states[code] != (action == GLFW_PRESS);
}

bool isModifier(int key) {
    constexpr int modifiers[] = {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL, GLFW_KEY_LEFT_SHIFT,
                                 GLFW_KEY_RIGHT_SHIFT,  GLFW_KEY_LEFT_ALT,      GLFW_KEY_RIGHT_ALT,
                                 GLFW_KEY_LEFT_SUPER,   GLFW_KEY_RIGHT_SUPER};
    return std::ranges::find(modifiers, key) != std::end(modifiers);
}

// Whether ImGui 1.86 reads the key's state: the keys of its key map (navigation, editing, and the
// letters of its shortcuts) and the modifiers. The others (digits, most letters) only bring characters,
// which keep their own order in the queue: they need not wait for the next frame to change again, and
// a number typed between two frames reaches the frame whole.
bool readByImGui(const ImGuiIO& io, int key) {
    return isModifier(key) || std::ranges::find(io.KeyMap, key) != std::end(io.KeyMap);
}

} // namespace

Gui::Gui(glfw::Window& window) {
    if (instance != nullptr) {
        logging::fatal("Only one instance of Gui can be created", logging::StackTrace());
    }
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    GLFWwindow* handle = window.handle();
    this->window = handle;
    // The back end chains to the callbacks installed now (the input's) and puts them back at its
    // shutdown. Its key, button and character callbacks give way to ours, which pass the events on to
    // the same ones. It installs no cursor or window position callback (it reads the cursor at each
    // frame): ours pass the events on to those installed before and are taken back here.
    passKeyOn = glfwSetKeyCallback(handle, nullptr);
    glfwSetKeyCallback(handle, passKeyOn);
    passMouseButtonOn = glfwSetMouseButtonCallback(handle, nullptr);
    glfwSetMouseButtonCallback(handle, passMouseButtonOn);
    passCharOn = glfwSetCharCallback(handle, nullptr);
    glfwSetCharCallback(handle, passCharOn);
    ImGui_ImplGlfw_InitForVulkan(handle, true);
    glfwSetKeyCallback(handle, keyCallback);
    glfwSetMouseButtonCallback(handle, mouseButtonCallback);
    glfwSetCharCallback(handle, charCallback);
    passCursorPosOn = glfwSetCursorPosCallback(handle, cursorPosCallback);
    passWindowPosOn = glfwSetWindowPosCallback(handle, windowPosCallback);
    readCursor();
    instance = this;
    ImGui::StyleColorsDark();
}

Gui::~Gui() {
    if (instance == this) {
        instance = nullptr;
    }
    if (context != nullptr) {
        glfwSetCursorPosCallback(window, passCursorPosOn);
        glfwSetWindowPosCallback(window, passWindowPosOn);
        ImGui::SetCurrentContext(context);
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(context);
    }
}

void Gui::newFrame() {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // The back end sets the buttons from GLFW's state now; the queue's state is the one to keep.
    const auto buttons = std::to_array(io.MouseDown);
    ImGui_ImplGlfw_NewFrame();
    std::ranges::copy(buttons, io.MouseDown);
    applyInputEvents(pendingEvents, io);
    ImGui::NewFrame();
    frameStarted = true;
    // GLFW moves the cursor without an event when it captures or releases it, and a captured cursor's
    // events give no place in the window: from a change of the mode on, the cursor is where GLFW has it.
    if (glfwGetInputMode(window, GLFW_CURSOR) != cursorMode) {
        readCursor();
    }
}

void Gui::readCursor() {
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    cursor = glm::vec2(static_cast<float>(x), static_cast<float>(y));
    cursorMode = glfwGetInputMode(window, GLFW_CURSOR);
}

ImDrawData* Gui::render() {
    if (!frameStarted) {
        return nullptr;
    }
    frameStarted = false;
    ImGui::SetCurrentContext(context);
    ImGui::Render();
    return ImGui::GetDrawData();
}

ImGuiIO& Gui::io() {
    ImGui::SetCurrentContext(context);
    return ImGui::GetIO();
}

bool Gui::takesTyping() const {
    // Set by the text field that was active in the last frame; io.WantTextInput, made from it at the
    // next frame's start, is a frame behind.
    return context->WantTextInputNextFrame == 1;
}

void Gui::applyInputEvents(std::deque<InputEvent>& pending, ImGuiIO& io) {
    std::bitset<std::extent_v<decltype(ImGuiIO::KeysDown)>> keysChanged;
    std::bitset<std::extent_v<decltype(ImGuiIO::MouseDown)>> buttonsChanged;
    bool readKeyChanged = false; // a key that ImGui reads went down, or a modifier changed, in this frame
    bool textGiven = false;      // a character was given in this frame
    while (!pending.empty()) {
        const InputEvent& event = pending.front();
        if (const auto* key = std::get_if<KeyEvent>(&event)) {
            if (changes(io.KeysDown, key->key, key->action)) {
                // A second change waits. So does a press, or a modifier's change, after a character
                // of this frame: ImGui would read the character with the key's new state (it drops
                // characters while Ctrl is down). The release of another key does nothing to text, and
                // held back it would leave the key down a frame longer for ImGui to repeat: at a few
                // frames a second, a Backspace let go after a digit would delete the digit.
                const bool read = readByImGui(io, key->key);
                const bool orderedWithText = read && (key->action == GLFW_PRESS || isModifier(key->key));
                if ((read && keysChanged[key->key]) || (orderedWithText && textGiven)) {
                    break;
                }
                io.KeysDown[key->key] = key->action == GLFW_PRESS;
                keysChanged.set(key->key);
                readKeyChanged = readKeyChanged || orderedWithText;
            }
        } else if (const auto* button = std::get_if<MouseButtonEvent>(&event)) {
            if (changes(io.MouseDown, button->button, button->action)) {
                // A press lands where it was made, not where the cursor is by this frame, and a release
                // where it was made: a click on a header opens it when the button goes up over it.
                // ImGui sees a frame's buttons at one place: a change elsewhere waits for the next frame.
                const ImVec2 at(button->cursor.x, button->cursor.y);
                const bool elsewhere = buttonsChanged.any() && (at.x != io.MousePos.x || at.y != io.MousePos.y);
                if (buttonsChanged[button->button] || elsewhere) {
                    break;
                }
                io.MouseDown[button->button] = button->action == GLFW_PRESS;
                io.MousePos = at;
                buttonsChanged.set(button->button);
            }
        } else {
            // After a press of a key that ImGui reads or a modifier's change: in one frame it would
            // read the character first.
            if (readKeyChanged) {
                break;
            }
            io.AddInputCharacter(std::get<CharacterEvent>(event).codepoint);
            textGiven = true;
        }
        pending.pop_front();
    }
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void Gui::keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods) {
    if (instance == nullptr) {
        return;
    }
    if (instance->passKeyOn != nullptr) {
        instance->passKeyOn(window, key, scancode, action, mods);
    }
    instance->pendingEvents.push_back(KeyEvent{key, action});
}

void Gui::mouseButtonCallback(GLFWwindow* window, int button, int action, int mods) {
    if (instance == nullptr) {
        return;
    }
    if (instance->passMouseButtonOn != nullptr) {
        instance->passMouseButtonOn(window, button, action, mods);
    }
    // GLFW reports no place with a button: the cursor events before it tell where it was. Asking GLFW
    // now would tell where the cursor is by this poll, which may be far from where the button went.
    instance->pendingEvents.push_back(MouseButtonEvent{button, action, instance->cursor});
}

void Gui::charCallback(GLFWwindow* window, unsigned int codepoint) {
    if (instance == nullptr) {
        return;
    }
    if (instance->passCharOn != nullptr) {
        instance->passCharOn(window, codepoint);
    }
    instance->pendingEvents.push_back(CharacterEvent{codepoint});
}

void Gui::cursorPosCallback(GLFWwindow* window, double x, double y) {
    if (instance == nullptr) {
        return;
    }
    if (instance->passCursorPosOn != nullptr) {
        instance->passCursorPosOn(window, x, y);
    }
    instance->cursor = glm::vec2(static_cast<float>(x), static_cast<float>(y));
}

void Gui::windowPosCallback(GLFWwindow* window, int x, int y) {
    if (instance == nullptr) {
        return;
    }
    if (instance->passWindowPosOn != nullptr) {
        instance->passWindowPosOn(window, x, y);
    }
    instance->readCursor();
}
