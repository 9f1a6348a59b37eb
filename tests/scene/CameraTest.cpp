/*
 * Checks the camera's reverse-depth projection with an infinite far plane, and its view matrix,
 * built either from a position and pitch-yaw-roll angles or from a world transform. The projection
 * follows the viewport size only through updateProjection; the constructors and setFromTransform
 * set the position, angles and view. A camera built from a transform keeps any scale in its view
 * until updateView rebuilds the view from position and angles. Turning a view back into a
 * transform and then into angles reproduces the same view, even where the angles come back
 * different.
 */
#include "scene/Camera.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <string>

namespace {

constexpr float fov70 = 1.2217305f; // 70 degrees
// The near plane distance, which the projection stores directly in element [3][2].
constexpr float near = 0.001f;
constexpr float halfPi = 1.5707964f;

std::string describe(const glm::vec3& v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

void expectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance,
                      const std::string& where) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << where << " [" << c << "][" << r << "]";
        }
    }
}

// The depth after the perspective divide; with reverse depth this is near / distance for a point
// in front of the camera.
float depthOf(const Camera& camera, const glm::vec4& viewPoint) {
    const glm::vec4 clip = camera.projection * viewPoint;
    return clip.z / clip.w;
}

TEST(CameraTest, DefaultViewportProjection) {
    const Camera camera(fov70, near, {0, 1, 5}, {0, 0, 0});
    EXPECT_EQ(camera.width, 1600.0f);
    EXPECT_EQ(camera.height, 900.0f);
    EXPECT_FLOAT_EQ(camera.aspect, 1600.0f / 900.0f);

    // 1 / tan(35 degrees) = 1.4281480; divided by 16/9 gives 0.8033333.
    glm::mat4 expected(0.0f);
    expected[0][0] = 0.80333325f;
    expected[1][1] = 1.4281480f;
    // Column 2, row 3 is -1, so clip w becomes the distance in front of the camera; [2][2] stays
    // 0, which puts the far plane at infinity.
    expected[2][3] = -1.0f;
    expected[3][2] = near;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_FLOAT_EQ(camera.projection[c][r], expected[c][r]) << "[" << c << "][" << r << "]";
        }
    }
}

