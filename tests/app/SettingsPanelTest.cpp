// The settings panel without a window: every widget is found by its label in its ID scope, driven
// with the mouse like a user would, and must write its own field within its range and format.
#include "Settings.hpp"
#include "SettingsWindow.hpp"
#include "support/HeadlessGui.hpp"
#include "support/LogCapture.hpp"

#include <glm/glm.hpp>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

// How each widget is driven: checkboxes are clicked twice, sliders and int sliders are clicked at
// their ends and between them, drags are dragged by pixels (a bounded one past both bounds), and a
// colour is dragged on its first component. Only int sliders are also typed past their ends.
enum class Kind { Checkbox, Slider, IntSlider, Drag, BoundedDrag, Color };

// An accessor that returns a reference into a Settings, so the test reads and writes the very
// field that the widget edits in the panel's settings.
template <typename T>
using Field = std::function<T&(Settings&)>;

// One widget: its scope and label give its ImGui ID through idOf, its kind chooses the branch of
// the test, and the field is what it must write. min and max matter only for sliders and bounded
// drags and stay 0 otherwise.
struct WidgetCase {
    std::vector<std::string> scope; // ID scopes inside the window, outermost first
    std::string label;
    Kind kind;
    // The alternative must match the kind, because the tests read it with std::get, which throws
    // on any other alternative. The builders below keep this pairing.
    std::variant<Field<bool>, Field<float>, Field<int32_t>, Field<glm::vec3>> field;
    float min = 0.0f;
    float max = 0.0f;
    // The most decimals a value between the ends may have, and also what at least one of the three
    // probe values must show. It is 0 for counts.
    int decimals = 3; // of the slider's format
};

// Each builder fixes the kind and wraps the lambda in the matching Field, so a case cannot pair a
// checkbox with a float field.
template <typename F>
WidgetCase checkbox(std::vector<std::string> scope, std::string label, F field) {
    return {std::move(scope), std::move(label), Kind::Checkbox, Field<bool>(field)};
}
template <typename F>
WidgetCase slider(std::vector<std::string> scope, std::string label, F field, float min, float max, int decimals = 3) {
    return {std::move(scope), std::move(label), Kind::Slider, Field<float>(field), min, max, decimals};
}
template <typename F>
WidgetCase intSlider(std::vector<std::string> scope, std::string label, F field, int min, int max) {
    // The int bounds are stored as floats, which is exact for these small counts, so they compare
    // with EXPECT_EQ against the count converted to float.
    return {std::move(scope), std::move(label), Kind::IntSlider, Field<int32_t>(field), float(min), float(max), 0};
}
template <typename F>
WidgetCase drag(std::vector<std::string> scope, std::string label, F field) {
    return {std::move(scope), std::move(label), Kind::Drag, Field<float>(field)};
}
template <typename F>
WidgetCase boundedDrag(std::vector<std::string> scope, std::string label, F field, float min, float max) {
    return {std::move(scope), std::move(label), Kind::BoundedDrag, Field<float>(field), min, max};
}
template <typename F>
WidgetCase color(std::vector<std::string> scope, std::string label, F field) {
    return {std::move(scope), std::move(label), Kind::Color, Field<glm::vec3>(field)};
}

// The lambda returns auto&, so the reference type (bool&, float&, int32_t& or glm::vec3&) follows
// the member, and the builder's Field<T> conversion then checks it.
#define FIELD(member) [](Settings& s) -> auto& { return s.member; }

