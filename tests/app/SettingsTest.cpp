/*
 * Checks the default-constructed Settings record field by field, and the sun basis that
 * DirectionalLight::orientation builds from an elevation and an azimuth. Every default becomes a
 * DefaultCase of doubles, with the five shadow cascades expanded by cascadeDefaults. All of them
 * go through one loop with one tolerance, so each mismatch is reported by name. The orientation
 * tests compare the three basis columns with hand-derived vectors at chosen angles, on both sides
 * of the switch of reference axis near the zenith. They then sweep the whole range of angles,
 * checking only that the basis stays orthonormal.
 */
#include "Settings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The show's reset builds a fresh record and copies groups out of it: a plain memberwise copy.
static_assert(std::is_trivially_copyable_v<Settings>);

// One checked value, widened to double so that float, integer and bool fields can share a single
// EXPECT_NEAR.
struct DefaultCase {
    // Chosen for float actuals, because float to double is a promotion and beats the conversion to
    // bool. Integer fields are cast to double at the call site, since an integer pair would fit
    // both constructors equally.
    DefaultCase(std::string name, double actual, double expected)
        : name(std::move(name)), actual(actual), expected(expected) {}
    // Bools become 1.0 or 0.0, so within the 1e-6 tolerance they still compare exactly and a wrong
    // flag shows as 1 against 0.
    DefaultCase(std::string name, bool actual, bool expected)
        : name(std::move(name)), actual(actual ? 1.0 : 0.0), expected(expected ? 1.0 : 0.0) {}

    std::string name;
    double actual;
    double expected;
};

// Expands the five cascade groups into 35 cases with names such as
// "shadowCascadeSettings[2].normalBias". Group 0 is checked against `nearest`, and groups 1 to 4
// against `farther`.
std::vector<DefaultCase> cascadeDefaults(const std::array<ShadowCascadeSettings, 5>& groups) {
    // Indexed like `fields` below: index 1 is normalBias, so it expects 20 in the nearest cascade
    // and 7 in the others. Reordering either list alone breaks the pairing.
    const std::array<double, 7> nearest{-0.5, 20, 0.01, 0.01, -2, -1, 0};
    const std::array<double, 7> farther{-0.5, 7, 0.1, 0.3, -2, -2.5, 0};
    std::vector<DefaultCase> cases;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& g = groups[i];
        const auto& expected = i == 0 ? nearest : farther;
        const std::string group = "shadowCascadeSettings[" + std::to_string(i) + "].";
        const std::array<std::pair<const char*, float>, 7> fields{{
            {"extrusionBias", g.extrusionBias},
            {"normalBias", g.normalBias},
            {"sampleBias", g.sampleBias},
            {"sampleBiasClamp", g.sampleBiasClamp},
            {"depthBiasConstant", g.depthBiasConstant},
            {"depthBiasSlope", g.depthBiasSlope},
            {"depthBiasClamp", g.depthBiasClamp},
        }};
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // The float is widened here: 0.01f becomes about 0.0099999998, well within the
            // tolerance.
            cases.emplace_back(group + fields[f].first, double(fields[f].second), expected[f]);
        }
    }
    return cases;
}

