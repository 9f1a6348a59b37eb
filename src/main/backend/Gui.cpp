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
#include <ranges>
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

// Whether ImGui 1.86 reads the key's state: the keys of its key map (navigation, editing, and the
// letters of its shortcuts) and the modifiers. The others (digits, most letters) only bring characters,
// which keep their own order in the queue: they need not wait for the next frame to change again, and
// a number typed between two frames reaches the frame whole.
bool isModifier(int key) {
    constexpr int modifiers[] = {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL, GLFW_KEY_LEFT_SHIFT,
                                 GLFW_KEY_RIGHT_SHIFT,  GLFW_KEY_LEFT_ALT,      GLFW_KEY_RIGHT_ALT,
                                 GLFW_KEY_LEFT_SUPER,   GLFW_KEY_RIGHT_SUPER};
    return std::ranges::find(modifiers, key) != std::end(modifiers);
}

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
    // The back end chains to the callbacks installed now (the input's) and puts them back at its
    // shutdown. Its key, button and character callbacks give way to ours, which pass the events on to
    // the same ones.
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
    instance = this;
    ImGui::StyleColorsDark();
}

Gui::~Gui() {
    if (instance == this) {
        instance = nullptr;
    }
    if (context != nullptr) {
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
    eventsFromEarlierFrames = pendingEvents.size();
    ImGui::NewFrame();
    frameStarted = true;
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
                if (buttonsChanged[button->button]) {
                    break;
                }
                io.MouseDown[button->button] = button->action == GLFW_PRESS;
                buttonsChanged.set(button->button);
            }
            // A press lands where it was made, not where the cursor is by this frame. A release is seen
            // where the back end finds the cursor: only a press needs its place, to land on what it
            // was made on.
            if (button->action == GLFW_PRESS) {
                io.MousePos = ImVec2(button->cursor.x, button->cursor.y);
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

std::optional<glm::vec2> Gui::pressSinceLastFrame(int button) const {
    for (const InputEvent& event : pendingEvents | std::views::drop(eventsFromEarlierFrames)) {
        const auto* press = std::get_if<MouseButtonEvent>(&event);
        if (press != nullptr && press->button == button && press->action == GLFW_PRESS) {
            return press->cursor;
        }
    }
    return std::nullopt;
}

bool Gui::takesClickAt(const ImGuiContext& context, glm::vec2 position) {
    if (!context.OpenPopupStack.empty()) {
        return true;
    }
    // As ImGui finds the window under the mouse: the windows of the frame that take the mouse, each
    // clipped to the display, and grown for grabbing an edge when it can be resized from there.
    const ImVec2 at(position.x, position.y);
    return std::ranges::any_of(context.Windows, [&](const ImGuiWindow* window) {
        if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_NoMouseInputs) != 0) {
            return false;
        }
        constexpr ImGuiWindowFlags fixedEdges =
            ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize;
        const bool edgesResize = context.IO.ConfigWindowsResizeFromEdges && (window->Flags & fixedEdges) == 0;
        ImRect rect = window->OuterRectClipped;
        rect.Expand(edgesResize ? context.WindowsHoverPadding : context.Style.TouchExtraPadding);
        return rect.Contains(at);
    });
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
    // GLFW reports no position with a button. This is where the cursor is as the event is handled, in
    // the poll that brought it: a press that waits a frame lands there, not where the cursor has gone.
    // A position kept from the cursor callback would be stale after GLFW moves the cursor itself,
    // which it does without a callback when a captured cursor is released.
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    instance->pendingEvents.push_back(
        MouseButtonEvent{button, action, glm::vec2(static_cast<float>(x), static_cast<float>(y))});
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