// Scope strings are hashed as ID scopes by idOf. An empty scope means the ID hashes from the
// window's ID alone.
std::vector<WidgetCase> widgetCases() {
    std::vector<WidgetCase> cases = {
        checkbox({}, "Show (F1)", FIELD(showGui)),
        slider({"sun", "dir_input"}, "Az", FIELD(sun.azimuth), 0, 360, 1),
        slider({"sun", "dir_input"}, "El", FIELD(sun.elevation), -90, 90, 1),
        color({"sun"}, "Color", FIELD(sun.color)),
        slider({"sun"}, "Power", FIELD(sun.power), 0, 50),
        intSlider({"fog"}, "Samples", FIELD(fogSamples), 1, 128),
        slider({"fog"}, "Target Step Contribution", FIELD(fogTargetStepContribution), 0, 1),
        slider({"fog"}, "Density", FIELD(fogDensity), 0, 0.1f, 4),
        slider({"fog"}, "G", FIELD(fogG), -1, 1),
        slider({"fog"}, "Height Falloff", FIELD(fogHeightFalloff), 0, 1),
        color({"fog"}, "Color", FIELD(fogColor)),
        slider({"bloom"}, "Threshold", FIELD(bloomThreshold), 0, 5),
        slider({"bloom"}, "Knee", FIELD(bloomKnee), 0, 1),
        checkbox({}, "Update", FIELD(updateShadows)),
        checkbox({}, "Visualize", FIELD(visualizeCascades)),
        slider({}, "Split Lambda", FIELD(cascadeSplitLambda), 0, 1),
        drag({}, "Distance", FIELD(cascadeDistance)),
        drag({"tonemap"}, "EV Min", FIELD(tonemap.evMin)),
        drag({"tonemap"}, "EV Max", FIELD(tonemap.evMax)),
        slider({"tonemap"}, "Mid Gray", FIELD(tonemap.midGray), 0, 5),
        slider({"tonemap"}, "Offset", FIELD(tonemap.offset), -1, 1),
        slider({"tonemap"}, "Slope", FIELD(tonemap.slope), 0, 5),
        slider({"tonemap"}, "Power", FIELD(tonemap.power), 0, 5),
        slider({"tonemap"}, "Saturation", FIELD(tonemap.saturation), 0, 5),
        slider({"sky"}, "EV", FIELD(skyEv), -8, 8),
        slider({"sky"}, "Rotation", FIELD(skyRotation), 0, 360),
        slider({"sky"}, "Day Night", FIELD(dayNight), 0, 1),
        color({"sky"}, "Tint", FIELD(skyTint)),
        slider({"Blob"}, "Dispersion XZ", FIELD(blobDispersionXZ), 0, 5),
        slider({"Blob"}, "Dispersion Y", FIELD(blobDispersionY), 0, 5),
        slider({"Blob"}, "Dispersion Power", FIELD(blobDispersionPower), 0, 4),
        slider({"Blob"}, "Animation Speed", FIELD(blobAnimationSpeed), 0, 10),
        slider({"Blob"}, "Base Radius", FIELD(blobBaseRadius), 0, 2),
        slider({"Blob"}, "Max Radius", FIELD(blobMaxRadius), 0, 2),
        color({"rendering"}, "Ambient", FIELD(ambientColor)),
        checkbox({"rendering"}, "Frustum Culling", FIELD(frustumCulling)),
        checkbox({"rendering"}, "Async Compute", FIELD(asyncCompute)),
        checkbox({"rendering"}, "Pause Culling", FIELD(pauseCulling)),
        checkbox({"rendering"}, "White World", FIELD(whiteWorld)),
        checkbox({"rendering"}, "Light Density", FIELD(lightDensity)),
        slider({"rendering"}, "Light Range Factor", FIELD(lightRangeFactor), 0, 1),
        checkbox({"ssao"}, "Update", FIELD(ssaoUpdate)),
        slider({"ssao"}, "Radius", FIELD(ssaoRadius), 0, 4),
        slider({"ssao"}, "Exponent", FIELD(ssaoExponent), 0, 4),
        boundedDrag({"ssao"}, "Filter Sharpness", FIELD(ssaoFilterSharpness), 0, 200),
        slider({"ssao"}, "Depth Bias", FIELD(ssaoDepthBias), 0, 0.1f),
        checkbox({"ssao"}, "Half Resolution", FIELD(ssaoHalfResolution)),
        checkbox({"ssao"}, "Bent Normals", FIELD(ssaoBentNormals)),
        intSlider({"ssao"}, "Slices", FIELD(ssaoSlices), 1, 16),
        intSlider({"ssao"}, "Samples", FIELD(ssaoSamples), 1, 32),
        checkbox({"animation"}, "Render Blob", FIELD(renderBlob)),
        checkbox({"animation"}, "Animate Blob Node", FIELD(animateBlobNode)),
        checkbox({"animation"}, "Animate Variables", FIELD(animateVariables)),
        slider({"animation"}, "Playback Speed", FIELD(playbackSpeed), 0, 4),
        slider({"animation"}, "Timeline", FIELD(showTime), 0, 140),
        checkbox({"animation"}, "Pause Animation", FIELD(pauseAnimation)),
        checkbox({"camera"}, "Debug Camera", FIELD(debugCamera)),
        slider({"audio"}, "Master Volume", FIELD(masterVolume), 0, 1),
        slider({"audio"}, "Ambient Volume", FIELD(ambientVolume), 0, 1),
        slider({"audio"}, "Blue Car Volume", FIELD(blueCarVolume), 0, 1),
        slider({"audio"}, "Blue Van Volume", FIELD(blueVanVolume), 0, 1),
        slider({"audio"}, "White Van Volume", FIELD(whiteVanVolume), 0, 1),
    };
    // The indexed widgets: five bloom levels, plus seven settings for each of five shadow cascades
    // under the scope "shadow_i". i is captured by value, so each case keeps its own index after
    // the loop moves on.
    for (int i = 0; i < 5; ++i) {
        cases.push_back(slider({"bloom"}, "Level " + std::to_string(i),
                               [i](Settings& s) -> float& { return s.bloomLevels[i]; }, 0, 1));
        const std::vector<std::string> scope{"shadow_" + std::to_string(i)};
        const auto cascade = [i](Settings& s) -> ShadowCascadeSettings& { return s.shadowCascadeSettings[i]; };
        // [=] copies the cascade lambda, and its i with it, into each field accessor.
        cases.push_back(slider(scope, "Extrusion Bias", [=](Settings& s) -> float& { return cascade(s).extrusionBias; },
                               -10, 10));
        cases.push_back(drag(scope, "Normal Bias", [=](Settings& s) -> float& { return cascade(s).normalBias; }));
        cases.push_back(
            slider(scope, "Sample Bias", [=](Settings& s) -> float& { return cascade(s).sampleBias; }, 0, 10));
        cases.push_back(slider(scope, "Sample Bias Clamp",
                               [=](Settings& s) -> float& { return cascade(s).sampleBiasClamp; }, 0, 1, 5));
        cases.push_back(
            drag(scope, "Depth Bias Const", [=](Settings& s) -> float& { return cascade(s).depthBiasConstant; }));
        cases.push_back(slider(scope, "Depth Bias Slope",
                               [=](Settings& s) -> float& { return cascade(s).depthBiasSlope; }, -2.5f, 2.5f, 5));
        cases.push_back(slider(scope, "Depth Bias Clamp",
                               [=](Settings& s) -> float& { return cascade(s).depthBiasClamp; }, 0, 0.1f, 5));
    }
    return cases;
}

