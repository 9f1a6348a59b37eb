// Every field of the settings panel at its extremes, through the application's own frames in a small
// window with validation on: zero, the largest float either way (typed past any slider), singular
// slider ends and equal pairs. Infinities and NaN never reach a frame: the panel gives such a field
// back its value from before (SettingsWindowTest), so the frames would be those of the defaults. Each row
// writes its values as the panel would, renders a couple of frames of the city from the scene camera
// and then stands back at the defaults (the rows read at a rebuild come last, and each F5 also takes
// back the row before). The panel holds none of these values, every frame must end, the shadow
// cascades that the frames were fitted with and the HDR colour that tone mapping receives must be
// finite, and for the tone-mapping fields the window must show a picture where the settings leave one
// to show.
#include "Application.hpp"
#include "SettingsWindow.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/RenderSystem.hpp"
#include "renderer/ShadowCascades.hpp"
#include "support/ApplicationDriver.hpp"
#include "support/ChildChecks.hpp"
#include "support/Finite.hpp"
#include "support/LogCapture.hpp"
#include "support/WindowCapture.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 36;
constexpr int kFramesPerRow = 2;
constexpr double kTimeStep = 1.0 / 30.0;

// Typed into a field (Ctrl+click): the panel takes any finite number, up to the largest float.
constexpr float kHuge = std::numeric_limits<float>::max();
constexpr int32_t kHugeCount = std::numeric_limits<int32_t>::max();

// What the window must show after a row's frames.
enum class Shows {
    anything,  // whatever the setting makes of the city, black included
    notBlack,  // some pixel is lit
    someTones, // lit, and not one flat colour
};

struct Extreme {
    std::string field; // the panel's section and label
    std::string value;
    std::function<void(Settings&)> set;
    bool rebuild = false; // read when the render system is rebuilt: the row presses F5
    Shows shows = Shows::anything;
};

class Table {
public:
    void add(const std::string& field, const std::string& value, std::function<void(Settings&)> set,
             bool rebuild = false, Shows shows = Shows::anything) {
        rows.push_back({field, value, std::move(set), rebuild, shows});
    }

    // By default zero and huge either way.
    void numbers(const std::string& field, const std::function<float&(Settings&)>& value,
                 std::initializer_list<float> values = {0.0f, -kHuge, kHuge}) {
        for (const float v : values) {
            add(field, fmt::format("{}", v), [value, v](Settings& s) { value(s) = v; });
        }
    }

    void color(const std::string& field, const std::function<glm::vec3&(Settings&)>& value,
               std::initializer_list<float> values = {0.0f, -1.0f, kHuge}) {
        for (const float v : values) {
            add(field, fmt::format("({0}, {0}, {0})", v), [value, v](Settings& s) { value(s) = glm::vec3(v); });
        }
    }

    // Below the slider's range is held as 0 is.
    void counts(const std::string& field, const std::function<int32_t&(Settings&)>& value, bool rebuild) {
        for (const int32_t v : {0, kHugeCount}) {
            add(field, fmt::format("{}", v), [value, v](Settings& s) { value(s) = v; }, rebuild);
        }
    }

    void toggle(const std::string& field, const std::function<bool&(Settings&)>& value, bool rebuild = false) {
        add(field, "switched", [value](Settings& s) { value(s) = !value(s); }, rebuild);
    }

    void tonemap(const std::string& label, float TonemapSettings::*field, float v, Shows shows) {
        add("Tonemap " + label, fmt::format("{}", v), [field, v](Settings& s) { s.tonemap.*field = v; }, false, shows);
    }

    std::vector<Extreme> rows;
};

