/*
 * Checks how shadow cascades are fitted to the camera: where the splits fall along the view
 * distance, the orthographic box each cascade gets, and the light view snapped to whole texels.
 * Split depths are read back as the share they cover of the range between the 0.1 near plane and
 * the shadow distance. Later cases feed extreme panel values and random poses, and require finite
 * matrices, increasing splits and boxes that contain their frustum slice.
 */
#include "renderer/CascadeFitting.hpp"
#include "support/Finite.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr float fov = 1.2217305f; // 70 degrees
constexpr float aspect = 16.0f / 9.0f;
const glm::vec3 sun = glm::normalize(glm::vec3(-0.3f, -0.7f, -0.5f));

// splitDepth is twice the slice end's distance past the 0.1 near plane, so this gives the share of
// [0.1, distance] covered up to that cascade's end; the last cascade reads exactly 1.
float fraction(const CascadeFit& fit, float distance) {
    return fit.splitDepth / (2.0f * (distance - 0.1f));
}

TEST(CascadeFittingTest, DefaultSplitsGrowAndEndAtTheDistance) {
    const auto fits = fitShadowCascades(fov, aspect, glm::mat4(1.0f), sun, 0.9f, 64.0f, 2048, 5);
    ASSERT_EQ(fits.size(), 5u);
    const float expected[] = {0.02372f, 0.05726f, 0.1266f, 0.3262f, 1.0f};
    for (std::size_t k = 0; k < fits.size(); ++k) {
        EXPECT_NEAR(fraction(fits[k], 64.0f), expected[k], 1e-4f) << k;
    }
    EXPECT_FLOAT_EQ(fits.back().splitDepth, 2.0f * 63.9f);
}

TEST(CascadeFittingTest, LambdaBlendsUniformAndLogarithmicSplits) {
    const float distance = 100.0f;
    const auto uniform = fitShadowCascades(fov, aspect, glm::mat4(1.0f), sun, 0.0f, distance, 1024, 4);
    const auto logarithmic = fitShadowCascades(fov, aspect, glm::mat4(1.0f), sun, 1.0f, distance, 1024, 4);
    for (int k = 0; k < 4; ++k) {
        const float t = static_cast<float>(k + 1) / 4.0f;
        EXPECT_NEAR(fraction(uniform[k], distance), t, 1e-5f);
        EXPECT_NEAR(fraction(logarithmic[k], distance), (0.1f * std::pow(distance / 0.1f, t) - 0.1f) / (distance - 0.1f),
                    1e-5f);
    }
    // Zero cascades is not an error; it yields an empty list.
    EXPECT_TRUE(fitShadowCascades(fov, aspect, glm::mat4(1.0f), sun, 0.5f, distance, 1024, 0).empty());
}

TEST(CascadeFittingTest, ProjectionUsesRadiusInSixteenthsAndFixedDepthRange) {
    const auto fits = fitShadowCascades(fov, aspect, glm::mat4(1.0f), sun, 0.9f, 64.0f, 2048, 5);
    for (const auto& fit : fits) {
        // The projection is orthographic and square, so its x scale is one over the box's
        // half-width.
        const float radius = 1.0f / fit.projection[0][0];
        EXPECT_FLOAT_EQ(fit.projection[1][1], fit.projection[0][0]);
        // The half-width is a whole number of sixteenths, so the box size takes only coarse steps
        // as the camera moves.
        EXPECT_NEAR(radius * 16.0f, std::round(radius * 16.0f), 1e-3f);
        // Light-view z of -128 is depth 0, +128 depth 1.
        EXPECT_FLOAT_EQ((fit.projection * glm::vec4(0, 0, -128, 1)).z, 0.0f);
        EXPECT_FLOAT_EQ((fit.projection * glm::vec4(0, 0, 128, 1)).z, 1.0f);
    }
}