// The section headers that openEverything opens. Their IDs hash from the window alone, with no
// scope.
const char* const sections[] = {"Sun",     "Fog",       "Bloom",    "Shadows",   "Tonemap", "Sky",
                                "Blob",    "Rendering", "SSAO",     "Animation", "Camera",  "Audio"};

// The panel in a tall display, so that every section fits open, with the items found by hovering.
class Panel {
public:
    // The first frame creates the "Settings" window. It is then resized tall enough for every open
    // section, and a second frame lays it out at that size. The mouse at (-1, -1) hovers nothing.
    Panel() : gui(ImVec2(1600.0f, 4000.0f)) {
        gui.frame(ImVec2(-1.0f, -1.0f), false, build());
        ImGui::SetWindowSize("Settings", ImVec2(300.0f, 3800.0f));
        gui.frame(ImVec2(-1.0f, -1.0f), false, build());
    }

    // Every frame draws the panel into this object's own settings, so a test sees a widget's write
    // at once. The lambda captures this, so it must not outlive the Panel.
    std::function<void()> build() {
        return [this] { window.draw(settings); };
    }

    // As a user types into a slider or drag: Ctrl+click opens its text field with the text selected,
    // the characters replace it, and Return closes it.
    void type(ImVec2 at, const std::string& text) {
        // Enter is mapped to its own index so that KeysDown[ImGuiKey_Enter] reads as Enter. The
        // order matters: the Ctrl+click opens the field, a frame consumes the queued characters, a
        // frame with Enter down commits them, and a last frame releases Enter.
        ImGuiIO& io = gui.io();
        io.KeyMap[ImGuiKey_Enter] = ImGuiKey_Enter;
        io.KeyCtrl = true;
        gui.click(at, build());
        io.KeyCtrl = false;
        for (const char c : text) {
            io.AddInputCharacter(static_cast<unsigned char>(c));
        }
        gui.frame(at, false, build());
        io.KeysDown[ImGuiKey_Enter] = true;
        gui.frame(at, false, build());
        io.KeysDown[ImGuiKey_Enter] = false;
        gui.frame(at, false, build());
    }

