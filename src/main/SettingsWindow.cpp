#include "SettingsWindow.hpp"

#include "Settings.hpp"

#include <fmt/format.h>
#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr const char* reloadNote = "Settings below require a resource reload.";

// Typed counts are held at the slider's ends too.
void countSlider(const char* label, int32_t& count, CountRange range) {
    ImGui::SliderInt(label, &count, range.min, range.max, "%d", ImGuiSliderFlags_AlwaysClamp);
}

void colorEdit(const char* label, glm::vec3& color) {
    ImGui::ColorEdit3(label, glm::value_ptr(color), ImGuiColorEditFlags_Float);
}

// A collapsing section (closed at first) whose widgets live in their own ID scope.
template <typename Widgets>
void section(const char* label, const char* idScope, Widgets widgets) {
    if (!ImGui::CollapsingHeader(label)) {
        return;
    }
    ImGui::PushID(idScope);
    widgets();
    ImGui::PopID();
}

void sun(DirectionalLight& light) {
    if (ImGui::BeginTable("dir_input", 2)) {
        ImGui::TableNextColumn();
        ImGui::SliderFloat("Az", &light.azimuth, 0.0f, 360.0f, "%.1f °");
        ImGui::TableNextColumn();
        ImGui::SliderFloat("El", &light.elevation, -90.0f, 90.0f, "%.1f °");
        ImGui::EndTable();
    }
    colorEdit("Color", light.color);
    ImGui::SliderFloat("Power", &light.power, 0.0f, 50.0f);
}

void fog(Settings& s) {
    countSlider("Samples", s.fogSamples, fogSampleRange);
    ImGui::SliderFloat("Target Step Contribution", &s.fogTargetStepContribution, 0.0f, 1.0f);
    ImGui::SliderFloat("Density", &s.fogDensity, 0.0f, 0.1f, "%.4f");
    ImGui::SliderFloat("G", &s.fogG, -1.0f, 1.0f);
    ImGui::SliderFloat("Height Falloff", &s.fogHeightFalloff, 0.0f, 1.0f);
    colorEdit("Color", s.fogColor);
}

void bloom(Settings& s) {
    ImGui::SliderFloat("Threshold", &s.bloomThreshold, 0.0f, 5.0f);
    ImGui::SliderFloat("Knee", &s.bloomKnee, 0.0f, 1.0f);
    for (std::size_t i = 0; i < s.bloomLevels.size(); ++i) {
        ImGui::SliderFloat(fmt::format("Level {}", i).c_str(), &s.bloomLevels[i], 0.0f, 1.0f);
    }
}

void shadowCascade(ShadowCascadeSettings& c) {
    ImGui::SliderFloat("Extrusion Bias", &c.extrusionBias, -10.0f, 10.0f);
    ImGui::DragFloat("Normal Bias", &c.normalBias);
    ImGui::SliderFloat("Sample Bias", &c.sampleBias, 0.0f, 10.0f);
    ImGui::SliderFloat("Sample Bias Clamp", &c.sampleBiasClamp, 0.0f, 1.0f, "%.5f");
    ImGui::DragFloat("Depth Bias Const", &c.depthBiasConstant);
    ImGui::SliderFloat("Depth Bias Slope", &c.depthBiasSlope, -2.5f, 2.5f, "%.5f");
    ImGui::SliderFloat("Depth Bias Clamp", &c.depthBiasClamp, 0.0f, 0.1f, "%.5f");
}

// The only section without an ID scope of its own; each cascade has one.
void shadows(Settings& s) {
    if (!ImGui::CollapsingHeader("Shadows")) {
        return;
    }
    ImGui::Checkbox("Update", &s.updateShadows);
    ImGui::Checkbox("Visualize", &s.visualizeCascades);
    ImGui::SliderFloat("Split Lambda", &s.cascadeSplitLambda, 0.0f, 1.0f);
    ImGui::DragFloat("Distance", &s.cascadeDistance);
    ImGui::Indent();
    for (std::size_t i = 0; i < s.shadowCascadeSettings.size(); ++i) {
        section(fmt::format("Shadow Cascade {}", i).c_str(), fmt::format("shadow_{}", i).c_str(),
                [&] { shadowCascade(s.shadowCascadeSettings[i]); });
    }
    ImGui::Unindent();
}

void tonemap(TonemapSettings& t) {
    ImGui::DragFloat("EV Min", &t.evMin);
    ImGui::DragFloat("EV Max", &t.evMax);
    ImGui::SliderFloat("Mid Gray", &t.midGray, 0.0f, 5.0f);
    ImGui::SliderFloat("Offset", &t.offset, -1.0f, 1.0f);
    ImGui::SliderFloat("Slope", &t.slope, 0.0f, 5.0f);
    ImGui::SliderFloat("Power", &t.power, 0.0f, 5.0f);
    ImGui::SliderFloat("Saturation", &t.saturation, 0.0f, 5.0f);
}

void sky(Settings& s) {
    ImGui::SliderFloat("EV", &s.skyEv, -8.0f, 8.0f);
    ImGui::SliderFloat("Rotation", &s.skyRotation, 0.0f, 360.0f);
    ImGui::SliderFloat("Day Night", &s.dayNight, 0.0f, 1.0f);
    colorEdit("Tint", s.skyTint);
}

