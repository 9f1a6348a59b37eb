/*
 * Builds the scripted show on the timeline: createSceneAnimation schedules callbacks at frame
 * numbers and tweens whose values feed small lambdas that write Settings fields or voice volumes.
 * The callback at frame 1 calls reset, which restores the show-driven settings, rewinds the van
 * voices and mutes the sci-fi voice, giving later events a known start. Spiral lights occupy the
 * last spare lights of the scene and are filled or zeroed here. Sound positions come from animated
 * nodes, with the origin and a warning when a node or its object is absent.
 */
#include "ScriptedShow.hpp"

#include "SceneAudio.hpp"
#include "Settings.hpp"
#include "Timeline.hpp"
#include "backend/Logging.hpp"
#include "scene/Scene.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace {

// Shared by each spiral light's k and by its radius formula.
constexpr float kSpiralK = 0.25f;

float blend(float a, float b, float v) {
    return a * (1.0f - v) + b * v;
}

// Cubic ease on 0..1: 0.5 maps to 0.5 and 0.25 to 0.15625.
float smoothstep(float s) {
    return s * s * (3.0f - 2.0f * s);
}

void reset(Settings& settings, scene::Scene& scene, SceneAudio& audio) {
    // After the defaults, the blob fields take the values that the first blob tweens at frame 707
    // blend from.
    restoreShowGroups(settings);
    settings.blobDispersionXZ = 0.2f;
    settings.blobDispersionY = 0.7f;
    settings.blobDispersionPower = 1.0f;
    settings.blobAnimationSpeed = 2.0f;
    settings.blobBaseRadius = 0.1f;
    settings.blobMaxRadius = 0.4f;
    settings.risingLights = true;
    // The spiral lights stay dark until the callback at frame 2598 fills them.
    clearSpiralLights(scene);
    settings.whiteVanVolume = 1.0f;
    settings.blueCarVolume = 1.0f;
    settings.blueVanVolume = 1.0f;
    // Rewinds each van voice to a fixed point of its sound and plays it on, also if it had ended.
    audio.whiteVanInstance->seek(16.0);
    audio.whiteVanInstance->resume();
    audio.blueVanInstance->seek(11.0);
    audio.blueVanInstance->resume();
    // Silent until the sci-fi tween at frame 2574 raises it.
    audio.ufoSciFiInstance->setVolume(0.0f);
    // Starts the music the first time and resumes it after a pause; a playing track is left alone,
    // so a later reset does not restart it.
    audio.music->play();
}

// The sun goes from 40 degrees to 24 below the horizon; exposure, fog and music follow the night.
void sunset(Settings& settings, float v) {
    // Linear in v: 40 at 0, 8 at 0.5, -24 at 1.
    settings.sun.elevation = 40.0f * (1.0f - v) - 24.0f * v;
    // night is 0 while the sun is above the horizon and 1 from 20 degrees below; at v = 0.78125
    // the elevation is -10, night is 0.5, evMin -13.236965, evMax 2.5130345, fog density 0.1075
    // and ambient volume 0.1.
    const float night = smoothstep(std::clamp(settings.sun.elevation / -20.0f, 0.0f, 1.0f));
    settings.tonemap.evMin = -14.0f * night - 12.47393f * (1.0f - night);
    settings.tonemap.evMax = 4.026069f * (1.0f - night) + night;
    settings.fogHeightFalloff = blend(0.29f, 0.2f, v);
    settings.fogDensity = 0.2f * night + 0.015f * (1.0f - night);
    settings.ambientVolume = 0.2f * (1.0f - night);
}

} // namespace

std::span<scene::UberLight> spiralLights(scene::Scene& scene) {
    // The last kSpareLights entries of scene.lights, or all of them when there are fewer; the span
    // views the vector and becomes invalid if it reallocates.
    const std::size_t count = std::min(scene.lights.size(), scene::kSpareLights);
    return std::span<scene::UberLight>(scene.lights).last(count);
}

void restoreShowGroups(Settings& settings) {
    // A default-constructed Settings supplies the values; fields outside the blob, fog, sun, sky,
    // tonemap and volume groups keep their current values.
    const Settings defaults;
    settings.blobDispersionXZ = defaults.blobDispersionXZ;
    settings.blobDispersionY = defaults.blobDispersionY;
    settings.blobDispersionPower = defaults.blobDispersionPower;
    settings.blobAnimationSpeed = defaults.blobAnimationSpeed;
    settings.blobBaseRadius = defaults.blobBaseRadius;
    settings.blobMaxRadius = defaults.blobMaxRadius;

    settings.fogSamples = defaults.fogSamples;
    settings.fogTargetStepContribution = defaults.fogTargetStepContribution;
    settings.fogDensity = defaults.fogDensity;
    settings.fogG = defaults.fogG;
    settings.fogColor = defaults.fogColor;
    settings.fogHeightFalloff = defaults.fogHeightFalloff;

    settings.sun = defaults.sun;

    settings.skyEv = defaults.skyEv;
    settings.skyRotation = defaults.skyRotation;
    settings.dayNight = defaults.dayNight;
    settings.skyTint = defaults.skyTint;

    settings.tonemap = defaults.tonemap;

    settings.masterVolume = defaults.masterVolume;
    settings.ambientVolume = defaults.ambientVolume;
    settings.whiteVanVolume = defaults.whiteVanVolume;
    settings.blueVanVolume = defaults.blueVanVolume;
    settings.blueCarVolume = defaults.blueCarVolume;
    settings.ufoVolume = defaults.ufoVolume;
}

