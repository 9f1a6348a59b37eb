#pragma once

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

// The sun. The passes take a pointer to it, so it stays a plain value at the head of Settings.
struct DirectionalLight {
    float elevation = 40.0f; // degrees above the horizon
    float azimuth = 10.0f;   // degrees
    glm::vec3 color{1.0f, 0.945f, 0.843f}; // overwritten from the elevation every frame
    float power = 8.0f;

    // Columns: an axis perpendicular to the sun direction, the axis completing the basis, and the
    // unit direction toward the sun. Straight overhead or below, the reference up becomes +Z so the
    // basis stays well defined.
    glm::mat3 orientation() const;
};

// One group per shadow cascade, copied into the cascade every frame.
struct ShadowCascadeSettings {
    float extrusionBias = 0.0f;
    float normalBias = 0.0f;
    float sampleBias = 0.0f;
    float sampleBiasClamp = 0.0f;
    float depthBiasConstant = 0.0f;
    float depthBiasSlope = 0.0f;
    float depthBiasClamp = 0.0f;
};

// Handed whole to the tone mapping pass.
struct TonemapSettings {
    float evMin = -12.47393f;
    float evMax = 4.026069f;
    float midGray = 1.0f;
    float offset = 0.02f;
    float slope = 0.98f;
    float power = 1.2f;
    float saturation = 1.0f;
};

// The panel's range of a count that sizes GPU work: its slider's ends.
struct CountRange {
    int32_t min;
    int32_t max;
};
inline constexpr CountRange fogSampleRange{1, 128};
inline constexpr CountRange ssaoSliceRange{1, 16};
inline constexpr CountRange ssaoSampleRange{1, 32};

// A count that sizes GPU work, held to its panel range where it is used: the panel's slider holds
// what it writes, but the record has other writers. The first value out of range logs one WRN naming
// the setting.
class PanelRange {
public:
    PanelRange(std::string setting, CountRange range)
        : setting(std::move(setting)), min(range.min), max(range.max) {}
    int32_t clamp(int32_t value);

private:
    std::string setting;
    int32_t min;
    int32_t max;
    bool warned = false;
};

// Every tunable value of the program, edited by the settings panel and the show and read by the
// passes each frame. A plain record with its defaults in the member initialisers: building a fresh
// one is cheap and has no side effects, which the show's reset relies on.
struct Settings {
    DirectionalLight sun;

    bool showGui = true;

    float skyEv = 1.49f;
    float skyRotation = 26.0f; // degrees
    float dayNight = 0.0f;     // 0 day to 1 night
    glm::vec3 skyTint{1.0f, 1.0f, 1.0f};

    std::array<ShadowCascadeSettings, 5> shadowCascadeSettings{{
        {-0.5f, 20.0f, 0.01f, 0.01f, -2.0f, -1.0f, 0.0f},
        {-0.5f, 7.0f, 0.1f, 0.3f, -2.0f, -2.5f, 0.0f},
        {-0.5f, 7.0f, 0.1f, 0.3f, -2.0f, -2.5f, 0.0f},
        {-0.5f, 7.0f, 0.1f, 0.3f, -2.0f, -2.5f, 0.0f},
        {-0.5f, 7.0f, 0.1f, 0.3f, -2.0f, -2.5f, 0.0f},
    }};
    float cascadeSplitLambda = 0.9f;
    float cascadeDistance = 64.0f;
    int32_t shadowMapSize = 2048; // texels; read once, when the cascades are created
    bool visualizeCascades = false;
    bool updateShadows = true;

    TonemapSettings tonemap;

    int32_t fogSamples = 64;
    float fogTargetStepContribution = 0.025f;
    float fogDensity = 0.015f;
    float fogG = 0.7f; // -1 to 1
    glm::vec3 fogColor{0.828f, 0.874f, 1.0f};
    float fogHeightFalloff = 0.29f;

    float bloomThreshold = 1.5f;
    float bloomKnee = 0.25f;
    std::array<float, 5> bloomLevels{1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};

    glm::vec3 ambientColor{0.593f, 0.729f, 1.0f};
    bool frustumCulling = true;
    bool pauseCulling = false;
    bool whiteWorld = false;
    bool lightDensity = false;
    float lightRangeFactor = 1.0f;
    bool asyncCompute = true;
    uint32_t msaaSamples = 4; // sample count; applied when the render targets are rebuilt

    // The resolution, bent normals, slices and samples apply when the render targets are rebuilt.
    bool ssaoUpdate = true;
    bool ssaoHalfResolution = true;
    bool ssaoBentNormals = false;
    int32_t ssaoSlices = 3;
    int32_t ssaoSamples = 6;
    float ssaoRadius = 2.0f;
    float ssaoExponent = 2.0f;
    float ssaoDepthBias = 0.0f;
    float ssaoFilterSharpness = 20.0f;

    float blobDispersionXZ = 1.0f;
    float blobDispersionY = 1.0f;
    float blobDispersionPower = 2.0f;
    float blobAnimationSpeed = 2.0f;
    float blobBaseRadius = 0.1f;
    float blobMaxRadius = 0.7f;

    bool renderBlob = true;
    bool animateBlobNode = true;
    bool animateVariables = false; // shown and stored; nothing reads it
    bool risingLights = false;
    float playbackSpeed = 1.0f;
    float showTime = 0.0f; // seconds
    bool pauseAnimation = true;

    bool debugCamera = true;

    float masterVolume = 0.7f;
    float ambientVolume = 0.2f; // the music
    float whiteVanVolume = 0.0f;
    float blueVanVolume = 0.0f;
    float blueCarVolume = 0.0f;
    float ufoVolume = 0.0f;
};
