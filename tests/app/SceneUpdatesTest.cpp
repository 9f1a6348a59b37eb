// What the frames derive each time: the sun and sky from the sun's elevation, the free camera's
// step, the rising spiral lights.
#include "Application.hpp"
#include "scene/Camera.hpp"
#include "scene/Scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

// pi/2 as a float, used both as a heading and as the pitch limit.
constexpr float kHalfPi = 1.5707964f;

// Checking each component separately lets a failure name the component that is off.
void expectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

TEST(SceneUpdatesTest, SunAmbientAndSkyFollowTheSunsElevation) {
    // An empty optional skips that check. grey requires all three ambient components to equal the
    // one value.
    struct Case {
        float elevation;
        std::optional<glm::vec3> sun;
        std::optional<glm::vec3> ambient;
        std::optional<float> grey; // the ambient colour is this neutral grey
        std::optional<float> dayNight;
        std::optional<float> skyEv;
    };
    // Worked numbers: the sun fades linearly between 0 and -1 degree, so at -0.5 it is about half
    // the 0-degree colour (0.4994 against 0.999) and black from -1 down. From -18 down the ambient
    // is a fixed grey of 0.0133, dayNight is 1 and skyEv is -2.25. At 0 and above, dayNight is 0
    // and skyEv is 1.5.
    const Case cases[] = {
        {40.0f, glm::vec3(1.000f, 0.980f, 0.950f), glm::vec3(0.45f, 0.6f, 1.0f), {}, 0.0f, 1.5f},
        {90.0f, glm::vec3(1.000f, 0.980f, 0.950f), glm::vec3(0.45f, 0.6f, 1.0f), {}, 0.0f, 1.5f},
        {10.0f, glm::vec3(0.9998f, 0.9798f, 0.9497f), glm::vec3(0.45f, 0.6f, 1.0f), {}, 0.0f, 1.5f},
        {0.0f, glm::vec3(0.999f, 0.979f, 0.948f), glm::vec3(0.3657f, 0.3717f, 0.3887f), {}, 0.0f, 1.5f},
        {-0.5f, glm::vec3(0.4994f, 0.4892f, 0.4738f), {}, {}, {}, {}},
        {-1.0f, glm::vec3(0.0f), {}, {}, {}, {}},
        {-10.0f, glm::vec3(0.0f), {}, 0.1761f, 0.583f, -0.686f},
        {-18.0f, {}, {}, 0.0133f, 1.0f, -2.25f},
        {-30.0f, glm::vec3(0.0f), {}, 0.0133f, 1.0f, -2.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elevation);
        if (c.sun) {
            expectNear(sunColorAt(c.elevation), *c.sun, 6e-4f);
        }
        const glm::vec3 ambient = ambientColorAt(c.elevation);
        if (c.ambient) {
            expectNear(ambient, *c.ambient, 6e-4f);
        }
        if (c.grey) {
            expectNear(ambient, glm::vec3(*c.grey), 6e-4f);
        }
        const SkyState sky = skyAt(c.elevation);
        if (c.dayNight) {
            EXPECT_NEAR(sky.dayNight, *c.dayNight, 6e-4f);
        }
        if (c.skyEv) {
            EXPECT_NEAR(sky.skyEv, *c.skyEv, 6e-4f);
        }
    }
}