glm::vec3 hsvToRgb(float hueDegrees, float saturation, float value) {
    // The hue is reduced modulo 360 and split into 60-degree sectors: 128 degrees gives h =
    // 2.1333, sector 2 and f = 0.1333.
    const float h = std::fmod(hueDegrees, 360.0f) / 60.0f;
    const int sector = static_cast<int>(std::floor(h));
    const float f = h - static_cast<float>(sector);
    const float p = value * (1.0f - saturation);
    const float q = value * (1.0f - saturation * f);
    const float t = value * (1.0f - saturation * (1.0f - f));
    switch (sector) {
    case 0:
        return {value, t, p};
    case 1:
        return {q, value, p};
    case 2:
        return {p, value, t};
    case 3:
        return {p, q, value};
    case 4:
        return {t, p, value};
    default:
        return {value, p, q};
    }
}

void createSpiralLights(scene::Scene& scene) {
    // Green at 128 degrees, doubled; its largest channel, and so brightest, is 1.8.
    const glm::vec3 color = 2.0f * hsvToRgb(128.0f, 0.9f, 0.9f);
    const float brightest = std::max({color.r, color.g, color.b});
    const std::span<scene::UberLight> lights = spiralLights(scene);
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const float n = static_cast<float>(i);
        // Light n sits at angle 0.1375n radians and radius 2 + 0.07n around the Y axis and sinks
        // by (0.1n)^1.5: light 10 is at angle 1.375, radius 2.7 and height -1.
        const float angle = 0.1375f * n;
        const float r = 2.0f + 0.07f * n;
        scene::UberLight& light = lights[i];
        light.position = glm::vec3(std::sin(angle) * r, -std::pow(0.1f * n, 1.5f), std::cos(angle) * r);
        light.color = color;
        light.k = kSpiralK;
        // The distance r at which brightest / (k + r²) falls to 0.05; with brightest 1.8 and k
        // 0.25 it is sqrt(35.75), about 5.98. The max keeps the root defined for dim colors.
        light.radius = std::sqrt(std::max(0.0f, brightest / 0.05f - kSpiralK));
    }
}

void clearSpiralLights(scene::Scene& scene) {
    for (scene::UberLight& light : spiralLights(scene)) {
        light.position = glm::vec3(0.0f);
        light.radius = 0.0f;
        light.color = glm::vec3(0.0f);
        light.k = 0.0f;
    }
}

bool hasAnimatedNodeOrWarn(const std::unordered_map<std::string, scene::AnimatedNode>& animatedNodes,
                           std::string_view name) {
    if (animatedNodes.contains(std::string(name))) {
        return true;
    }
    logging::warn(fmt::format("The scene has no animated node '{}': the origin stands in for it", name));
    return false;
}

glm::vec3 restPositionOrOrigin(const std::vector<scene::Object>& objects,
                               const std::unordered_map<std::string, scene::AnimatedNode>& animatedNodes,
                               std::string_view name) {
    if (!hasAnimatedNodeOrWarn(animatedNodes, name)) {
        return glm::vec3(0.0f);
    }
    // find succeeds here because the check above found the name.
    const uint64_t index = animatedNodes.find(std::string(name))->second.objectIndex;
    if (index >= objects.size()) {
        logging::warn(fmt::format("The animated node '{}' has no object: the origin stands in for it", name));
        return glm::vec3(0.0f);
    }
    return glm::vec3(objects[index].worldTransform[3]);
}

