// The sky pass's push block on the CPU, and its layout as the shaders declare it.
#include "backend/ShaderCompiler.hpp"
#include "renderer/SkyboxRenderer.hpp"
#include "scene/Camera.hpp"
#include "support/Spirv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

namespace spirv = test::spirv;

// The field of view given to every camera here; each test compares matrices built from the same
// camera, so the exact value is never checked.
constexpr float kFov = 1.2217305f;

// Sets a 320 by 180 viewport and then calls updateProjection, because the constructor builds the
// projection from its default viewport and changing the size alone does not rebuild it.
Camera cameraAt(glm::vec3 position, glm::vec3 angles) {
    Camera camera(kFov, 0.01f, position, angles);
    camera.width = 320.0f;
    camera.height = 180.0f;
    camera.updateProjection();
    return camera;
}

// The tolerance grows with the expected magnitude: 1e-5 for an expected 0, 5e-5 for an expected 4.
void expectNear(const glm::vec4& actual, const glm::vec4& expected, const char* what) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-5f * (1.0f + std::abs(expected[i]))) << what << " component " << i;
    }
}

// The scale is 2^ev times the tint in xyz and plain 2^ev in w, so w keeps the exposure even under
// a black tint. For example, ev 2 with tint (1, 0.5, 0.25) gives (4, 2, 1, 4), ev 1 with a black
// tint gives (0, 0, 0, 2), and ev 1.49 gives 2^1.49 = 2.808889 in every component.
TEST(SkyboxRendererTest, ExposureAndTintBecomeOneColourScale) {
    const Camera camera = cameraAt(glm::vec3(0.0f), glm::vec3(0.0f));
    const struct {
        float ev;
        glm::vec3 tint;
        glm::vec4 scale;
    } cases[] = {
        {0.0f, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
        {1.49f, {1.0f, 1.0f, 1.0f}, {2.808889f, 2.808889f, 2.808889f, 2.808889f}},
        {2.0f, {1.0f, 0.5f, 0.25f}, {4.0f, 2.0f, 1.0f, 4.0f}},
        {-2.25f, {1.0f, 1.0f, 1.0f}, {0.2102241f, 0.2102241f, 0.2102241f, 0.2102241f}},
        {1.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 2.0f}},
    };
    for (const auto& c : cases) {
        expectNear(makeSkyboxPushConstants(camera, c.ev, 0.0f, c.tint, 26.0f).colorScale, c.scale, "scale");
    }
}

// The factor is compared with EXPECT_EQ, not a tolerance, because it must arrive bit for bit. For
// each factor, every byte from the reserved field to the end of the struct must be zero.
TEST(SkyboxRendererTest, DayNightFactorPassesUnchangedAndTheTailIsZero) {
    const Camera camera = cameraAt(glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(0.3f, 1.0f, 0.0f));
    for (const float dayNight : {0.0f, 0.37f, 1.0f}) {
        const SkyboxPushConstants push = makeSkyboxPushConstants(camera, 1.49f, dayNight, glm::vec3(1.0f), 26.0f);
        EXPECT_EQ(push.dayNight, dayNight);
        // Copying into a byte array lets the tail, padding included, be inspected as raw bytes.
        unsigned char bytes[sizeof(push)];
        std::memcpy(bytes, &push, sizeof(push));
        for (std::size_t i = offsetof(SkyboxPushConstants, reserved); i < sizeof(bytes); ++i) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
}

// The sky's matrix ignores the camera position and follows only the camera angles and the sky
// turn, which is in degrees: 0 and 360 give the scene's own view-projection, and 90 gives a
// quarter turn about the vertical axis.
TEST(SkyboxRendererTest, OnlyTheCameraRotationAndTheSkyTurnMoveTheSky) {
    const glm::vec3 angles(-0.2f, 0.7f, 0.1f);
    const auto block = [](const Camera& camera, float rotation) {
        return makeSkyboxPushConstants(camera, 1.0f, 0.5f, glm::vec3(1.0f), rotation).viewProjection;
    };
    const Camera atOrigin = cameraAt(glm::vec3(0.0f), angles);
    const Camera elsewhere = cameraAt(glm::vec3(120.0f, 35.0f, -80.0f), angles);
    EXPECT_EQ(block(atOrigin, 26.0f), block(elsewhere, 26.0f)) << "the position does not move the sky";

    // A camera at the origin has no translation to take away: without a turn, the sky sees what the
    // scene sees.
    const glm::mat4 sceneViewProjection = atOrigin.projection * atOrigin.view;
    // Matrices are compared column by column, each column a vec4.
    for (int column = 0; column < 4; ++column) {
        expectNear(block(atOrigin, 0.0f)[column], sceneViewProjection[column], "no turn");
        expectNear(block(atOrigin, 360.0f)[column], sceneViewProjection[column], "a full turn");
    }

    // A quarter turn brings the map's +X to the world's -Z, and its -Z to the world's -X.
    const glm::mat4 quarter = block(atOrigin, 90.0f);
    expectNear(quarter * glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), sceneViewProjection * glm::vec4(0.0f, 0.0f, -1.0f, 1.0f),
               "+X");
    expectNear(quarter * glm::vec4(0.0f, 0.0f, -1.0f, 1.0f), sceneViewProjection * glm::vec4(-1.0f, 0.0f, 0.0f, 1.0f),
               "-Z");
    expectNear(quarter * glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), sceneViewProjection * glm::vec4(0.0f, 1.0f, 0.0f, 1.0f),
               "up stays up");
}

// Both stages read the block at the offsets of SkyboxPushConstants; the fragment stage finds the two
// cube maps at set 0.
TEST(SkyboxRendererTest, ShadersDeclareTheBlockAndBindingsOfThePass) {
    // The shaders are compiled from the source tree when the test runs, so a change to the GLSL
    // block that the C++ struct does not follow fails here.
    const std::filesystem::path shaders = std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/shaders";
    const ShaderCompiler compiler;
    for (const auto& [file, stage] : {std::pair{"skybox.vert", vk::ShaderStageFlagBits::eVertex},
                                      std::pair{"skybox.frag", vk::ShaderStageFlagBits::eFragment}}) {
        SCOPED_TRACE(file);
        const auto words = compiler.compile(shaders / file, stage, {});
        const uint32_t block = spirv::idNamed(words, "SkyboxPush");
        // Member i of the GLSL block must sit at the C++ offset of the i-th field listed here; the
        // reserved tail is not part of this check.
        const uint32_t offsets[] = {offsetof(SkyboxPushConstants, viewProjection),
                                    offsetof(SkyboxPushConstants, colorScale), offsetof(SkyboxPushConstants, dayNight)};
        for (uint32_t member = 0; member < std::size(offsets); ++member) {
            EXPECT_EQ(spirv::decoration(words, block, spv::DecorationOffset, member), offsets[member])
                << "member " << member;
        }
        // Only the fragment stage samples the two cube maps, so only it is checked for their set
        // and bindings.
        if (stage == vk::ShaderStageFlagBits::eFragment) {
            for (const auto& [name, binding] : {std::pair{"daySky", 0u}, std::pair{"nightSky", 1u}}) {
                const uint32_t variable = spirv::idNamed(words, name);
                EXPECT_EQ(spirv::decoration(words, variable, spv::DecorationDescriptorSet), 0u) << name;
                EXPECT_EQ(spirv::decoration(words, variable, spv::DecorationBinding), binding) << name;
            }
        }
    }
}

} // namespace
