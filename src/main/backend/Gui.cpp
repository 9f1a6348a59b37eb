#include "backend/Gui.hpp"

#include "backend/Logging.hpp"
#include "backend/Window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include <bitset>
#include <cstddef>
#include <type_traits>

namespace {

// The one Gui, reached by the static callbacks; null when there is none.
Gui* instance = nullptr;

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
    // shutdown. Its key callback gives way to ours, which passes keys on to the same one.
    passKeyOn = glfwSetKeyCallback(handle, nullptr);
    glfwSetKeyCallback(handle, passKeyOn);
    ImGui_ImplGlfw_InitForVulkan(handle, true);
    glfwSetKeyCallback(handle, keyCallback);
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
    ImGui_ImplGlfw_NewFrame();
    applyKeyEvents(pendingKeys, ImGui::GetIO());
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

void Gui::applyKeyEvents(std::deque<KeyEvent>& pending, ImGuiIO& io) {
    constexpr std::size_t keyCount = std::extent_v<decltype(ImGuiIO::KeysDown)>;
    std::bitset<keyCount> changed;
    while (!pending.empty()) {
        const KeyEvent event = pending.front();
        const bool known = event.key >= 0 && static_cast<std::size_t>(event.key) < keyCount;
        if (known && (event.action == GLFW_PRESS || event.action == GLFW_RELEASE)) {
            const bool down = event.action == GLFW_PRESS;
            if (io.KeysDown[event.key] != down) {
                if (changed[event.key]) {
                    break;
                }
                io.KeysDown[event.key] = down;
                changed[event.key] = true;
            }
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
    instance->pendingKeys.push_back({key, action});
}
