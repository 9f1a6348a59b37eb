/*
 * Draws the "Settings" panel with ImGui, one collapsing section per group of fields, each widget
 * writing straight into its field of the Settings record. Each section's widgets come from a small
 * function, and `section` wraps them in a header and an ID scope of their own. Before drawing,
 * `draw` copies the whole record. Afterwards `holdFinite` walks the panel's float fields of the
 * edited record and the copy together, and puts back any value that has stopped being finite. The
 * two walks are paired by visit order alone, so `forEachPanelFloat` must visit the same fields in
 * the same order for either record.
 */
#include "SettingsWindow.hpp"

#include "Settings.hpp"
#include "backend/Logging.hpp"

#include <fmt/format.h>
#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Shown just above the widgets whose values take effect only when the render targets are rebuilt:
// MSAA in Rendering, and resolution, bent normals, slices and samples in SSAO.
constexpr const char* reloadNote = "Settings below require a resource reload.";

// Typed counts are held at the slider's ends too.
void countSlider(const char* label, int32_t& count, CountRange range) {
    ImGui::SliderInt(label, &count, range.min, range.max, "%d", ImGuiSliderFlags_AlwaysClamp);
}

void colorEdit(const char* label, glm::vec3& color) {
    // The Float flag shows and takes the channels as floats, not as 0–255 integers; value_ptr
    // hands over the vec3's three floats in order.
    ImGui::ColorEdit3(label, glm::value_ptr(color), ImGuiColorEditFlags_Float);
}

// A collapsing section (closed at first) whose widgets live in their own ID scope.
template <typename Widgets>
void section(const char* label, const char* idScope, Widgets widgets) {
    if (!ImGui::CollapsingHeader(label)) {
        return;
    }
    // Labels repeat across sections ("Color" in Sun and Fog, "Samples" in Fog and SSAO, "Power" in
    // Sun and Tonemap); the pushed ID keeps them from sharing one ImGui ID. The pop must follow on
    // every path out of widgets().
    ImGui::PushID(idScope);
    widgets();
    ImGui::PopID();
}

void sun(DirectionalLight& light) {
    if (ImGui::BeginTable("dir_input", 2)) {
        ImGui::TableNextColumn();
        // Both angles are in degrees; DirectionalLight::orientation() converts them on each call.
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
        // The formatted label is a temporary; its c_str() stays valid to the end of the full
        // expression, which covers the slider call.
        ImGui::SliderFloat(fmt::format("Level {}", i).c_str(), &s.bloomLevels[i], 0.0f, 1.0f);
    }
}

void shadowCascade(ShadowCascadeSettings& c) {
    ImGui::SliderFloat("Extrusion Bias", &c.extrusionBias, -10.0f, 10.0f);
    // DragFloat without bounds lets a typed value reach anything, infinities included; holdFinite
    // brings those back after the frame.
    ImGui::DragFloat("Normal Bias", &c.normalBias);
    ImGui::SliderFloat("Sample Bias", &c.sampleBias, 0.0f, 10.0f);
    ImGui::SliderFloat("Sample Bias Clamp", &c.sampleBiasClamp, 0.0f, 1.0f, "%.5f");
    ImGui::DragFloat("Depth Bias Const", &c.depthBiasConstant);
    ImGui::SliderFloat("Depth Bias Slope", &c.depthBiasSlope, -2.5f, 2.5f, "%.5f");
    ImGui::SliderFloat("Depth Bias Clamp", &c.depthBiasClamp, 0.0f, 0.1f, "%.5f");
}