    // The window exists only after the first frame, which the constructor has already run.
    ImGuiID windowId() { return ImGui::FindWindowByName("Settings")->ID; }

    // Mirrors the ID stack: each scope name is hashed onto the running seed, starting from the
    // window's ID, and then the label is hashed. For example, {"sun", "dir_input"} with "Az" gives
    // hash("Az", hash("dir_input", hash("sun", windowId))).
    ImGuiID idOf(const std::vector<std::string>& scope, const std::string& label) {
        ImGuiID seed = windowId();
        for (const auto& name : scope) {
            seed = ImHashStr(name.c_str(), 0, seed);
        }
        return ImHashStr(label.c_str(), 0, seed);
    }

    // Each probe costs one whole frame with the mouse at the point, and it reports the item that
    // ImGui found hovered.
    ImGuiID hoveredAt(ImVec2 at) {
        gui.frame(at, false, build());
        return ImGui::GetCurrentContext()->HoveredId;
    }

    // Every item under two probe columns, at its first hovered point from the top.
    void locate() {
        // The scan runs two columns every 3 pixels down the window's height. emplace keeps the
        // first point for each ID, which is the topmost one, and the stored point is 1 pixel lower
        // so that it lies inside the item rather than on its top edge.
        found.clear();
        const ImGuiWindow* settingsWindow = ImGui::FindWindowByName("Settings");
        for (const float x : {40.0f, 200.0f}) {
            for (float y = 0.0f; y < settingsWindow->Size.y; y += 3.0f) {
                found.emplace(hoveredAt(ImVec2(x, y)), ImVec2(x, y + 1.0f));
            }
        }
    }

    // Empty for an ID never hovered, such as a widget in a closed section or one that lies outside
    // both columns.
    std::optional<ImVec2> where(ImGuiID id) {
        const auto it = found.find(id);
        return it == found.end() ? std::nullopt : std::optional(it->second);
    }

    // The item's hovered span along its row, from a point inside it (items are unbroken).
    std::pair<float, float> span(ImGuiID id, ImVec2 inside) {
        // There are two bisections along the row. In the first, `outside` starts left of the
        // window and `in` at the known point, and each midpoint moves whichever end matches. From
        // 40, with an item starting at 12, the midpoints go 19 in, 9 out, 14 in, 11 out, 12 in,
        // which gives 12.
        float outside = -1.0f, in = inside.x;
        while (in - outside > 1.0f) {
            const float middle = std::floor((outside + in) / 2.0f);
            (hoveredAt(ImVec2(middle, inside.y)) == id ? in : outside) = middle;
        }
        const float left = in;
        in = inside.x, outside = 1600.0f;
        while (outside - in > 1.0f) {
            const float middle = std::floor((outside + in) / 2.0f);
            (hoveredAt(ImVec2(middle, inside.y)) == id ? in : outside) = middle;
        }
        return {left, in};
    }

