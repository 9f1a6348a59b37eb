/*
 * Checks, without a GPU, the records the scene pass hands its shaders: the switch bits built from
 * the settings, the byte layout of the frame constants, and the cascade record's square against
 * the area its shadow map covers. The cascade check fits cascades for several sun elevations and
 * tests random points both against the record's clip-space projection and against its square
 * across the light. The last test compiles pbr.frag and compares its block offsets, array stride
 * and bindings, read from the SPIR-V decorations, with the C++ records and offsetof.
 */
#include "renderer/PbrSceneRenderer.hpp"

#include "backend/ShaderCompiler.hpp"
#include "renderer/CascadeFitting.hpp"
#include "scene/Camera.hpp"
#include "support/Spirv.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

namespace spirv = test::spirv;

// visualizeCascades is bit 1, whiteWorld bit 2 and lightDensity bit 4; all three together give 7.
TEST(PbrSceneRendererTest, SwitchBitsFollowTheSettings) {
    const struct {
        bool visualize, white, density;
        uint32_t word;
    } cases[] = {{false, false, false, 0}, {true, false, false, 1}, {false, true, false, 2},
                 {false, false, true, 4},  {true, true, true, 7}};
    for (const auto& c : cases) {
        Settings settings;
        settings.visualizeCascades = c.visualize;
        settings.whiteWorld = c.white;
        settings.lightDensity = c.density;
        EXPECT_EQ(pbrSwitches(settings), c.word);
    }
}