TEST(SettingsTest, EveryDefault) {
    // Built with no arguments, so every value below is the member's own initializer.
    const Settings s;
    std::vector<DefaultCase> cases{
        {"sun.elevation", s.sun.elevation, 40},
        {"sun.azimuth", s.sun.azimuth, 10},
        {"sun.color.r", s.sun.color.r, 1},
        {"sun.color.g", s.sun.color.g, 0.945},
        {"sun.color.b", s.sun.color.b, 0.843},
        {"sun.power", s.sun.power, 8},
        // Overwritten at start-up from debug mode; true until then.
        {"showGui", s.showGui, true},
        {"skyEv", s.skyEv, 1.49},
        {"skyRotation", s.skyRotation, 26},
        {"dayNight", s.dayNight, 0},
        {"skyTint.r", s.skyTint.r, 1},
        {"skyTint.g", s.skyTint.g, 1},
        {"skyTint.b", s.skyTint.b, 1},
        {"cascadeSplitLambda", s.cascadeSplitLambda, 0.9},
        {"cascadeDistance", s.cascadeDistance, 64},
        {"shadowMapSize", double(s.shadowMapSize), 2048},
        {"visualizeCascades", s.visualizeCascades, false},
        {"updateShadows", s.updateShadows, true},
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
        {"fogColor.b", s.fogColor.b, 1},
        {"fogHeightFalloff", s.fogHeightFalloff, 0.29},
        {"bloomThreshold", s.bloomThreshold, 1.5},
        {"bloomKnee", s.bloomKnee, 0.25},
        {"bloomLevels[0]", s.bloomLevels[0], 1},
        {"bloomLevels[1]", s.bloomLevels[1], 0.5},
        {"bloomLevels[2]", s.bloomLevels[2], 0.25},
        {"bloomLevels[3]", s.bloomLevels[3], 0.125},
        {"bloomLevels[4]", s.bloomLevels[4], 0.0625},
        {"ambientColor.r", s.ambientColor.r, 0.593},
        {"ambientColor.g", s.ambientColor.g, 0.729},
        {"ambientColor.b", s.ambientColor.b, 1},
        {"frustumCulling", s.frustumCulling, true},
        {"pauseCulling", s.pauseCulling, false},
        {"whiteWorld", s.whiteWorld, false},
        {"lightDensity", s.lightDensity, false},
        {"lightRangeFactor", s.lightRangeFactor, 1},
        // Overwritten at start-up from the device; true until then.
        {"asyncCompute", s.asyncCompute, true},
        {"msaaSamples", double(s.msaaSamples), 4},
        {"ssaoUpdate", s.ssaoUpdate, true},
        {"ssaoHalfResolution", s.ssaoHalfResolution, true},
        {"ssaoBentNormals", s.ssaoBentNormals, false},
        {"ssaoSlices", double(s.ssaoSlices), 3},
        {"ssaoSamples", double(s.ssaoSamples), 6},
        {"ssaoRadius", s.ssaoRadius, 2},
        {"ssaoExponent", s.ssaoExponent, 2},
        {"ssaoDepthBias", s.ssaoDepthBias, 0},
        {"ssaoFilterSharpness", s.ssaoFilterSharpness, 20},
        {"blobDispersionXZ", s.blobDispersionXZ, 1},
        {"blobDispersionY", s.blobDispersionY, 1},
        {"blobDispersionPower", s.blobDispersionPower, 2},
        {"blobAnimationSpeed", s.blobAnimationSpeed, 2},
        {"blobBaseRadius", s.blobBaseRadius, 0.1},
        {"blobMaxRadius", s.blobMaxRadius, 0.7},
        {"renderBlob", s.renderBlob, true},
        {"animateBlobNode", s.animateBlobNode, true},
        {"animateVariables", s.animateVariables, false},
        {"risingLights", s.risingLights, false},
        {"playbackSpeed", s.playbackSpeed, 1},
        // The show waits at 0, paused, for P.
        {"showTime", s.showTime, 0},
        {"pauseAnimation", s.pauseAnimation, true},
        // Overwritten at start-up from debug mode; true until then.
        {"debugCamera", s.debugCamera, true},
        {"masterVolume", s.masterVolume, 0.7},
        {"ambientVolume", s.ambientVolume, 0.2},
        {"whiteVanVolume", s.whiteVanVolume, 0},
        {"blueVanVolume", s.blueVanVolume, 0},
        {"blueCarVolume", s.blueCarVolume, 0},
        {"ufoVolume", s.ufoVolume, 0},
    };
    // The cascade cases are appended so that they share the loop below.
    const auto cascades = cascadeDefaults(s.shadowCascadeSettings);
    cases.insert(cases.end(), cascades.begin(), cascades.end());
    // EXPECT rather than ASSERT, so every wrong default is reported, each tagged with its name.
    // The tolerance absorbs float rounding of literals such as 0.945 or -12.47393.
    for (const auto& c : cases) {
        EXPECT_NEAR(c.actual, c.expected, 1e-6) << c.name;
    }
}

// Expected columns of the orientation matrix for one sun direction: right, up, and the unit vector
// toward the sun.
struct OrientationCase {
    float elevation;
    float azimuth;
    glm::vec3 right;
    glm::vec3 up;
    glm::vec3 towardSun;
};

TEST(SettingsTest, SunOrientationBasis) {
    // Computed in float, like the sun's angles, so the expected vectors carry similar rounding.
    const float s40 = std::sin(glm::radians(40.0f));
    const float c40 = std::cos(glm::radians(40.0f));
    const float s10 = std::sin(glm::radians(10.0f));
    const float c10 = std::cos(glm::radians(10.0f));
    const float s82 = std::sin(glm::radians(82.0f));
    const float c82 = std::cos(glm::radians(82.0f));
    const float s81 = std::sin(glm::radians(81.0f));
    const float c81 = std::cos(glm::radians(81.0f));
    // The toward-sun column here is (cos el·sin az, sin el, cos el·cos az), so el 0, az 90 gives
    // +X and az 180 gives -Z. At ±90° elevation the azimuth no longer matters. sin 81° ≈ 0.988 and
    // sin 82° ≈ 0.990, which is why right flips from -X to +X between those rows.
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
        // glm matrices are column-major, so basis[0] is the right column and basis[col][row] is
        // one component.
        const glm::mat3 basis = sun.orientation();
        const std::string where = "el " + std::to_string(c.elevation) + " az " + std::to_string(c.azimuth);
        for (int row = 0; row < 3; ++row) {
            EXPECT_NEAR(basis[0][row], c.right[row], 1e-5) << where << " right[" << row << "]";
            EXPECT_NEAR(basis[1][row], c.up[row], 1e-5) << where << " up[" << row << "]";
            EXPECT_NEAR(basis[2][row], c.towardSun[row], 1e-5) << where << " toward sun[" << row << "]";
        }
    }
}

// Both loops take 25 values. Because 7.5 and 15 are exact in float, they reach both poles and 360
// exactly.
TEST(SettingsTest, SunOrientationIsOrthonormalEverywhere) {
    for (float elevation = -90.0f; elevation <= 90.0f; elevation += 7.5f) {
        for (float azimuth = 0.0f; azimuth <= 360.0f; azimuth += 15.0f) {
            const glm::mat3 basis = DirectionalLight{elevation, azimuth}.orientation();
            // Entry [i][j] is the dot product of columns i and j, so the result is the identity
            // only for unit, mutually perpendicular columns.
            const glm::mat3 gram = glm::transpose(basis) * basis;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    // ASSERT stops at the first bad entry instead of reporting up to 5625 of them.
                    ASSERT_NEAR(gram[i][j], i == j ? 1.0f : 0.0f, 1e-5)
                        << "el " << elevation << " az " << azimuth << " [" << i << "][" << j << "]";
                }
            }
        }
    }
}

} // namespace