    void openEverything() {
        // Bottom up, so that opening one leaves the places of those above it.
        locate();
        // The sections are opened before the cascade headers are located, because those headers
        // only appear once their section is open. A failed ASSERT leaves only this function, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        for (auto it = std::rbegin(sections); it != std::rend(sections); ++it) {
            const auto at = where(idOf({}, *it));
            ASSERT_TRUE(at) << "section " << *it;
            gui.click(*at, build());
        }
        locate();
        for (int i = 4; i >= 0; --i) {
            const std::string header = "Shadow Cascade " + std::to_string(i);
            const auto at = where(idOf({}, header));
            ASSERT_TRUE(at) << header;
            gui.click(*at, build());
        }
        // A last scan, with everything open, gives the places that the tests look up.
        locate();
    }

    test::HeadlessGui gui;
    SettingsWindow window;
    Settings settings;
    // Maps each hovered ID to a point inside it, refilled by each locate.
    std::map<ImGuiID, ImVec2> found;
};

// The fewest decimals that write the value exactly (up to float precision).
int decimalsOf(float value) {
    // Tries 0 to 6 decimals. The tolerance is 1e-3 up to a scaled value of 1e4 and then grows with
    // the value, at about float precision. For example, 12.5f scaled by 10 is exactly 125, which
    // gives 1, and 0.1f scaled by 10 is off by about 1.5e-8, which also gives 1. The result is 7
    // when no count fits.
    for (int d = 0; d < 7; ++d) {
        const double scaled = double(value) * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-3 * std::max(1.0, std::abs(scaled) * 1e-4)) {
            return d;
        }
    }
    return 7;
}

TEST(SettingsWindowTest, EveryWidgetWritesItsFieldWithinItsRangeAndFormat) {
    Panel panel;
    ASSERT_NO_FATAL_FAILURE(panel.openEverything());
    for (const WidgetCase& c : widgetCases()) {
        std::string path;
        for (const auto& name : c.scope) {
            path += name + "/";
        }
        SCOPED_TRACE(path + c.label);
        // A colour is found by its first component, which is hashed as "##X" under the colour's
        // own label ID.
        const ImGuiID id = c.kind == Kind::Color ? ImHashStr("##X", 0, panel.idOf(c.scope, c.label))
                                                 : panel.idOf(c.scope, c.label);
        const auto at = panel.where(id);
        ASSERT_TRUE(at) << "no such widget";
        Settings& s = panel.settings;
        const auto build = panel.build();

        switch (c.kind) {
        case Kind::Checkbox: {
            bool& field = std::get<Field<bool>>(c.field)(s);
            // The field starts false, so the first click must set it and the second must clear it.
            field = false;
            panel.gui.click(*at, build);
            EXPECT_TRUE(field);
            panel.gui.click(*at, build);
            EXPECT_FALSE(field);
            break;
        }
        case Kind::Slider:
        case Kind::IntSlider: {
            // The slider's ends are measured by hovering, so a click on its leftmost and rightmost
            // hovered pixel must give exactly min and max.
            const auto [left, right] = panel.span(id, *at);
            const auto value = [&]() -> float {
                return c.kind == Kind::Slider ? std::get<Field<float>>(c.field)(s)
                                              : float(std::get<Field<int32_t>>(c.field)(s));
            };
            panel.gui.click(ImVec2(left, at->y), build);
            EXPECT_EQ(value(), c.min) << "the left end";
            panel.gui.click(ImVec2(right, at->y), build);
            EXPECT_EQ(value(), c.max) << "the right end";
            // Values in between are rounded to the format's decimals, and no fewer show.
            int most = 0;
            for (const float t : {0.31f, 0.62f, 0.77f}) {
                panel.gui.click(ImVec2(left + t * (right - left), at->y), build);
                EXPECT_GT(value(), c.min);
                EXPECT_LT(value(), c.max);
                EXPECT_LE(decimalsOf(value()), c.decimals) << value();
                most = std::max(most, decimalsOf(value()));
            }
            EXPECT_EQ(most, c.decimals);
            // Every int slider listed starts at 1, so both -5 and 0 lie below its range. After
            // these steps the count is left at min.
            if (c.kind == Kind::IntSlider) {
                // Typed past either end, a count is held at that end.
                for (const auto& [typed, held] : {std::pair{"100000", c.max}, {"-5", c.min}, {"0", c.min}}) {
                    panel.type(*at, typed);
                    EXPECT_EQ(value(), held) << "typed " << typed;
                }
            }
            break;
        }
        case Kind::Drag:
        case Kind::BoundedDrag: {
            float& field = std::get<Field<float>>(c.field)(s);
            // An unbounded drag starts at 0. A bounded one starts at 20, inside 0 to 200, so +300
            // pixels passes 200 and the following -300 passes 0, and each must stop at its bound.
            field = c.kind == Kind::Drag ? 0.0f : 20.0f;
            panel.gui.drag(*at, ImVec2(300.0f, 0.0f), build);
            if (c.kind == Kind::Drag) {
                // One per pixel, less the few pixels before a drag starts, and no bounds.
                EXPECT_GT(field, 280.0f);
                EXPECT_LE(field, 300.0f);
                field = 0.0f;
                panel.gui.drag(*at, ImVec2(-35.0f, 0.0f), build);
                EXPECT_LT(field, -20.0f);
                EXPECT_GE(field, -35.0f);
            } else {
                EXPECT_EQ(field, c.max);
                panel.gui.drag(*at, ImVec2(-300.0f, 0.0f), build);
                EXPECT_EQ(field, c.min);
            }
            break;
        }
        case Kind::Color: {
            glm::vec3& field = std::get<Field<glm::vec3>>(c.field)(s);
            // If each pixel adds 1/255, then 0.3 is 76.5/255 and stays half a byte off after whole
            // pixels, about 0.3 + 40/255 ≈ 0.457. Byte editing would round that half away.
            field = glm::vec3(0.3f, 0.5f, 0.7f);
            panel.gui.drag(*at, ImVec2(40.0f, 0.0f), build);
            EXPECT_GT(field.r, 0.4f) << "red follows the drag, by 1/255 per pixel";
            EXPECT_LT(field.r, 0.5f);
            // Edited as floats, not as bytes.
            const float bytes = field.r * 255.0f;
            EXPECT_GT(std::abs(bytes - std::round(bytes)), 0.05f) << field.r;
            EXPECT_EQ(field.g, 0.5f);
            EXPECT_EQ(field.b, 0.7f);
            break;
        }
        }
    }
}