void createSceneAnimation(Timeline& timeline, Settings& settings, scene::Scene& scene, SceneAudio& sceneAudio) {
    // Converts a frame number to seconds at the timeline's frame rate.
    const auto at = [](int frame) { return static_cast<float>(frame) / Timeline::fps; };
    Settings& s = settings;
    // Read once: the dumpster one-shots play at this fixed point whatever the node does later.
    const glm::vec3 dumpster = restPositionOrOrigin(scene.objects, scene.animatedNodes, "Dumpster.Sound");
    const glm::vec3 still(0.0f);

    // These lambdas hold settings and sceneAudio by reference, so both must outlive the timeline's
    // events.
    const auto vehiclesFade = [&s](float v) {
        s.whiteVanVolume = v;
        s.blueVanVolume = v;
        s.blueCarVolume = v;
        return false;
    };
    const auto whiteVanFade = [&s](float v) {
        s.whiteVanVolume = v;
        return false;
    };
    const auto blueCarFade = [&s](float v) {
        s.blueCarVolume = v;
        return false;
    };
    const auto sciFiFade = [&sceneAudio](float v) {
        // Maps the tween's 0..1 to a voice volume of 0..7.
        sceneAudio.ufoSciFiInstance->setVolume(7.0f * v);
        return false;
    };

    timeline.addCallback(at(1), [&s, &scene, &sceneAudio] { reset(s, scene, sceneAudio); });
    timeline.addTween(at(500), 1.0f, {{0.0f, 1000}}, vehiclesFade);
    timeline.addCallback(at(620), [&sceneAudio, dumpster, still] {
        sceneAudio.trashCan->play3d(dumpster, 1.0f, still);
    });
    timeline.addTween(at(707), 0.0f, {{1.0f, 1000}}, [&s](float v) {
        s.blobDispersionXZ = blend(0.2f, 0.7f, v);
        s.blobMaxRadius = blend(0.4f, 0.6f, v);
        return false;
    });
    timeline.addTween(at(707), 0.0f, {{1.0f, 1000}}, [&s](float v) {
        s.blobDispersionXZ = blend(0.2f, 0.7f, v);
        s.blobMaxRadius = blend(0.4f, 0.5f, v);
        return false;
    });
    timeline.addTween(at(732), 0.0f, {{1.0f, 300}}, [&s](float v) {
        s.blobDispersionXZ = blend(0.7f, 0.9f, v);
        s.blobDispersionY = blend(0.7f, 0.9f, v);
        s.blobDispersionPower = blend(1.0f, 0.8f, v);
        return false;
    });
    timeline.addTween(at(1020), 0.0f, {{1.0f, 500}}, whiteVanFade);
    // Two segments: up to 1 over 600, then back to 0 over 1200, so the blob parameters swell and
    // then return to their start values.
    timeline.addTween(at(1036), 0.0f, {{1.0f, 600}, {0.0f, 1200}}, [&s](float v) {
        s.blobDispersionXZ = blend(0.9f, 1.5f, v);
        s.blobDispersionY = blend(0.9f, 1.5f, v);
        s.blobDispersionPower = blend(0.8f, 0.7f, v);
        s.blobMaxRadius = blend(0.5f, 0.4f, v);
        s.blobAnimationSpeed = blend(2.0f, 4.0f, v);
        return false;
    });
    timeline.addTween(at(1104), 0.0f, {{1.0f, 500}}, [&s](float v) {
        s.blobDispersionXZ = blend(0.9f, 0.2f, v);
        s.blobDispersionY = blend(0.9f, 0.5f, v);
        s.blobDispersionPower = blend(0.8f, 1.0f, v);
        s.blobMaxRadius = blend(0.5f, 0.3f, v);
        s.blobAnimationSpeed = 2.0f;
        return false;
    });
    timeline.addCallback(at(1127), [&sceneAudio, dumpster, still] {
        sceneAudio.carTrunk->play3d(dumpster, 1.0f, still);
    });
    timeline.addTween(at(1150), 1.0f, {{0.0f, 500}}, whiteVanFade);
    timeline.addTween(at(1210), 0.0f, {{1.0f, 9200}}, [&s](float v) {
        sunset(s, v);
        return false;
    });
    timeline.addTween(at(1528), 0.0f, {{1.0f, 1000}}, [&s](float v) {
        s.blobDispersionXZ = blend(0.2f, 1.0f, v);
        s.blobDispersionY = blend(0.5f, 0.6f, v);
        s.blobMaxRadius = blend(0.3f, 0.5f, v);
        s.blobAnimationSpeed = 2.0f;
        return false;
    });
    timeline.addTween(at(1880), 0.0f, {{1.0f, 1000}}, blueCarFade);
    timeline.addTween(at(2024), 1.0f, {{0.0f, 1000}}, blueCarFade);
    // ufoVolume is raised here and zeroed at frame 3300, around the sci-fi fade in and out.
    timeline.addCallback(at(2200), [&s] { s.ufoVolume = 4.0f; });
    timeline.addCallback(at(2598), [&s, &scene] {
        createSpiralLights(scene);
        s.risingLights = true;
    });
    timeline.addTween(at(2574), 0.0f, {{1.0f, 1000}}, sciFiFade);
    timeline.addTween(at(3120), 1.0f, {{0.0f, 300}}, sciFiFade);
    timeline.addCallback(at(3300), [&s] { s.ufoVolume = 0.0f; });
    timeline.reset();
}