TEST(CascadeFittingTest, StableViewSnapsToWholeTexelsAndLooksAlongTheLight) {
    const float radius = 3.0625f;
    const uint32_t resolution = 512;
    // Here a texel is 6.125 / 512 world units, the box's full width spread over the map's
    // resolution.
    const float texel = 2.0f * radius / resolution;
    const glm::mat4 base = computeStableLightView(sun, resolution, radius, glm::vec3(1.0f, 2.0f, 3.0f));
    // The view looks along the light: the light direction maps to -Z.
    const glm::vec3 forward = glm::vec3(base * glm::vec4(sun, 0.0f));
    EXPECT_NEAR(forward.z, -1.0f, 1e-5f);
    // Steps below, near and above one texel, including fractions, must all move the view's x and y
    // translation by a whole number of texels.
    for (const float step : {0.1f * texel, 0.45f * texel, 1.3f * texel, 7.7f * texel}) {
        const glm::mat4 moved =
            computeStableLightView(sun, resolution, radius, glm::vec3(1.0f + step, 2.0f, 3.0f - step));
        for (int axis = 0; axis < 2; ++axis) {
            const float shift = (moved[3][axis] - base[3][axis]) / texel;
            EXPECT_NEAR(shift, std::round(shift), 1e-2f) << step;
        }
    }
}

TEST(CascadeFittingTest, SunOverheadSwitchesTheUpVector) {
    struct Case {
        float y;
        bool switched;
    };
    // 0.99f widens to 0.9900000095 in double, so it already switches.
    for (const Case c : {Case{0.98f, false}, Case{0.99f, true}, Case{-0.995f, true}}) {
        // The direction is a unit vector whose y is the case's value, so only its steepness
        // varies.
        const glm::vec3 direction(std::sqrt(1.0f - c.y * c.y), c.y, 0.0f);
        const glm::mat4 view = computeStableLightView(direction, 1024, 4.0f, glm::vec3(0.0f));
        const glm::vec3 up = c.switched ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
        // The light view should equal a look-at from the point against the light to the origin,
        // with up switched to +Z near vertical; only the rotation part is compared.
        const glm::mat4 expected = glm::lookAt(-direction, glm::vec3(0.0f), up);
        for (int col = 0; col < 3; ++col) {
            for (int row = 0; row < 3; ++row) {
                EXPECT_NEAR(view[col][row], expected[col][row], 1e-5f) << c.y;
            }
        }
    }
}

// The distance and the split blend are panel fields that take any typed value: each gives finite
// cascades whose slices follow each other away from the camera.
TEST(CascadeFittingTest, AnyDistanceOrBlendGivesFiniteCascadesInOrder) {
    constexpr float huge = 1e30f;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float distance;
        float lambda;
    } cases[] = {
        {-5.0f, 0.9f}, {0.0f, 0.9f},  {0.1f, 0.9f},   {0.1001f, 0.9f}, {1.0f, 0.9f},  {64.0f, 0.9f}, {1e6f, 0.9f},
        {-huge, 0.9f}, {huge, 0.9f},  {infinity, 0.9f}, {64.0f, -huge}, {64.0f, -1.0f}, {64.0f, 2.0f}, {64.0f, huge},
    };
    const glm::mat4 cameraView = glm::lookAt(glm::vec3(10.0f, 20.0f, 30.0f), glm::vec3(0.0f), glm::vec3(0, 1, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE("distance " + std::to_string(c.distance) + ", lambda " + std::to_string(c.lambda));
        // Negative, zero, huge and infinite distances and blends outside [0, 1] must still give
        // five cascades.
        const auto fits = fitShadowCascades(fov, aspect, cameraView, sun, c.lambda, c.distance, 2048, 5);
        ASSERT_EQ(fits.size(), 5u);
        float previousSplit = 0.0f;
        for (std::size_t k = 0; k < fits.size(); ++k) {
            EXPECT_TRUE(test::isFinite(fits[k].view)) << "cascade " << k;
            EXPECT_TRUE(test::isFinite(fits[k].projection)) << "cascade " << k;
            EXPECT_TRUE(std::isfinite(fits[k].splitDepth)) << "cascade " << k;
            // Each split must lie strictly past the one before it, starting from zero.
            EXPECT_GT(fits[k].splitDepth, previousSplit) << "cascade " << k;
            previousSplit = fits[k].splitDepth;
        }
    }
}