// How the panel names a setting in its warnings: the section's title and the widget's label.
std::string settingName(const WidgetCase& c) {
    // Widgets with an empty scope are named under "Shadows". titles.at throws for a scope missing
    // from the map; "camera" holds only a checkbox, which the caller skips.
    const std::map<std::string, std::string> titles = {
        {"", "Shadows"},           {"sun", "Sun"},   {"fog", "Fog"},         {"bloom", "Bloom"},
        {"tonemap", "Tonemap"},    {"sky", "Sky"},   {"Blob", "Blob"},       {"rendering", "Rendering"},
        {"ssao", "SSAO"},          {"animation", "Animation"},               {"audio", "Audio"},
    };
    const std::string scope = c.scope.empty() ? "" : c.scope.front();
    // For example, "shadow_3" gives Shadow Cascade 3, and {"sun", "dir_input"} with "Az" gives Sun
    // "Az".
    const std::string title = scope.starts_with("shadow_") ? "Shadow Cascade " + scope.substr(7) : titles.at(scope);
    return title + " \"" + c.label + "\"";
}

// Used in failure messages. std::to_string writes six decimals.
std::string text(glm::vec3 v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Typed past float's range a number reads as an infinity, and "*0" over an infinity (or "*1e39" over
// 0) as NaN. Every float field keeps its last finite value and the panel names the setting once; a
// colour is held whole. Large finite numbers stay typed past the sliders.
TEST(SettingsWindowTest, ATypedValueThatIsNotFiniteKeepsTheLastFiniteOneWithOneWarning) {
    // The steps run in order on each widget, each from the value the step before left. "*0"
    // therefore acts on 1e30, and "*1e39" then acts on 0.
    const struct {
        const char* text;
        std::optional<float> writes; // into the typed component; none: the field keeps its value
        std::size_t warnings;
    } steps[] = {
        {"1e30", 1e30f, 0},
        {"1e39", std::nullopt, 1},
        {"-1e39", std::nullopt, 1},
        {"nan", std::nullopt, 0}, // the text field takes no letters
        {"*0", 0.0f, 0},          // over the finite value kept
        {"*1e39", std::nullopt, 1},
    };
    Panel panel;
    ASSERT_NO_FATAL_FAILURE(panel.openEverything());
    for (const WidgetCase& c : widgetCases()) {
        // These are skipped because checkboxes take no text, and counts are tested for being held
        // at their ends.
        if (c.kind == Kind::Checkbox || c.kind == Kind::IntSlider) {
            continue;
        }
        const std::string name = settingName(c);
        SCOPED_TRACE(name);
        // A colour is typed into its first component.
        const bool isColor = c.kind == Kind::Color;
        const ImGuiID id = isColor ? ImHashStr("##X", 0, panel.idOf(c.scope, c.label)) : panel.idOf(c.scope, c.label);
        const auto at = panel.where(id);
        ASSERT_TRUE(at) << "no such widget";
        // A float field as three equal components.
        const auto value = [&]() -> glm::vec3 {
            return isColor ? std::get<Field<glm::vec3>>(c.field)(panel.settings)
                           : glm::vec3(std::get<Field<float>>(c.field)(panel.settings));
        };
        for (const auto& step : steps) {
            glm::vec3 expected = value();
            if (step.writes) {
                expected = isColor ? glm::vec3(*step.writes, expected.y, expected.z) : glm::vec3(*step.writes);
            }
            // The capture is scoped to one step. Counting the name followed by a space checks that
            // each warning names this setting, and names it exactly once.
            const test::LogCapture log;
            panel.type(*at, step.text);
            EXPECT_TRUE(value() == expected) << step.text << ": " << text(value()) << " instead of " << text(expected);
            EXPECT_EQ(test::occurrences(log.text(), "WRN"), step.warnings) << step.text << "\n" << log.text();
            EXPECT_EQ(test::occurrences(log.text(), name + " "), step.warnings) << step.text << "\n" << log.text();
        }
    }
}

TEST(SettingsWindowTest, MsaaComboOffersFourCountsAndStoresTheChosenOne) {
    Panel panel;
    ASSERT_NO_FATAL_FAILURE(panel.openEverything());
    const ImGuiID combo = panel.idOf({"rendering"}, "MSAA");
    const auto at = panel.where(combo);
    ASSERT_TRUE(at);
    // Each choice differs from the one before, so every pick must change the stored count.
    for (const uint32_t choice : {8u, 1u, 2u, 4u}) {
        SCOPED_TRACE(choice);
        panel.gui.click(*at, panel.build());
        // One more frame, so that the popup opened by the click is laid out and has a place to
        // search.
        panel.hoveredAt(*at);
        // The popup's name is ImGui's name for the first combo popup.
        const ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(popup->Active) << "the list is open";
        // Entries are labelled "x" followed by the count and are hashed under the popup's own ID.
        const ImGuiID item = ImHashStr(("x" + std::to_string(choice)).c_str(), 0, popup->ID);
        std::optional<ImVec2> itemAt;
        // A column 20 pixels inside the popup is probed every 2 pixels until the entry is hovered.
        for (float y = popup->Pos.y; y < popup->Pos.y + popup->Size.y && !itemAt; y += 2.0f) {
            const ImVec2 probe(popup->Pos.x + 20.0f, y);
            if (panel.hoveredAt(probe) == item) {
                itemAt = probe;
            }
        }
        ASSERT_TRUE(itemAt) << "no entry x" << choice;
        panel.gui.click(*itemAt, panel.build());
        EXPECT_EQ(panel.settings.msaaSamples, choice);
    }
}

} // namespace
