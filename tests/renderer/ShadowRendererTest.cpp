/*
 * Checks the shadow pass's CPU-side values: the cull parameter taken from a cascade projection and
 * a map resolution, the bytes makeShadowPushConstants writes, and the member offsets of the push
 * block that shadow.vert compiles to. The byte test and the SPIR-V test check the same layout from
 * the two sides.
 */
#include "renderer/ShadowRenderer.hpp"

#include "backend/ShaderCompiler.hpp"
#include "renderer/CascadeFitting.hpp"
#include "support/Spirv.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

namespace spirv = test::spirv;

// A cascade's projection covers -radius..radius across the light: half a texel is radius / resolution.
TEST(ShadowRendererTest, CullParameterIsHalfATexel) {
    // Each parameter is the wider half-extent over the resolution; for example, 8 / 2048 =
    // 0.00390625, and for 2 x 6 at 100 it is 6 / 100 = 0.06.
    const struct {
        float halfWidth, halfHeight;
        uint32_t resolution;
        float parameter;
    } cases[] = {{8.0f, 8.0f, 2048, 0.00390625f},
                 {3.0625f, 3.0625f, 256, 3.0625f / 256.0f},
                 {40.0f, 40.0f, 1, 40.0f},
                 {2.0f, 6.0f, 100, 0.06f}, // the wider side counts
                 {6.0f, 2.0f, 100, 0.06f}};
    for (const auto& c : cases) {
        glm::mat4 projection(1.0f);
        // The scale terms are the reciprocals of the half-extents, so the expected value can be
        // read back from them.
        projection[0][0] = 1.0f / c.halfWidth;
        projection[1][1] = 1.0f / c.halfHeight;
        projection[2][2] = 1.0f / 256.0f;
        projection[3][2] = 0.5f;
        EXPECT_FLOAT_EQ(shadowCullParameter(projection, c.resolution), c.parameter)
            << c.halfWidth << " x " << c.halfHeight << " at " << c.resolution;
    }
}

TEST(ShadowRendererTest, PushBlockHoldsTheMatrixAndTheExtrusionPerTexel) {
    const auto fit = fitShadowCascades(1.0f, 1.5f, glm::mat4(1.0f), glm::normalize(glm::vec3(0.2f, -1.0f, 0.1f)), 0.9f,
                                       64.0f, 2048, 1)
                         .front();
    const glm::mat4 lightViewProjection = fit.projection * fit.view;
    const ShadowPushConstants push = makeShadowPushConstants(lightViewProjection, -0.5f, 2048);
    unsigned char bytes[sizeof(push)];
    std::memcpy(bytes, &push, sizeof(push));
    // The first 64 bytes must be the sixteen floats of the matrix.
    EXPECT_EQ(std::memcmp(bytes, &lightViewProjection, 64), 0);
    float extrusion = 0.0f;
    std::memcpy(&extrusion, bytes + 64, 4);
    // -0.5 / 2048 is a power-of-two division, so it is exact in float and can be compared with
    // EXPECT_EQ.
    EXPECT_EQ(extrusion, -0.5f / 2048.0f);
    // Every byte after the extrusion float must be zero.
    for (std::size_t i = 68; i < sizeof(bytes); ++i) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
}

// The block shadow.vert declares has the byte layout of ShadowPushConstants.
TEST(ShadowRendererTest, ShaderPushBlockHasTheCppLayout) {
    const auto words = ShaderCompiler().compile(
        std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/shaders/shadow.vert", vk::ShaderStageFlagBits::eVertex, {});
    const uint32_t block = spirv::idNamed(words, "ShadowPush");
    // The matrix takes 64 bytes, and each of the four members after it takes 4.
    const uint32_t offsets[] = {0, 64, 68, 72, 76};
    for (uint32_t member = 0; member < std::size(offsets); ++member) {
        EXPECT_EQ(spirv::decoration(words, block, spv::DecorationOffset, member), offsets[member]) << member;
    }
    static_assert(offsetof(ShadowPushConstants, lightViewProjection) == 0);
}

} // namespace
