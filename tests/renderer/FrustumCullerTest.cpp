/*
 * Tests the host side of frustum culling: the layout of the culled-draw buffer, the parameter
 * block that makeFrustumCullParams fills, and the planes extractFrustumPlanes takes from a
 * view-projection. The buffer holds the commands first and the count at an aligned offset 32 bytes
 * before the end. The last test compiles frustum_cull.comp from the source tree and reads its
 * SPIR-V decorations. This ties the C++ struct's offsets, the descriptor set and bindings, and the
 * command stride to what the shader declares, so a change on one side alone fails here.
 */
#include "renderer/FrustumCuller.hpp"

#include "backend/ShaderCompiler.hpp"
#include "renderer/CascadeFitting.hpp"
#include "scene/Camera.hpp"
#include "support/Spirv.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

namespace {

namespace spirv = test::spirv;

TEST(FrustumCullerTest, CountFollowsTheCommandsAtAnAlignedOffset) {
    // Each row gives the draws, the alignment, the expected count offset, the size and the
    // workgroups. With 65 draws at 16, the 1300 bytes of commands round up to 1312, and 32 more
    // give 1344. 64 draws fit one workgroup and 65 need two. With 1001 draws at 256, 20020 bytes
    // round up to 20224.
    const struct {
        uint32_t draws;
        vk::DeviceSize alignment;
        vk::DeviceSize countOffset;
        vk::DeviceSize size;
        uint32_t workgroups;
    } cases[] = {
        {1, 16, 32, 64, 1},
        {64, 16, 1280, 1312, 1},
        {65, 16, 1312, 1344, 2},
        {1000, 16, 20000, 20032, 16},
        {1001, 16, 20032, 20064, 16},
        // A device that wants storage descriptors at multiples of 64 or 256.
        {1, 64, 64, 96, 1},
        {1000, 64, 20032, 20064, 16},
        {1001, 256, 20224, 20256, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.draws << " draws, alignment " << c.alignment);
        const CulledDrawLayout layout = culledDrawLayout(c.draws, c.alignment);
        EXPECT_EQ(layout.commandsSize, 20u * c.draws);
        EXPECT_EQ(layout.countOffset, c.countOffset);
        EXPECT_EQ(layout.size, c.size);
        // The draws find the count 32 bytes before the end.
        EXPECT_EQ(layout.size - 32, layout.countOffset);
        EXPECT_EQ(layout.workgroups, c.workgroups);
    }
}

TEST(FrustumCullerTest, BlockCarriesBothFrustumsAndTheParameter) {
    const glm::mat4 first = glm::perspective(1.0f, 1.5f, 0.1f, 50.0f) *
                            glm::lookAt(glm::vec3(1, 2, 3), glm::vec3(0), glm::vec3(0, 1, 0));
    const glm::mat4 second = glm::ortho(-4.0f, 4.0f, -3.0f, 3.0f, 0.0f, 10.0f);

    const FrustumCullParams alone = makeFrustumCullParams(first, nullptr, 0.0f);
    unsigned char bytes[sizeof(FrustumCullParams)];
    std::memcpy(bytes, &alone, sizeof(bytes));
    // With no previous frustum, the previous planes at bytes 96 to 191 stay zero. So do the
    // parameter, the flag and the reserved words at bytes 192 to 207.
    for (std::size_t i = 96; i < 192; ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    for (std::size_t i = 192; i < 208; ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(alone.planes, extractFrustumPlanes(first, true));

    const FrustumCullParams both = makeFrustumCullParams(first, &second, 0.25f);
    std::memcpy(bytes, &both, sizeof(bytes));
    uint32_t hasPrevious = 0;
    float parameter = 0.0f;
    // Reading by byte offset rather than by member also fixes where the shader finds the parameter
    // (192) and the flag (196).
    std::memcpy(&hasPrevious, bytes + 196, 4);
    std::memcpy(&parameter, bytes + 192, 4);
    EXPECT_EQ(hasPrevious, 1u);
    EXPECT_EQ(parameter, 0.25f);
    EXPECT_EQ(both.planes, alone.planes);
    EXPECT_EQ(both.previousPlanes, extractFrustumPlanes(second, true));
    for (std::size_t i = 200; i < 208; ++i) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
}

// A point lies on the inner side of a plane exactly when its clip coordinates are inside that
// side of the clip volume (-w <= x, y <= w; -w <= z <= w), and the normalised planes have unit normals.
TEST(FrustumCullerTest, PlanesBoundTheClipVolume) {
    Camera camera(1.1f, 0.1f, glm::vec3(3.0f, 2.0f, 9.0f), glm::vec3(-0.2f, 0.4f, 0.1f));
    camera.width = 160.0f;
    camera.height = 90.0f;
    camera.updateProjection();
    const auto cascades = fitShadowCascades(1.1f, 16.0f / 9.0f, camera.view,
                                            glm::normalize(glm::vec3(0.3f, -1.0f, 0.2f)), 0.9f, 64.0f, 2048, 2);
    const struct {
        const char* name;
        glm::mat4 matrix;
    } cases[] = {
        {"identity", glm::mat4(1.0f)},
        {"camera, reverse depth without far plane", camera.projection * camera.view},
        {"shadow cascade", cascades[1].projection * cascades[1].view},
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<float> across(-1.5f, 1.5f);
    std::uniform_real_distribution<float> depth(0.02f, 1.5f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool normalize : {false, true}) {
            const FrustumPlanes planes = extractFrustumPlanes(c.matrix, normalize);
            if (normalize) {
                for (const glm::vec4& plane : planes) {
                    EXPECT_NEAR(glm::length(glm::vec3(plane)), 1.0f, 1e-5f);
                }
            }
            const glm::mat4 inverse = glm::inverse(c.matrix);
            int inside = 0;
            for (int i = 0; i < 500; ++i) {
                // Random points in normalised device coordinates reach past the x and y sides and
                // past z = 1, then go back to world space. Points fall on both sides of most
                // planes.
                glm::vec4 world = inverse * glm::vec4(across(random), across(random), depth(random), 1.0f);
                world /= world.w;
                const glm::vec4 clip = c.matrix * world;
                const float sides[6] = {clip.w + clip.x, clip.w - clip.x, clip.w + clip.y,
                                        clip.w - clip.y, clip.w + clip.z, clip.w - clip.z};
                // Plane p must agree in sign with clip side p, in the order w + x, w - x, w + y, w
                // - y, w + z, w - z.
                bool all = true;
                for (int p = 0; p < 6; ++p) {
                    all = all && sides[p] >= 0.0f;
                    if (std::abs(sides[p]) < 1e-3f * (std::abs(clip.w) + 1.0f)) {
                        continue; // on the plane, within rounding
                    }
                    const float side = glm::dot(glm::vec3(planes[p]), glm::vec3(world)) + planes[p].w;
                    EXPECT_EQ(side >= 0.0f, sides[p] > 0.0f) << "plane " << p << ", point " << i;
                }
                inside += all ? 1 : 0;
            }
            EXPECT_GT(inside, 50); // both sides seen
        }
    }
}

TEST(FrustumCullerTest, PlaneWithoutDirectionStaysAsItIs) {
    // Row 3 equals row 0: the first plane is 2 * row 0, the second is all zero.
    glm::mat4 m(1.0f);
    m[0][3] = 1.0f;
    m[3][3] = 0.0f;
    const FrustumPlanes planes = extractFrustumPlanes(m, true);
    // The zero plane has a zero-length normal, so normalising must leave it all zero instead of
    // dividing by zero. The other plane still gets a unit normal.
    EXPECT_EQ(planes[1], glm::vec4(0.0f));
    EXPECT_NEAR(glm::length(glm::vec3(planes[0])), 1.0f, 1e-6f);
}

// The block frustum_cull.comp declares has the byte layout of FrustumCullParams.
TEST(FrustumCullerTest, ShaderBlockHasTheCppLayout) {
    // This compiles the shader source itself, so an edit to its declared block is caught without
    // running it.
    const auto words = ShaderCompiler().compile(
        std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/shaders/frustum_cull.comp",
        vk::ShaderStageFlagBits::eCompute, {});
    const uint32_t block = spirv::idNamed(words, "FrustumCullParams");
    const uint32_t offsets[] = {offsetof(FrustumCullParams, planes), offsetof(FrustumCullParams, previousPlanes),
                                offsetof(FrustumCullParams, parameter), offsetof(FrustumCullParams, hasPrevious),
                                offsetof(FrustumCullParams, reserved)};
    // Each member's Offset decoration must equal offsetof of the matching C++ member, taken in
    // declaration order.
    for (uint32_t member = 0; member < std::size(offsets); ++member) {
        EXPECT_EQ(spirv::decoration(words, block, spv::DecorationOffset, member), offsets[member]) << member;
    }
    const uint32_t variable = spirv::variableOfType(words, block);
    EXPECT_EQ(spirv::decoration(words, variable, spv::DecorationDescriptorSet), 1u);
    EXPECT_EQ(spirv::decoration(words, variable, spv::DecorationBinding), 3u);

    // The three storage buffers share set 1 with the parameter block, at bindings 0 to 2.
    const struct {
        const char* block;
        uint32_t binding;
    } buffers[] = {{"SceneDrawCommands", 0}, {"CulledDrawCommands", 1}, {"CulledDrawCount", 2}};
    for (const auto& b : buffers) {
        const uint32_t id = spirv::variableOfType(words, spirv::idNamed(words, b.block));
        EXPECT_EQ(spirv::decoration(words, id, spv::DecorationDescriptorSet), 1u) << b.block;
        EXPECT_EQ(spirv::decoration(words, id, spv::DecorationBinding), b.binding) << b.block;
    }
    const uint32_t commands = spirv::idNamed(words, "CulledDrawCommands");
    // The array stride must be sizeof(vk::DrawIndexedIndirectCommand), 20 bytes, the same per-draw
    // size culledDrawLayout counts. The indirect draw then reads each command where the shader
    // wrote it.
    const uint32_t array = spirv::definition(words, commands).operands.at(1);
    EXPECT_EQ(spirv::decoration(words, array, spv::DecorationArrayStride), sizeof(vk::DrawIndexedIndirectCommand));
}

} // namespace
