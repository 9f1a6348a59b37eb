#include "backend/Gui.hpp"

#include "backend/Window.hpp"

#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

Gui::Gui(glfw::Window& window) {
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui_ImplGlfw_InitForVulkan(window.handle(), true);
    ImGui::StyleColorsDark();
}

Gui::~Gui() {
    if (context != nullptr) {
        ImGui::SetCurrentContext(context);
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(context);
    }
}

void Gui::newFrame() {
    ImGui::SetCurrentContext(context);
    ImGui_ImplGlfw_NewFrame();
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