// The camera's frustum between two distances along its view direction, in world space.
std::array<glm::vec3, 8> frustumSlice(float fov, float aspect, const glm::mat4& cameraView, float nearDistance,
                                      float farDistance) {
    const glm::mat4 cameraToWorld = glm::inverse(cameraView);
    const float tanHalf = std::tan(fov / 2.0f);
    std::array<glm::vec3, 8> corners;
    std::size_t i = 0;
    for (const float d : {nearDistance, farDistance}) {
        // Corners run counter-clockwise from the top left, first on the near distance, then on the
        // far one; the camera looks down -Z.
        for (const glm::vec2 side : {glm::vec2(-1, 1), glm::vec2(1, 1), glm::vec2(1, -1), glm::vec2(-1, -1)}) {
            const glm::vec4 corner(side.x * d * tanHalf * aspect, side.y * d * tanHalf, -d, 1.0f);
            corners[i++] = glm::vec3(cameraToWorld * corner);
        }
    }
    return corners;
}

// Random camera poses, lenses, suns and split settings: each cascade's box holds its whole slice of
// the camera's frustum, and the slices follow each other from the near plane to the distance.
TEST(CascadeFittingTest, EverySliceProjectsInsideItsCascadesBox) {
    // A fixed seed makes every run draw the same 300 poses, so a failing trial can be traced
    // again.
    std::mt19937 random(20240611);
    const auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    std::normal_distribution<float> normal;
    for (int trial = 0; trial < 300; ++trial) {
        const float fov = uniform(0.4f, 1.4f);
        const float aspect = uniform(0.5f, 2.0f);
        const float lambda = uniform(0.0f, 1.0f);
        const float distance = uniform(2.0f, 64.0f);
        const int count = std::uniform_int_distribution<int>(1, 6)(random);
        const uint32_t resolution = std::array<uint32_t, 3>{256, 1024, 2048}[trial % 3];
        const glm::quat orientation =
            glm::normalize(glm::quat(normal(random), normal(random), normal(random), normal(random)));
        const glm::vec3 position(uniform(-200.0f, 200.0f), uniform(-20.0f, 80.0f), uniform(-200.0f, 200.0f));
        // The camera's view is the inverse of its placement in the world: the translation applied
        // after the rotation.
        const glm::mat4 cameraView =
            glm::inverse(glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(orientation));
        // Every fifth sun straight overhead, where the light view's up vector changes.
        const glm::vec3 sun =
            trial % 5 == 0 ? glm::vec3(0.0f, -1.0f, 0.0f)
                           : glm::normalize(glm::vec3(normal(random), -std::abs(normal(random)), normal(random)));
        SCOPED_TRACE("trial " + std::to_string(trial));

        const auto fits = fitShadowCascades(fov, aspect, cameraView, sun, lambda, distance, resolution, count);
        ASSERT_EQ(fits.size(), std::size_t(count));
        float sliceStart = 0.1f;
        for (const CascadeFit& fit : fits) {
            // The same relation as in fraction: the slice ends half the split depth past the 0.1
            // near plane.
            const float sliceEnd = 0.1f + fit.splitDepth / 2.0f;
            ASSERT_GT(sliceEnd, sliceStart);
            // Snapping the light view to whole texels may move the box by up to half a texel.
            const float margin = 1.0f / float(resolution) + 1e-5f;
            for (const glm::vec3& corner : frustumSlice(fov, aspect, cameraView, sliceStart, sliceEnd)) {
                const glm::vec4 clip = fit.projection * fit.view * glm::vec4(corner, 1.0f);
                // An orthographic projection leaves w at 1, so x, y and z can be checked without a
                // divide.
                ASSERT_FLOAT_EQ(clip.w, 1.0f);
                ASSERT_LE(std::abs(clip.x), 1.0f + margin);
                ASSERT_LE(std::abs(clip.y), 1.0f + margin);
                ASSERT_GE(clip.z, 0.0f);
                ASSERT_LE(clip.z, 1.0f);
            }
            sliceStart = sliceEnd;
        }
        // The last slice must end at the shadow distance, within a relative tolerance.
        EXPECT_NEAR(sliceStart, distance, 1e-4f * distance);
    }
}

} // namespace