// The only section without an ID scope of its own; each cascade has one.
void shadows(Settings& s) {
    // The header is opened here rather than through `section` so that the per-cascade sections
    // nest under it, each in its own "shadow_i" scope, keeping the five identical sets of labels
    // apart.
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
    // Unbounded drags, like the normal and constant depth biases.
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
    // EndCombo may only follow a BeginCombo that returned true, hence the early return while the
    // list is closed.
    if (!ImGui::BeginCombo("MSAA", fmt::format("x{}", samples).c_str())) {
        return;
    }
    // Only these four sample counts can be chosen; the choice takes effect when the render targets
    // are rebuilt.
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
    // Speed 1 per pixel of drag, held between 0 and 200.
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
    // The slider spans 0 to 140 s, about the length of the scripted show.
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

// Calls visit(section, label, field) for every float setting that the panel writes, a single float or
// a colour, of either record; section and label are the panel's.
template <typename Record, typename Visit>
void forEachPanelFloat(Record& s, Visit visit) {
    visit("Sun", "Az", s.sun.azimuth);
    visit("Sun", "El", s.sun.elevation);
    visit("Sun", "Color", s.sun.color);
    visit("Sun", "Power", s.sun.power);
    visit("Fog", "Target Step Contribution", s.fogTargetStepContribution);
    visit("Fog", "Density", s.fogDensity);
    visit("Fog", "G", s.fogG);
    visit("Fog", "Height Falloff", s.fogHeightFalloff);
    visit("Fog", "Color", s.fogColor);
    visit("Bloom", "Threshold", s.bloomThreshold);
    visit("Bloom", "Knee", s.bloomKnee);
    for (std::size_t i = 0; i < s.bloomLevels.size(); ++i) {
        // The label is a temporary std::string; a visitor sees it only during the call and must
        // copy it to keep it.
        visit("Bloom", fmt::format("Level {}", i), s.bloomLevels[i]);
    }
    visit("Shadows", "Split Lambda", s.cascadeSplitLambda);
    visit("Shadows", "Distance", s.cascadeDistance);
    for (std::size_t i = 0; i < s.shadowCascadeSettings.size(); ++i) {
        // Built once per cascade and shared by its seven fields as their section name.
        const std::string cascade = fmt::format("Shadow Cascade {}", i);
        auto& c = s.shadowCascadeSettings[i];
        visit(cascade, "Extrusion Bias", c.extrusionBias);
        visit(cascade, "Normal Bias", c.normalBias);
        visit(cascade, "Sample Bias", c.sampleBias);
        visit(cascade, "Sample Bias Clamp", c.sampleBiasClamp);
        visit(cascade, "Depth Bias Const", c.depthBiasConstant);
        visit(cascade, "Depth Bias Slope", c.depthBiasSlope);
        visit(cascade, "Depth Bias Clamp", c.depthBiasClamp);
    }
    visit("Tonemap", "EV Min", s.tonemap.evMin);
    visit("Tonemap", "EV Max", s.tonemap.evMax);
    visit("Tonemap", "Mid Gray", s.tonemap.midGray);
    visit("Tonemap", "Offset", s.tonemap.offset);
    visit("Tonemap", "Slope", s.tonemap.slope);
    visit("Tonemap", "Power", s.tonemap.power);
    visit("Tonemap", "Saturation", s.tonemap.saturation);
    visit("Sky", "EV", s.skyEv);
    visit("Sky", "Rotation", s.skyRotation);
    visit("Sky", "Day Night", s.dayNight);
    visit("Sky", "Tint", s.skyTint);
    visit("Blob", "Dispersion XZ", s.blobDispersionXZ);
    visit("Blob", "Dispersion Y", s.blobDispersionY);
    visit("Blob", "Dispersion Power", s.blobDispersionPower);
    visit("Blob", "Animation Speed", s.blobAnimationSpeed);
    visit("Blob", "Base Radius", s.blobBaseRadius);
    visit("Blob", "Max Radius", s.blobMaxRadius);
    visit("Rendering", "Ambient", s.ambientColor);
    visit("Rendering", "Light Range Factor", s.lightRangeFactor);
    visit("SSAO", "Radius", s.ssaoRadius);
    visit("SSAO", "Exponent", s.ssaoExponent);
    visit("SSAO", "Filter Sharpness", s.ssaoFilterSharpness);
    visit("SSAO", "Depth Bias", s.ssaoDepthBias);
    // Only float fields are visited; counts, flags and the MSAA choice cannot turn non-finite, so
    // they are left out.
    visit("Animation", "Playback Speed", s.playbackSpeed);
    visit("Animation", "Timeline", s.showTime);
    visit("Audio", "Master Volume", s.masterVolume);
    visit("Audio", "Ambient Volume", s.ambientVolume);
    visit("Audio", "Blue Car Volume", s.blueCarVolume);
    visit("Audio", "Blue Van Volume", s.blueVanVolume);
    visit("Audio", "White Van Volume", s.whiteVanVolume);
}

// A setting's floats: one, or a colour's three.
std::span<float> components(float& value) {
    return {&value, 1};
}
std::span<const float> components(const float& value) {
    return {&value, 1};
}
std::span<float> components(glm::vec3& color) {
    // glm stores x, y and z contiguously, so the span covers the whole colour.
    return {glm::value_ptr(color), 3};
}
std::span<const float> components(const glm::vec3& color) {
    return {glm::value_ptr(color), 3};
}

bool allFinite(std::span<const float> values) {
    // isfinite is false for NaN as well as for either infinity.
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::string shown(std::span<const float> values) {
    // A single float prints as e.g. "0.015"; a colour as "(1, 0.5, inf)".
    return values.size() == 1 ? fmt::format("{}", values[0]) : fmt::format("({})", fmt::join(values, ", "));
}

} // namespace

bool holdFinite(Settings& settings, const Settings& lastFinite) {
    // The spans point into `lastFinite`, which must outlive the second walk below.
    std::vector<std::span<const float>> before;
    forEachPanelFloat(lastFinite, [&](std::string_view, std::string_view, const auto& field) {
        before.push_back(components(field));
    });
    std::size_t index = 0;
    bool held = false;
    // `index` pairs each field with its counterpart in `before`; this holds only while both walks
    // visit the same sequence.
    forEachPanelFloat(settings, [&](std::string_view section, std::string_view label, auto& field) {
        const std::span<float> now = components(field);
        const std::span<const float> last = before[index++];
        // Nothing is done when the new value is finite, or when the copy was already non-finite
        // and so has nothing better to offer. Example: Density was 0.015 and 1e39 is typed,
        // reading as inf; the warning reads Fog "Density" inf is not finite: 0.015 is kept, and
        // 0.015 is written back.
        if (allFinite(now) || !allFinite(last)) {
            return;
        }
        logging::warn(fmt::format("{} \"{}\" {} is not finite: {} is kept", section, label, shown(now), shown(last)));
        // A colour gets all three channels back, not only the bad one.
        std::copy(last.begin(), last.end(), now.begin());
        held = true;
    });
    return held;
}

void SettingsWindow::draw(Settings& settings) {
    // Taken before any widget writes this frame, so it holds the values as they stood on entry.
    const Settings lastFinite = settings;
    placement.begin("Settings");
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
    // An open text field writes its text again every frame until it is closed: closing it now keeps
    // to one warning for a typed value, and shows the value kept.
    if (holdFinite(settings, lastFinite)) {
        // ClearActiveID (from imgui_internal.h) drops the edit in progress, so the widget shows
        // the kept value instead of reapplying its text next frame.
        ImGui::ClearActiveID();
    }
    ImGui::End();
}