TEST(SceneUpdatesTest, FreeCameraTurnsAndMoves) {
    struct Case {
        const char* what;
        float yaw, pitch;
        FreeCameraControls controls;
        float dt;
        glm::vec3 moved;
        float yawAfter, pitchAfter;
    };
    // Base speed is 5 units a second, so forward for 0.5 s gives -2.5 in Z, and fast gives -25.
    // The mouse turns 0.0026 radians a pixel: 100 pixels right takes yaw from 1.0 to 0.74. A yaw
    // of -0.1 wraps to 2 pi - 0.1 = 6.1831855.
    const Case cases[] = {
        {"W looks ahead along -Z", 0.0f, 0.0f, {.forward = true}, 0.5f, {0.0f, 0.0f, -2.5f}, 0.0f, 0.0f},
        {"Left Shift is ten times faster", 0.0f, 0.0f, {.forward = true, .fast = true}, 0.5f, {0.0f, 0.0f, -25.0f},
         0.0f, 0.0f},
        {"S, A, D", 0.0f, 0.0f, {.back = true, .left = true}, 1.0f, {-5.0f, 0.0f, 5.0f}, 0.0f, 0.0f},
        {"opposite keys cancel", 0.0f, 0.0f, {.left = true, .right = true}, 1.0f, {0.0f, 0.0f, 0.0f}, 0.0f, 0.0f},
        {"Space and Left Control move along world Y", 0.7f, 1.0f, {.up = true}, 1.0f, {0.0f, 5.0f, 0.0f}, 0.7f, 1.0f},
        {"down", 0.0f, -1.0f, {.down = true}, 0.2f, {0.0f, -1.0f, 0.0f}, 0.0f, -1.0f},
        {"the heading turns the movement", kHalfPi, 0.0f, {.forward = true}, 1.0f, {-5.0f, 0.0f, 0.0f}, kHalfPi, 0.0f},
        {"looking straight up, W still moves level", 0.0f, kHalfPi, {.forward = true}, 1.0f, {0.0f, 0.0f, -5.0f}, 0.0f,
         kHalfPi},
        {"yaw wraps into [0, 2 pi)", -0.1f, 0.0f, {}, 1.0f, {0.0f, 0.0f, 0.0f}, 6.1831855f, 0.0f},
        {"the mouse turns: right turns clockwise, up looks up", 1.0f, 0.0f, {.cursorDelta = {100.0f, -100.0f}}, 1.0f,
         {0.0f, 0.0f, 0.0f}, 0.74f, 0.26f},
        {"pitch stops at straight up", 0.0f, 1.5f, {.cursorDelta = {0.0f, -1000.0f}}, 1.0f, {0.0f, 0.0f, 0.0f}, 0.0f,
         kHalfPi},
        {"pitch stops at straight down", 0.0f, -1.5f, {.cursorDelta = {0.0f, 1000.0f}}, 1.0f, {0.0f, 0.0f, 0.0f}, 0.0f,
         -kHalfPi},
        {"no time, no movement", 0.0f, 0.0f, {.forward = true}, 0.0f, {0.0f, 0.0f, 0.0f}, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const glm::vec3 start(0.0f, 1.0f, 5.0f);
        // The rotation vector is ordered pitch, yaw, roll, which the yaw and pitch checks after
        // the move confirm.
        Camera camera(1.2217305f, 0.001f, start, glm::vec3(c.pitch, c.yaw, 0.0f));
        moveFreeCamera(camera, c.controls, c.dt);
        expectNear(camera.position - start, c.moved, 1e-4f);
        EXPECT_NEAR(camera.yaw, c.yawAfter, 1e-5f);
        EXPECT_NEAR(camera.pitch, c.pitchAfter, 1e-5f);
        // The free camera never introduces roll.
        EXPECT_EQ(camera.roll, 0.0f);
        // The view follows the new pose: the camera's own position is the view's origin.
        expectNear(glm::vec3(camera.view * glm::vec4(camera.position, 1.0f)), glm::vec3(0.0f), 1e-4f);
    }
}

TEST(SceneUpdatesTest, SpiralLightsRiseAndWrap) {
    struct Case {
        float y, dt;
        float low, high; // the new height lies in [low, high]
    };
    // Worked numbers: below the ground a light rises 3 a second. Above it, the rate is y / 2 + 3,
    // so 10 + 8 * 1 = 18. From 39.99 over one second, 39.99 + 22.995 = 62.985, which wraps by 40
    // to about 22.985. From -45, the step gives -42, which wraps to -2, keeping its sign.
    const Case cases[] = {
        {-998.5f, 0.016f, -40.0f, 0.0f}, // the deepest light comes up into (-40, 0] at once
        {-45.0f, 1.0f, -2.0f, -2.0f},    // -42 keeps its sign: -2
        {-5.0f, 1.0f, -2.0f, -2.0f},     // 3 a second below the ground
        {0.0f, 0.5f, 1.5f, 1.5f},
        {10.0f, 1.0f, 18.0f, 18.0f},     // faster above: (10 / 2 + 3) a second
        {39.99f, 0.016f, 0.0f, 0.5f},    // wraps back to the ground at 40
        {39.99f, 1.0f, 22.98f, 22.99f},
        {12.0f, 0.0f, 12.0f, 12.0f},
    };
    // Each light gets its own x, so an unchanged x shows that no light was moved sideways or
    // swapped.
    std::vector<scene::UberLight> lights(std::size(cases));
    for (std::size_t i = 0; i < lights.size(); ++i) {
        lights[i].position = glm::vec3(static_cast<float>(i), cases[i].y, -1.0f);
        lights[i].color = glm::vec3(0.18f, 1.8f, 0.396f);
    }
    for (std::size_t i = 0; i < lights.size(); ++i) {
        SCOPED_TRACE(cases[i].y);
        // A one-element subspan means each case steps only its own light.
        riseSpiralLights(std::span(lights).subspan(i, 1), cases[i].dt);
        EXPECT_GE(lights[i].position.y, cases[i].low);
        EXPECT_LE(lights[i].position.y, cases[i].high);
        EXPECT_GT(lights[i].position.y, -40.0f);
        EXPECT_LT(lights[i].position.y, 40.0f);
        EXPECT_EQ(lights[i].position.x, static_cast<float>(i));
        EXPECT_EQ(lights[i].position.z, -1.0f);
        EXPECT_EQ(lights[i].color, glm::vec3(0.18f, 1.8f, 0.396f));
    }

    // The whole spiral as the show makes it: after one step every light lies between -40 and 0.
    std::vector<scene::UberLight> spiral(1000);
    for (std::size_t i = 0; i < spiral.size(); ++i) {
        // Heights run from 0 down to about -(99.9)^1.5, which is roughly -998.5, the deepest light
        // of the first case.
        spiral[i].position.y = -std::pow(0.1f * static_cast<float>(i), 1.5f);
    }
    riseSpiralLights(spiral, 0.016f);
    for (const auto& light : spiral) {
        ASSERT_GT(light.position.y, -40.0f);
        // The bound 0.05 allows a light just under 0 to rise by 3 * 0.016 = 0.048 past the ground.
        ASSERT_LE(light.position.y, 0.05f);
    }
}

} // namespace