TEST(PbrSceneRendererTest, FrameConstantsBytes) {
    Camera camera(1.0f, 0.01f, {1.0f, 2.0f, 3.0f}, {0.1f, 0.2f, 0.0f});
    DirectionalLight sun;
    sun.color = {0.5f, 0.25f, 1.0f};
    sun.power = 4.0f;
    const glm::mat3 basis = sun.orientation();
    const PbrFrameConstants constants = makePbrFrameConstants(camera, {64, 32}, sun, basis, {0.1f, 0.2f, 0.3f});
    // 60 floats is 240 bytes, which runs up to the last block offset, 236, plus one float.
    float words[60];
    std::memcpy(words, &constants, sizeof(words));
    // Words 0 to 15 hold the view matrix and 16 to 31 the projection.
    EXPECT_EQ(std::memcmp(&words[0], &camera.view, 64), 0);
    EXPECT_EQ(std::memcmp(&words[16], &camera.projection, 64), 0);
    const struct {
        int word;
        float value;
    } cases[] = {{32, 1.0f},  {33, 2.0f},  {34, 3.0f},         {35, 0.0f},          {36, 64.0f},        {37, 32.0f},
                 {38, 1 / 64.0f}, {39, 1 / 32.0f}, {40, 2.0f}, {41, 1.0f},          {42, 4.0f},         {43, 0.0f},
                 {44, basis[0].x}, {47, 0.0f}, {49, basis[1].y}, {51, 0.0f},       {52, basis[2].x},   {54, basis[2].z},
                 {55, 0.0f},  {56, 0.1f},  {57, 0.2f},         {58, 0.3f},          {59, 1.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(words[c.word], c.value) << "byte " << 4 * c.word;
    }
}

// The square a cascade record carries holds exactly the points that its map covers, so the shaders
// choose a cascade whose map has the point.
TEST(PbrSceneRendererTest, CascadeSquareIsTheAreaItsMapCovers) {
    DirectionalLight sun;
    for (const float elevation : {40.0f, 89.9f, 15.0f}) {
        sun.elevation = elevation;
        sun.azimuth = 130.0f;
        const glm::mat3 basis = sun.orientation();
        const glm::mat4 cameraView = glm::lookAt(glm::vec3(3, 2, 9), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
        // Five cascades with 2048-texel maps, matching the 2048 and the 7 / 2048 per-texel normal
        // bias checked below.
        const auto fits = fitShadowCascades(1.2f, 16.0f / 9.0f, cameraView, -basis[2], 0.9f, 64.0f, 2048, 5);
        // A fixed seed keeps the random points, and so any failure, reproducible.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-80.0f, 80.0f);
        for (std::size_t k = 0; k < fits.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "elevation " << elevation << " cascade " << k);
            const PbrCascadeRecord record =
                makePbrCascadeRecord(fits[k].view, fits[k].projection, 0.1f, 0.3f, 7.0f, 2048, fits[k].splitDepth, basis);
            EXPECT_FLOAT_EQ(record.normalBiasPerTexel, 7.0f / 2048.0f);
            EXPECT_EQ(record.splitDepth, fits[k].splitDepth);
            EXPECT_EQ(record.viewProjection, fits[k].projection * fits[k].view);
            int inside = 0;
            for (int i = 0; i < 2000; ++i) {
                // Points reach ±80 across the ground but stay within ±8 in height.
                const glm::vec3 p(coordinate(random), coordinate(random) * 0.1f, coordinate(random));
                const glm::vec4 clip = record.viewProjection * glm::vec4(p, 1.0f);
                // The point's coordinates along the two sun basis axes across the light, the same
                // axes the record's square is given in.
                const glm::vec2 across(glm::dot(basis[0], p), glm::dot(basis[1], p));
                const float margin = 1e-3f;
                // Points within 1e-3 of a clip edge are skipped, since float rounding could put
                // them on either side.
                if (std::abs(std::abs(clip.x) - 1.0f) < margin || std::abs(std::abs(clip.y) - 1.0f) < margin) {
                    continue;
                }
                const bool covered = std::abs(clip.x) <= 1.0f && std::abs(clip.y) <= 1.0f;
                const bool inSquare = across.x >= record.rect.x && across.y >= record.rect.y &&
                                      across.x <= record.rect.z && across.y <= record.rect.w;
                EXPECT_EQ(covered, inSquare) << p.x << "," << p.y << "," << p.z;
                inside += covered ? 1 : 0;
            }
            if (k == fits.size() - 1) {
                EXPECT_GT(inside, 0); // the test saw both sides
            }
        }
    }
}

// The blocks pbr.vert and pbr.frag declare have the byte layouts of the C++ records.
TEST(PbrSceneRendererTest, ShaderBlocksHaveTheCppLayouts) {
    const auto words = ShaderCompiler().compile(std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/shaders/pbr.frag",
                                                vk::ShaderStageFlagBits::eFragment, {});
    const uint32_t frame = spirv::idNamed(words, "PbrFrame");
    const uint32_t frameOffsets[] = {0, 64, 128, 140, 144, 148, 152, 156, 160, 172,
                                     176, 188, 192, 204, 208, 220, 224, 236};
    for (uint32_t member = 0; member < std::size(frameOffsets); ++member) {
        EXPECT_EQ(spirv::decoration(words, frame, spv::DecorationOffset, member), frameOffsets[member]);
    }
    const uint32_t frameVariable = spirv::variableOfType(words, frame);
    EXPECT_EQ(spirv::decoration(words, frameVariable, spv::DecorationDescriptorSet), 1u);
    EXPECT_EQ(spirv::decoration(words, frameVariable, spv::DecorationBinding), 0u);

    // A record used in a block and as a local has two types; the block's one carries the offsets.
    const uint32_t cascades = spirv::idNamed(words, "PbrCascades");
    // The block's member 0 is the cascade array. Its stride must equal sizeof(PbrCascadeRecord) so
    // that a C++ array of records lines up with it.
    const uint32_t array = spirv::definition(words, cascades).operands.at(1);
    EXPECT_EQ(spirv::decoration(words, array, spv::DecorationArrayStride), sizeof(PbrCascadeRecord));
    EXPECT_EQ(spirv::decoration(words, spirv::variableOfType(words, cascades), spv::DecorationBinding), 2u);
    // The array's element type is the record type that carries the member offsets.
    const uint32_t cascade = spirv::definition(words, array).operands.at(1);
    const uint32_t cascadeOffsets[] = {offsetof(PbrCascadeRecord, viewProjection), offsetof(PbrCascadeRecord, sampleBias),
                                       offsetof(PbrCascadeRecord, sampleBiasClamp),
                                       offsetof(PbrCascadeRecord, normalBiasPerTexel),
                                       offsetof(PbrCascadeRecord, splitDepth), offsetof(PbrCascadeRecord, rect)};
    for (uint32_t member = 0; member < std::size(cascadeOffsets); ++member) {
        EXPECT_EQ(spirv::decoration(words, cascade, spv::DecorationOffset, member), cascadeOffsets[member]);
    }
}

} // namespace