void blob(Settings& s) {
    ImGui::SliderFloat("Dispersion XZ", &s.blobDispersionXZ, 0.0f, 5.0f);
    ImGui::SliderFloat("Dispersion Y", &s.blobDispersionY, 0.0f, 5.0f);
    ImGui::SliderFloat("Dispersion Power", &s.blobDispersionPower, 0.0f, 4.0f);
    ImGui::SliderFloat("Animation Speed", &s.blobAnimationSpeed, 0.0f, 10.0f);
    ImGui::SliderFloat("Base Radius", &s.blobBaseRadius, 0.0f, 2.0f);
    ImGui::SliderFloat("Max Radius", &s.blobMaxRadius, 0.0f, 2.0f);
}

void msaaCombo(uint32_t& samples) {
    if (!ImGui::BeginCombo("MSAA", fmt::format("x{}", samples).c_str())) {
        return;
    }
    for (const uint32_t choice : {1u, 2u, 4u, 8u}) {
        if (ImGui::Selectable(fmt::format("x{}", choice).c_str(), samples == choice)) {
            samples = choice;
        }
    }
    ImGui::EndCombo();
}

void rendering(Settings& s) {
    colorEdit("Ambient", s.ambientColor);
    ImGui::Checkbox("Frustum Culling", &s.frustumCulling);
    ImGui::Checkbox("Async Compute", &s.asyncCompute);
    ImGui::Checkbox("Pause Culling", &s.pauseCulling);
    ImGui::Checkbox("White World", &s.whiteWorld);
    ImGui::Checkbox("Light Density", &s.lightDensity);
    ImGui::SliderFloat("Light Range Factor", &s.lightRangeFactor, 0.0f, 1.0f);
    ImGui::TextUnformatted(reloadNote);
    msaaCombo(s.msaaSamples);
}

void ssao(Settings& s) {
    ImGui::Checkbox("Update", &s.ssaoUpdate);
    ImGui::SliderFloat("Radius", &s.ssaoRadius, 0.0f, 4.0f);
    ImGui::SliderFloat("Exponent", &s.ssaoExponent, 0.0f, 4.0f);
    ImGui::DragFloat("Filter Sharpness", &s.ssaoFilterSharpness, 1.0f, 0.0f, 200.0f);
    ImGui::SliderFloat("Depth Bias", &s.ssaoDepthBias, 0.0f, 0.1f);
    ImGui::TextUnformatted(reloadNote);
    ImGui::Checkbox("Half Resolution", &s.ssaoHalfResolution);
    ImGui::Checkbox("Bent Normals", &s.ssaoBentNormals);
    countSlider("Slices", s.ssaoSlices, ssaoSliceRange);
    countSlider("Samples", s.ssaoSamples, ssaoSampleRange);
}

void animation(Settings& s) {
    ImGui::Checkbox("Render Blob", &s.renderBlob);
    ImGui::Checkbox("Animate Blob Node", &s.animateBlobNode);
    ImGui::Checkbox("Animate Variables", &s.animateVariables);
    ImGui::SliderFloat("Playback Speed", &s.playbackSpeed, 0.0f, 4.0f);
    ImGui::SliderFloat("Timeline", &s.showTime, 0.0f, 140.0f);
    ImGui::Checkbox("Pause Animation", &s.pauseAnimation);
}

void audio(Settings& s) {
    ImGui::SliderFloat("Master Volume", &s.masterVolume, 0.0f, 1.0f);
    ImGui::SliderFloat("Ambient Volume", &s.ambientVolume, 0.0f, 1.0f);
    ImGui::SliderFloat("Blue Car Volume", &s.blueCarVolume, 0.0f, 1.0f);
    ImGui::SliderFloat("Blue Van Volume", &s.blueVanVolume, 0.0f, 1.0f);
    ImGui::SliderFloat("White Van Volume", &s.whiteVanVolume, 0.0f, 1.0f);
}

} // namespace

void SettingsWindow::draw(Settings& settings) {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(300.0f, 550.0f), ImGuiCond_FirstUseEver);
    ImGui::Begin("Settings");
    // Labelled F1 although F3 is the key that toggles it.
    ImGui::Checkbox("Show (F1)", &settings.showGui);
    section("Sun", "sun", [&] { sun(settings.sun); });
    section("Fog", "fog", [&] { fog(settings); });
    section("Bloom", "bloom", [&] { bloom(settings); });
    shadows(settings);
    section("Tonemap", "tonemap", [&] { tonemap(settings.tonemap); });
    section("Sky", "sky", [&] { sky(settings); });
    section("Blob", "Blob", [&] { blob(settings); });
    section("Rendering", "rendering", [&] { rendering(settings); });
    section("SSAO", "ssao", [&] { ssao(settings); });
    section("Animation", "animation", [&] { animation(settings); });
    section("Camera", "camera", [&] { ImGui::Checkbox("Debug Camera", &settings.debugCamera); });
    section("Audio", "audio", [&] { audio(settings); });
    ImGui::End();
}
