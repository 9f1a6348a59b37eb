#include "Settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>

namespace {

// The show's reset builds a fresh record and copies groups out of it: a plain memberwise copy.
static_assert(std::is_trivially_copyable_v<Settings>);

struct DefaultCase {
    std::string name;
    double actual;
    double expected;
};

struct SwitchCase {
    std::string name;
    bool actual;
    bool expected;
};

void expectTable(std::initializer_list<DefaultCase> cases) {
    for (const auto& c : cases) {
        EXPECT_NEAR(c.actual, c.expected, 1e-6) << c.name;
    }
}

void expectCascade(const ShadowCascadeSettings& s, const std::array<double, 7>& expected,
                   const std::string& name) {
    expectTable({
        {name + ".extrusionBias", s.extrusionBias, expected[0]},
        {name + ".normalBias", s.normalBias, expected[1]},
        {name + ".sampleBias", s.sampleBias, expected[2]},
        {name + ".sampleBiasClamp", s.sampleBiasClamp, expected[3]},
        {name + ".depthBiasConstant", s.depthBiasConstant, expected[4]},
        {name + ".depthBiasSlope", s.depthBiasSlope, expected[5]},
        {name + ".depthBiasClamp", s.depthBiasClamp, expected[6]},
    });
}

TEST(SettingsTest, DefaultsThatOtherSubsystemsRelyOn) {
    const Settings s;
    expectTable({
        // Restored by the show's reset.
        {"sun.elevation", s.sun.elevation, 40},
        {"sun.azimuth", s.sun.azimuth, 10},
        {"sun.color.r", s.sun.color.r, 1},
        {"sun.color.g", s.sun.color.g, 0.945},
        {"sun.color.b", s.sun.color.b, 0.843},
        {"sun.power", s.sun.power, 8},
        {"skyEv", s.skyEv, 1.49},
        {"skyRotation", s.skyRotation, 26},
        {"dayNight", s.dayNight, 0},
        {"skyTint.g", s.skyTint.g, 1},
        {"tonemap.evMin", s.tonemap.evMin, -12.47393},
        {"tonemap.evMax", s.tonemap.evMax, 4.026069},
        {"tonemap.midGray", s.tonemap.midGray, 1},
        {"tonemap.offset", s.tonemap.offset, 0.02},
        {"tonemap.slope", s.tonemap.slope, 0.98},
        {"tonemap.power", s.tonemap.power, 1.2},
        {"tonemap.saturation", s.tonemap.saturation, 1},
        {"fogSamples", double(s.fogSamples), 64},
        {"fogTargetStepContribution", s.fogTargetStepContribution, 0.025},
        {"fogDensity", s.fogDensity, 0.015},
        {"fogG", s.fogG, 0.7},
        {"fogColor.r", s.fogColor.r, 0.828},
        {"fogColor.g", s.fogColor.g, 0.874},
        {"fogHeightFalloff", s.fogHeightFalloff, 0.29},
        {"blobDispersionXZ", s.blobDispersionXZ, 1},
        {"blobDispersionPower", s.blobDispersionPower, 2},
        {"blobAnimationSpeed", s.blobAnimationSpeed, 2},
        {"blobBaseRadius", s.blobBaseRadius, 0.1},
        {"blobMaxRadius", s.blobMaxRadius, 0.7},
        {"masterVolume", s.masterVolume, 0.7},
        {"ambientVolume", s.ambientVolume, 0.2},
        {"ufoVolume", s.ufoVolume, 0},
        // Start-up and render-target values.
        {"shadowMapSize", double(s.shadowMapSize), 2048},
        {"cascadeSplitLambda", s.cascadeSplitLambda, 0.9},
        {"cascadeDistance", s.cascadeDistance, 64},
        {"msaaSamples", double(s.msaaSamples), 4},
        {"ssaoSlices", double(s.ssaoSlices), 3},
        {"ssaoSamples", double(s.ssaoSamples), 6},
        {"ssaoFilterSharpness", s.ssaoFilterSharpness, 20},
        {"bloomThreshold", s.bloomThreshold, 1.5},
        {"bloomKnee", s.bloomKnee, 0.25},
        {"bloomLevels[0]", s.bloomLevels[0], 1},
        {"bloomLevels[4]", s.bloomLevels[4], 0.0625},
        {"ambientColor.g", s.ambientColor.g, 0.729},
        // The clock: the show waits at 0, paused, for P.
        {"showTime", s.showTime, 0},
        {"playbackSpeed", s.playbackSpeed, 1},
    });
    const SwitchCase switches[] = {
        {"pauseAnimation", s.pauseAnimation, true},
        // Overwritten at start-up from debug mode and the device; true until then.
        {"showGui", s.showGui, true},
        {"debugCamera", s.debugCamera, true},
        {"asyncCompute", s.asyncCompute, true},
        // Switches that decide which passes run.
        {"updateShadows", s.updateShadows, true},
        {"ssaoUpdate", s.ssaoUpdate, true},
        {"ssaoHalfResolution", s.ssaoHalfResolution, true},
        {"frustumCulling", s.frustumCulling, true},
        {"pauseCulling", s.pauseCulling, false},
        {"renderBlob", s.renderBlob, true},
        {"animateBlobNode", s.animateBlobNode, true},
        {"risingLights", s.risingLights, false},
    };
    for (const auto& c : switches) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
    expectCascade(s.shadowCascadeSettings[0], {-0.5, 20, 0.01, 0.01, -2, -1, 0}, "cascade 0");
    for (size_t i = 1; i < s.shadowCascadeSettings.size(); ++i) {
        expectCascade(s.shadowCascadeSettings[i], {-0.5, 7, 0.1, 0.3, -2, -2.5, 0},
                      "cascade " + std::to_string(i));
    }
    EXPECT_EQ(s.shadowCascadeSettings.size(), 5u);
}

struct OrientationCase {
    float elevation;
    float azimuth;
    glm::vec3 right;
    glm::vec3 up;
    glm::vec3 towardSun;
};

TEST(SettingsTest, SunOrientationBasis) {
    const float s40 = std::sin(glm::radians(40.0f));
    const float c40 = std::cos(glm::radians(40.0f));
    const float s10 = std::sin(glm::radians(10.0f));
    const float c10 = std::cos(glm::radians(10.0f));
    const float s82 = std::sin(glm::radians(82.0f));
    const float c82 = std::cos(glm::radians(82.0f));
    const float s81 = std::sin(glm::radians(81.0f));
    const float c81 = std::cos(glm::radians(81.0f));
    const OrientationCase cases[] = {
        {0, 0, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {0, 90, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
        {0, 180, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        // The default sun.
        {40, 10, {-c10, 0, s10}, {-s40 * s10, c40, -s40 * c10}, {c40 * s10, s40, c40 * c10}},
        // Just under the switch (sin 81° < 0.99) the reference is still +Y.
        {81, 0, {-1, 0, 0}, {0, c81, -s81}, {0, s81, c81}},
        // Over it the reference becomes +Z.
        {82, 0, {1, 0, 0}, {0, -c82, s82}, {0, s82, c82}},
        {90, 0, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {-90, 0, {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {-90, 90, {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    };
    for (const auto& c : cases) {
        const DirectionalLight sun{c.elevation, c.azimuth};
        const glm::mat3 basis = sun.orientation();
        const std::string where = "el " + std::to_string(c.elevation) + " az " + std::to_string(c.azimuth);
        for (int row = 0; row < 3; ++row) {
            EXPECT_NEAR(basis[0][row], c.right[row], 1e-5) << where << " right[" << row << "]";
            EXPECT_NEAR(basis[1][row], c.up[row], 1e-5) << where << " up[" << row << "]";
            EXPECT_NEAR(basis[2][row], c.towardSun[row], 1e-5) << where << " toward sun[" << row << "]";
        }
    }
}

TEST(SettingsTest, SunOrientationIsOrthonormalEverywhere) {
    for (float elevation = -90.0f; elevation <= 90.0f; elevation += 7.5f) {
        for (float azimuth = 0.0f; azimuth <= 360.0f; azimuth += 15.0f) {
            const glm::mat3 basis = DirectionalLight{elevation, azimuth}.orientation();
            const glm::mat3 gram = glm::transpose(basis) * basis;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    ASSERT_NEAR(gram[i][j], i == j ? 1.0f : 0.0f, 1e-5)
                        << "el " << elevation << " az " << azimuth << " [" << i << "][" << j << "]";
                }
            }
        }
    }
}

} // namespace