std::vector<Extreme> extremes() {
    Table t;
    t.toggle("Show (F1)", [](Settings& s) -> bool& { return s.showGui; });

    t.numbers("Sun Az", [](Settings& s) -> float& { return s.sun.azimuth; }, {-kHuge, kHuge});
    t.numbers("Sun El", [](Settings& s) -> float& { return s.sun.elevation; }, {0.0f, -kHuge, kHuge, -90.0f, 90.0f});
    t.numbers("Sun Power", [](Settings& s) -> float& { return s.sun.power; });

    t.counts("Fog Samples", [](Settings& s) -> int32_t& { return s.fogSamples; }, false);
    t.numbers("Fog Target Step Contribution", [](Settings& s) -> float& { return s.fogTargetStepContribution; });
    t.numbers("Fog Density", [](Settings& s) -> float& { return s.fogDensity; });
    t.numbers("Fog G", [](Settings& s) -> float& { return s.fogG; }, {-kHuge, kHuge, -1.0f, 1.0f});
    t.numbers("Fog Height Falloff", [](Settings& s) -> float& { return s.fogHeightFalloff; });
    t.color("Fog Color", [](Settings& s) -> glm::vec3& { return s.fogColor; });

    t.numbers("Bloom Threshold", [](Settings& s) -> float& { return s.bloomThreshold; });
    t.numbers("Bloom Knee", [](Settings& s) -> float& { return s.bloomKnee; });
    for (const float v : {0.0f, -kHuge, kHuge}) {
        t.add("Bloom Level 0 to 4", fmt::format("{}", v), [v](Settings& s) { s.bloomLevels.fill(v); });
    }

    t.toggle("Shadows Update", [](Settings& s) -> bool& { return s.updateShadows; });
    t.toggle("Shadows Visualize", [](Settings& s) -> bool& { return s.visualizeCascades; });
    t.numbers("Shadows Split Lambda", [](Settings& s) -> float& { return s.cascadeSplitLambda; }, {-kHuge, kHuge, 2.0f});
    t.numbers("Shadows Distance", [](Settings& s) -> float& { return s.cascadeDistance; },
              {0.0f, -kHuge, kHuge, -5.0f, 0.1f});
    // Each bias for all five cascades at once.
    const std::pair<const char*, float ShadowCascadeSettings::*> biases[] = {
        {"Extrusion Bias", &ShadowCascadeSettings::extrusionBias},
        {"Normal Bias", &ShadowCascadeSettings::normalBias},
        {"Sample Bias", &ShadowCascadeSettings::sampleBias},
        {"Sample Bias Clamp", &ShadowCascadeSettings::sampleBiasClamp},
        {"Depth Bias Const", &ShadowCascadeSettings::depthBiasConstant},
        {"Depth Bias Slope", &ShadowCascadeSettings::depthBiasSlope},
        {"Depth Bias Clamp", &ShadowCascadeSettings::depthBiasClamp},
    };
    for (const auto& [label, member] : biases) {
        const auto setAll = [member](Settings& s, float v) {
            for (ShadowCascadeSettings& cascade : s.shadowCascadeSettings) {
                cascade.*member = v;
            }
        };
        for (const float v : {-kHuge, kHuge}) {
            t.add(fmt::format("Shadow Cascade 0 to 4 {}", label), fmt::format("{}", v),
                  [setAll, v](Settings& s) { setAll(s, v); });
        }
    }

    // The city's HDR colour lies within about 0.05 to 3 here: an exposure window above that, a mid grey
    // that dark, an offset or a slope that removes all light, rightly give a black picture.
    const TonemapSettings defaults;
    using T = TonemapSettings;
    for (const float v : {0.0f, -2.0f, -kHuge}) {
        t.tonemap("EV Min", &T::evMin, v, Shows::notBlack);
    }
    t.tonemap("EV Min", &T::evMin, kHuge, Shows::anything);
    t.tonemap("EV Min", &T::evMin, defaults.evMax, Shows::anything); // equal to EV Max, above the city
    for (const float v : {0.0f, -kHuge, kHuge, defaults.evMin}) {   // the last equal to EV Min
        t.tonemap("EV Max", &T::evMax, v, Shows::notBlack);
    }
    t.add("Tonemap EV Min and EV Max", "both 0", [](Settings& s) { s.tonemap.evMin = s.tonemap.evMax = 0.0f; },
          false, Shows::notBlack);
    t.add("Tonemap EV Min and EV Max", "crossed: 10 and -10",
          [](Settings& s) {
              s.tonemap.evMin = 10.0f;
              s.tonemap.evMax = -10.0f;
          },
          false, Shows::notBlack);
    for (const float v : {0.0f, -1.0f}) {
        t.tonemap("Mid Gray", &T::midGray, v, Shows::someTones);
        t.tonemap("Power", &T::power, v, Shows::someTones);
    }
    t.tonemap("Mid Gray", &T::midGray, kHuge, Shows::anything);
    t.tonemap("Power", &T::power, -kHuge, Shows::someTones);
    t.tonemap("Power", &T::power, kHuge, Shows::anything);
    t.tonemap("Offset", &T::offset, -kHuge, Shows::anything);
    t.tonemap("Offset", &T::offset, kHuge, Shows::notBlack);
    t.tonemap("Slope", &T::slope, 0.0f, Shows::anything);
    t.tonemap("Slope", &T::slope, -kHuge, Shows::anything);
    t.tonemap("Slope", &T::slope, kHuge, Shows::notBlack);
    for (const float v : {0.0f, -kHuge, kHuge}) {
        t.tonemap("Saturation", &T::saturation, v, Shows::notBlack);
    }

    t.numbers("Sky Rotation", [](Settings& s) -> float& { return s.skyRotation; }, {-kHuge, kHuge});
    t.color("Sky Tint", [](Settings& s) -> glm::vec3& { return s.skyTint; }, {-1.0f, kHuge});

    t.numbers("Blob Dispersion XZ", [](Settings& s) -> float& { return s.blobDispersionXZ; });
    t.numbers("Blob Dispersion Y", [](Settings& s) -> float& { return s.blobDispersionY; });
    t.numbers("Blob Dispersion Power", [](Settings& s) -> float& { return s.blobDispersionPower; });
    t.numbers("Blob Animation Speed", [](Settings& s) -> float& { return s.blobAnimationSpeed; });
    t.numbers("Blob Base Radius", [](Settings& s) -> float& { return s.blobBaseRadius; });
    t.numbers("Blob Max Radius", [](Settings& s) -> float& { return s.blobMaxRadius; });
    t.add("Blob Base Radius and Max Radius", "both 0.5", [](Settings& s) { s.blobBaseRadius = s.blobMaxRadius = 0.5f; });

    // The frame's own updates overwrite these from the sun's elevation before any pass reads them.
    t.add("Sun Color, Sky EV, Sky Day Night, Rendering Ambient", "huge", [](Settings& s) {
        s.sun.color = s.ambientColor = glm::vec3(kHuge);
        s.skyEv = s.dayNight = kHuge;
    });

    t.toggle("Rendering Frustum Culling", [](Settings& s) -> bool& { return s.frustumCulling; });
    t.toggle("Rendering Async Compute", [](Settings& s) -> bool& { return s.asyncCompute; });
    t.toggle("Rendering Pause Culling", [](Settings& s) -> bool& { return s.pauseCulling; });
    t.toggle("Rendering White World", [](Settings& s) -> bool& { return s.whiteWorld; });
    t.toggle("Rendering Light Density", [](Settings& s) -> bool& { return s.lightDensity; });
    t.numbers("Rendering Light Range Factor", [](Settings& s) -> float& { return s.lightRangeFactor; });

    t.toggle("SSAO Update", [](Settings& s) -> bool& { return s.ssaoUpdate; });
    t.numbers("SSAO Radius", [](Settings& s) -> float& { return s.ssaoRadius; });
    t.numbers("SSAO Exponent", [](Settings& s) -> float& { return s.ssaoExponent; });
    t.numbers("SSAO Filter Sharpness", [](Settings& s) -> float& { return s.ssaoFilterSharpness; });
    t.numbers("SSAO Depth Bias", [](Settings& s) -> float& { return s.ssaoDepthBias; });

    t.toggle("Animation Render Blob", [](Settings& s) -> bool& { return s.renderBlob; });
    t.toggle("Animation Animate Blob Node", [](Settings& s) -> bool& { return s.animateBlobNode; });
    t.toggle("Animation Animate Variables", [](Settings& s) -> bool& { return s.animateVariables; });
    t.toggle("Animation Pause Animation", [](Settings& s) -> bool& { return s.pauseAnimation; });
    const auto play = [](Settings& s, float v) {
        s.pauseAnimation = false;
        s.playbackSpeed = v;
    };
    for (const float v : {-kHuge, kHuge}) {
        t.add("Animation Playback Speed", fmt::format("{}, playing", v), [play, v](Settings& s) { play(s, v); });
    }
    t.numbers("Animation Timeline", [](Settings& s) -> float& { return s.showTime; }, {-kHuge, kHuge, 140.0f});

    t.toggle("Camera Debug Camera", [](Settings& s) -> bool& { return s.debugCamera; });

    const auto volumes = [](Settings& s, float v) {
        s.masterVolume = s.ambientVolume = s.blueCarVolume = s.blueVanVolume = s.whiteVanVolume = v;
    };
    for (const float v : {-kHuge, kHuge}) {
        t.add("Audio Master, Ambient, Blue Car, Blue Van and White Van Volume", fmt::format("{}", v),
              [volumes, v](Settings& s) { volumes(s, v); });
    }

    // Last, one after another: each rebuild also takes back the one before.
    for (const uint32_t samples : {1u, 2u, 8u}) {
        t.add("Rendering MSAA", fmt::format("x{}", samples), [samples](Settings& s) { s.msaaSamples = samples; },
              true);
    }
    t.toggle("SSAO Half Resolution", [](Settings& s) -> bool& { return s.ssaoHalfResolution; }, true);
    t.toggle("SSAO Bent Normals", [](Settings& s) -> bool& { return s.ssaoBentNormals; }, true);
    t.counts("SSAO Slices", [](Settings& s) -> int32_t& { return s.ssaoSlices; }, true);
    t.counts("SSAO Samples", [](Settings& s) -> int32_t& { return s.ssaoSamples; }, true);
    return std::move(t.rows);
}