// For a view point (x, y, -d, 1) the matrix gives clip z = near and clip w = d, so depth = near /
// d. That is 1 at the near plane, 0.5 at twice its distance, 1e-6 at 1000 units, and exactly 0 for
// a direction with w = 0.
TEST(CameraTest, ReverseDepthWithInfiniteFarPlane) {
    const Camera camera(fov70, near, {0, 0, 0}, {0, 0, 0});
    struct DepthCase {
        glm::vec4 viewPoint;
        float depth;
    };
    const DepthCase cases[] = {
        {{0, 0, -near, 1}, 1.0f},
        {{0, 0, -2 * near, 1}, 0.5f},
        {{3, -2, -10 * near, 1}, 0.1f},
        {{0, 0, -1000, 1}, 1e-6f},
        // A point at infinity along the view direction.
        {{0, 0, -1, 0}, 0.0f},
        {{0.5f, 0.5f, -1, 0}, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(depthOf(camera, c.viewPoint), c.depth, 1e-7f) << describe(c.viewPoint);
    }
    // Nearer points get greater depth, for GREATER depth tests.
    EXPECT_GT(depthOf(camera, {0, 0, -1.0f, 1}), depthOf(camera, {0, 0, -1.5f, 1}));
}

TEST(CameraTest, FieldOfViewMeetsTheClipEdges) {
    const Camera camera(fov70, near, {0, 0, 0}, {0, 0, 0});
    // A point at height tan(fov/2) times its distance lies on the top clip edge; the horizontal
    // half-width is the same value scaled by the aspect.
    const float t = std::tan(fov70 * 0.5f);
    const float distance = 7.0f;
    const glm::vec4 top = camera.projection * glm::vec4(0, t * distance, -distance, 1);
    const glm::vec4 right = camera.projection * glm::vec4(t * camera.aspect * distance, 0, -distance, 1);
    // Up stays up: no flip in the matrix.
    EXPECT_NEAR(top.y / top.w, 1.0f, 1e-6f);
    EXPECT_NEAR(right.x / right.w, 1.0f, 1e-6f);
}

// Setting width and height has no effect until updateProjection runs. After it, [0][0] is [1][1]
// divided by the new aspect, while [1][1] depends on the field of view alone and stays 1.4281480.
TEST(CameraTest, NewViewportChangesAspectAndProjection) {
    Camera camera(fov70, near, {0, 0, 0}, {0, 0, 0});
    camera.width = 1920.0f;
    camera.height = 1080.0f;
    camera.updateProjection();
    EXPECT_FLOAT_EQ(camera.aspect, 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(camera.projection[0][0], camera.projection[1][1] * 1080.0f / 1920.0f);
    EXPECT_FLOAT_EQ(camera.projection[1][1], 1.4281480f);
}

TEST(CameraTest, ViewOfATurnedCamera) {
    // A quarter turn about Y at (1, 2, 3): the view is the transposed rotation and -R^T * position.
    const Camera camera(fov70, near, {1, 2, 3}, {0, halfPi, 0});
    // The first three columns are R^T, and the last column is -R^T * (1, 2, 3) = (3, -2, -1).
    const glm::mat4 expected(glm::vec4(0, 0, 1, 0), glm::vec4(0, 1, 0, 0), glm::vec4(-1, 0, 0, 0),
                             glm::vec4(3, -2, -1, 1));
    expectMatrixNear(camera.view, expected, 1e-6f, "yaw quarter turn");
}

// Each case gives the world directions that the turn makes the camera's forward (-Z) and right
// (+X). Whatever the position, the view must send a point 3 units ahead to (0, 0, -3) and a point
// one unit to the right to (1, 0, 0).
TEST(CameraTest, AnglesTurnTheLocalAxesInRollYawPitchOrder) {
    struct AxisCase {
        glm::vec3 angles; // pitch, yaw, roll
        glm::vec3 forward;
        glm::vec3 right;
    };
    // sqrt(0.5), the components of forward after the 45-degree pitch.
    const float h = std::sqrt(0.5f);
    const AxisCase cases[] = {
        {{0, 0, 0}, {0, 0, -1}, {1, 0, 0}},
        {{0, halfPi, 0}, {-1, 0, 0}, {0, 0, -1}},
        {{halfPi, 0, 0}, {0, 1, 0}, {1, 0, 0}},
        {{0, 0, halfPi}, {0, 0, -1}, {0, 1, 0}},
        // Pitch acts in the frame already turned by yaw...
        {{halfPi / 2, halfPi, 0}, {-h, h, 0}, {0, 0, -1}},
        // ...and yaw in the frame already turned by roll.
        {{0, halfPi, halfPi}, {0, -1, 0}, {0, 0, -1}},
    };
    const glm::vec3 position(4, -1, 2);
    for (const auto& c : cases) {
        const Camera camera(fov70, near, position, c.angles);
        const glm::vec4 ahead = camera.view * glm::vec4(position + 3.0f * c.forward, 1);
        const glm::vec4 aside = camera.view * glm::vec4(position + c.right, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(ahead[i], glm::vec3(0, 0, -3)[i], 1e-5f) << describe(c.angles) << " ahead " << i;
            EXPECT_NEAR(aside[i], glm::vec3(1, 0, 0)[i], 1e-5f) << describe(c.angles) << " aside " << i;
        }
    }
}

// Building from a transform derives the position and angles from it, while the projection still
// comes from the default 1600 by 900 viewport.
TEST(CameraTest, IdentityTransformGivesOriginZeroAnglesAndIdentityView) {
    const Camera camera(fov70, near, glm::mat4(1.0f));
    EXPECT_EQ(camera.position, glm::vec3(0.0f));
    EXPECT_EQ(camera.pitch, 0.0f);
    EXPECT_EQ(camera.yaw, 0.0f);
    EXPECT_EQ(camera.roll, 0.0f);
    EXPECT_EQ(camera.view, glm::mat4(1.0f));
    EXPECT_FLOAT_EQ(camera.aspect, 1600.0f / 900.0f);
    EXPECT_FLOAT_EQ(camera.projection[1][1], 1.4281480f);
}

// The inverse of the view is the camera's world transform. A camera rebuilt from it must restore
// the position and give the same view, both as taken from the transform and as rebuilt by
// updateView from the derived angles.
TEST(CameraTest, EulerRoundTripThroughTheWorldTransform) {
    struct RoundTripCase {
        glm::vec3 angles; // pitch, yaw, roll
        bool sameAngles; // false where another triple gives the same rotation
    };
    const RoundTripCase cases[] = {
        {{0.3f, -0.7f, 1.1f}, true},
        {{-1.2f, 1.4f, -2.9f}, true},
        {{3.0f, 0.2f, 1.5f}, true},
        {{-0.4f, -1.5f, 0.0f}, true},
        // Yaw beyond a quarter turn comes back as (pitch + pi, pi - yaw, roll + pi).
        {{0.5f, 2.0f, 0.25f}, false},
        // Gimbal lock: only pitch - roll is determined.
        {{0.6f, halfPi, 0.2f}, false},
        {{0.6f, -halfPi, -0.2f}, false},
    };
    const glm::vec3 position(-3, 2, 7);
    for (const auto& c : cases) {
        const Camera original(fov70, near, position, c.angles);
        Camera restored(fov70, near, glm::inverse(original.view));
        const std::string where = describe(c.angles);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(restored.position[i], position[i], 1e-5f) << where;
        }
        // Angles are compared only where the decomposition is unique; the other cases check only
        // that the rotation survives.
        if (c.sameAngles) {
            EXPECT_NEAR(restored.pitch, c.angles.x, 1e-5f) << where;
            EXPECT_NEAR(restored.yaw, c.angles.y, 1e-5f) << where;
            EXPECT_NEAR(restored.roll, c.angles.z, 1e-5f) << where;
        }
        expectMatrixNear(restored.view, original.view, 1e-5f, where + " from transform");
        restored.updateView();
        expectMatrixNear(restored.view, original.view, 1e-5f, where + " rebuilt from angles");
    }
}

// A uniform scale of 2 stays in the view taken straight from the transform, so view * scaled is
// the identity. updateView rebuilds from position and angles only and drops the scale, which
// leaves the inverse of the rigid part.
TEST(CameraTest, ScaleSurvivesOnlyInTheTransformView) {
    const glm::mat4 rigid = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), 0.8f,
                                        glm::normalize(glm::vec3(1, 2, -1)));
    const glm::mat4 scaled = glm::scale(rigid, glm::vec3(2.0f));
    Camera camera(fov70, near, scaled);
    expectMatrixNear(camera.view * scaled, glm::mat4(1.0f), 1e-5f, "view of the scaled transform");

    camera.updateView();
    expectMatrixNear(camera.view, glm::inverse(rigid), 1e-5f, "view rebuilt from angles");
    // This makes sure the rebuilt view no longer matches the scaled inverse, whose entries in the
    // rotation part are half those of the rigid inverse.
    EXPECT_GT(std::abs(camera.view[0][0] - glm::inverse(scaled)[0][0]), 0.1f);
}

// The width changes without updateProjection, so the projection still belongs to 1600 by 900;
// setFromTransform must leave it that way while moving the position.
TEST(CameraTest, SetFromTransformLeavesTheProjection) {
    Camera camera(fov70, near, {0, 0, 0}, {0, 0, 0});
    camera.width = 640.0f;
    const glm::mat4 projection = camera.projection;
    camera.setFromTransform(glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)));
    EXPECT_EQ(camera.projection, projection);
    EXPECT_EQ(camera.position, glm::vec3(5, 0, 0));
}

} // namespace