std::size_t nonFiniteCascades(const ShadowCascades& cascades) {
    return std::size_t(std::count_if(cascades.cascades.begin(), cascades.cascades.end(), [](const auto& cascade) {
        return !(test::isFinite(cascade.view) && test::isFinite(cascade.projection) &&
                 std::isfinite(cascade.splitDepth));
    }));
}

// The darkest and the brightest pixel, each by its largest channel.
std::pair<int, int> darkestAndBrightest(const test::Picture& picture) {
    int darkest = 255;
    int brightest = 0;
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        const int value = std::max({picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]});
        darkest = std::min(darkest, value);
        brightest = std::max(brightest, value);
    }
    return {darkest, brightest};
}

// Synchronization validation stays off: with its queue-submit checks the validation layer crashes
// inside vkDeviceWaitIdle when F5 reloads the render system between a frame's image acquisition and
// its submission.
void extremesScenario() {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    {
        test::ApplicationDriver driver(kWidth, kHeight);
        Application& app = driver.app;
        app.settings.showGui = false;
        app.settings.debugCamera = false;
        const Settings defaults = app.settings;
        uint64_t frames = 0;
        const auto render = [&] {
            for (int i = 0; i < kFramesPerRow; ++i) {
                driver.frame(kTimeStep);
                ++frames;
            }
            return app.renderSystem->frameCount == frames;
        };

        test::Picture shown = test::captureWindow(driver.window());
        checks.expect(render(), "the frames at the defaults end");
        shown = test::captureNextFrame(driver.window(), shown);

        bool rebuiltForARow = false;
        for (const Extreme& row : extremes()) {
            const std::string name = row.field + " = " + row.value;
            std::cerr << name << std::endl; // names the row that a crash or a hang stops at
            // As the panel writes: its hold leaves these finite values as they are, with no warning.
            Settings written = app.settings;
            row.set(written);
            {
                const test::LogCapture log;
                const bool held = holdFinite(written, app.settings);
                const std::size_t warnings = test::occurrences(log.text(), "WRN");
                checks.expect(!held && warnings == 0,
                              fmt::format("{}: the panel holds nothing ({} warnings)", name, warnings));
            }
            app.settings = written;
            if (row.rebuild || rebuiltForARow) {
                test::sendKey(driver.window(), XK_F5);
            }
            rebuiltForARow = row.rebuild;
            checks.expect(render(), name + ": every frame ends");
            const std::size_t cascades = nonFiniteCascades(app.cascades());
            checks.expect(cascades == 0, fmt::format("{}: the shadow cascades are finite ({} of {} are not)", name,
                                                     cascades, app.cascades().cascades.size()));
            const auto hdr = test::readPassHdrColor(*app.vulkanContext, app.renderSystem->targets);
            const std::size_t texels = test::nonFiniteTexels(hdr);
            checks.expect(texels == 0, fmt::format("{}: the HDR colour is finite ({} of {} texels are not)", name,
                                                   texels, hdr.size()));
            if (row.shows != Shows::anything) {
                shown = test::captureNextFrame(driver.window(), shown);
                const auto [darkest, brightest] = darkestAndBrightest(shown);
                checks.expect(brightest > 16, fmt::format("{}: the picture is not black ({})", name, brightest));
                checks.expect(row.shows != Shows::someTones || brightest - darkest > 16,
                              fmt::format("{}: the picture has tones ({} to {})", name, darkest, brightest));
            }
            app.settings = defaults;
        }
    }
    checks.finish();
}

TEST(SettingsExtremesWindowTest, EveryPanelValueGivesFramesThatEndWithFiniteCascadesAndColour) {
    EXPECT_EXIT(extremesScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
