// The fog passes' CPU side: the records they push and upload, the fog result's size, and the GLSL
// interface the three programs declare.
#include "renderer/FogLightRenderer.hpp"
#include "renderer/FogRenderer.hpp"

#include "backend/ShaderCompiler.hpp"
#include "renderer/CascadeFitting.hpp"
#include "scene/Camera.hpp"
#include "support/Spirv.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace spirv = test::spirv;

// A camera somewhere in the city, turned and tilted, at 16:9.
Camera cityCamera() {
    // The city camera's constructor takes a field of view, a near plane, a position and an
    // orientation, then gets a 1600 x 900 window.
    Camera camera(1.2217305f, 0.01f, {3.0f, 1.7f, -8.0f}, {-0.2f, 0.7f, 0.0f});
    camera.width = 1600.0f;
    camera.height = 900.0f;
    // Called after width and height are set, so the projection reflects the 16:9 window rather
    // than whatever it was built with.
    camera.updateProjection();
    return camera;
}

// Where a view-space point lands in normalised device coordinates, y up.
glm::vec2 projectView(const glm::mat4& projection, const glm::vec3& viewPoint) {
    // The divide by w turns clip space into normalised device coordinates; for a point ahead of a
    // perspective camera w is its positive distance along the view axis.
    const glm::vec4 clip = projection * glm::vec4(viewPoint, 1.0f);
    return glm::vec2(clip) / clip.w;
}

// The view-space point at `depth` in the direction the factors give cell (x, y), row 0 at the top.
glm::vec3 cellPoint(const glm::vec4& factors, float x, float y, float depth) {
    // factors.x and factors.y scale the cell index and factors.z and factors.w offset it, giving a
    // direction per unit depth; multiplying by depth puts the point on the plane z = -depth, and
    // the y term is negated because rows count down while view-space y points up.
    return {(x * factors.x + factors.z) * depth, -(y * factors.y + factors.w) * depth, -depth};
}

TEST(FogRendererTest, ResultIsHalfTheSwapchainRoundedDownAndNeverEmpty) {
    const struct {
        vk::Extent2D swapchain, result;
    } cases[] = {{{1600, 900}, {800, 450}}, {{1601, 901}, {800, 450}}, {{1, 1}, {1, 1}}, {{3, 1}, {1, 1}}};
    for (const auto& c : cases) {
        EXPECT_EQ(fogResultExtent(c.swapchain), c.result) << c.swapchain.width << " x " << c.swapchain.height;
    }
}

// The grid's cells project back onto their centres, whatever the window: the froxel grid depends on
// the projection only.
TEST(FogRendererTest, FroxelCellsAreTheCellsOfAFixedScreenGrid) {
    const Camera camera = cityCamera();
    const FogLightPushConstants push = makeFogLightPushConstants(camera.projection, camera.view, camera.near);
    for (const auto& [x, y] : {std::pair{0u, 0u}, {31u, 17u}, {16u, 9u}, {5u, 12u}}) {
        // The depth of 7 is arbitrary: projecting divides it back out, so any depth should land on
        // the same cell centre.
        const glm::vec2 ndc = projectView(camera.projection, cellPoint(push.cellToView, float(x), float(y), 7.0f));
        // A cell's centre in NDC: column 31 of the grid maps to (31.5 / froxelColumns) * 2 - 1,
        // and rows are flipped so row 0 is at the top (y = 1).
        EXPECT_NEAR(ndc.x, (x + 0.5) / froxelColumns * 2.0 - 1.0, 1e-5) << x << "," << y;
        EXPECT_NEAR(ndc.y, 1.0 - (y + 0.5) / froxelRows * 2.0, 1e-5) << x << "," << y;
    }
    EXPECT_NEAR(glm::distance(push.cameraPosition, camera.position), 0.0f, 1e-5f);
    // The camera looks along its local -Z: a point ahead of it lies along the forward axis.
    const glm::vec3 ahead = glm::vec3(glm::inverse(camera.view) * glm::vec4(0.0f, 0.0f, -5.0f, 1.0f));
    // Five units along the view's -Z should be five units along cameraForward, so the forward axis
    // must be a unit vector in world space.
    EXPECT_NEAR(glm::dot(push.cameraForward, ahead - camera.position), 5.0f, 1e-4f);
    EXPECT_EQ(push.near, camera.near);
    // The padding member must be pushed as zero.
    EXPECT_EQ(push.reserved, 0u);
}

TEST(FogRendererTest, SamplePushConstantsDescribeTheCameraAndTheSunInViewSpace) {
    const Camera camera = cityCamera();
    DirectionalLight sun;
    sun.elevation = 25.0f;
    sun.azimuth = 130.0f;
    sun.color = {1.0f, 0.5f, 0.25f};
    sun.power = 4.0f;
    // The medium's fields, in the order the assertions below read them: samples 8,
    // targetStepContribution 0.1, density 0.2, heightFalloff 0.3, g 0.6 and the fog colour.
    const FogMedium medium{8, 0.1f, 0.2f, 0.3f, 0.6f, {0.9f, 0.8f, 0.7f}};
    const vk::Extent2D result(800, 450);
    // The ambient colour {0.1, 0.2, 0.3} and frame index 77 are passed straight through to the
    // record.
    const FogSamplePushConstants push = makeFogSamplePushConstants(camera.view, camera.projection, camera.near, result,
                                                                   sun, {0.1f, 0.2f, 0.3f}, medium, 77);

    // Pixel (799, 0) is the top-right pixel of the 800 x 450 result; its centre should reach NDC x
    // = 799.5 / 800 * 2 - 1 = 0.99875 and y = 1 - 0.5 / 450 * 2.
    const glm::vec2 ndc = projectView(camera.projection, cellPoint(push.pixelToView, 799.0f, 0.0f, 3.0f));
    EXPECT_NEAR(ndc.x, 799.5 / 800.0 * 2.0 - 1.0, 1e-5);
    EXPECT_NEAR(ndc.y, 1.0 - 0.5 / 450.0 * 2.0, 1e-5);

    // Directions that the camera's view maps to the same view-space axes as the pushed ones.
    const glm::mat3 basis = sun.orientation();
    // A w of 0 drops the view's translation, so only the rotation acts on the direction.
    const auto toView = [&](const glm::vec3& direction) { return glm::vec3(camera.view * glm::vec4(direction, 0.0f)); };
    EXPECT_NEAR(glm::distance(push.sunDirection, toView(basis[2])), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(push.sunRight, toView(basis[0])), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(push.sunUp, toView(basis[1])), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(push.worldUp, toView({0.0f, 1.0f, 0.0f})), 0.0f, 1e-5f);
    EXPECT_NEAR(push.cameraHeight, camera.position.y, 1e-5f);
    EXPECT_NEAR(glm::distance(push.cameraPosition, camera.position), 0.0f, 1e-5f);
    // The radiance is the sun's colour scaled by its power: (1, 0.5, 0.25) * 4 = (4, 2, 1).
    EXPECT_EQ(push.sunRadiance, glm::vec3(4.0f, 2.0f, 1.0f));
    EXPECT_EQ(push.fogColor, medium.color);
    EXPECT_EQ(push.samples, 8);
    EXPECT_EQ(push.density, 0.2f);
    EXPECT_EQ(push.targetStepContribution, 0.1f);
    EXPECT_EQ(push.heightFalloff, 0.3f);
    EXPECT_EQ(push.g, 0.6f);
    EXPECT_EQ(push.frameIndex, 77u);

    // Looking straight at the sun, the sun lies ahead.
    const glm::vec3 toSun = basis[2];
    // A view built to look along the sun's basis[2] axis; since a view maps its forward direction
    // to -Z, the pushed sun direction must come out as (0, 0, -1).
    const glm::mat4 facingSun = glm::lookAt(camera.position, camera.position + toSun, glm::vec3(0.0f, 1.0f, 0.0f));
    const FogSamplePushConstants facing = makeFogSamplePushConstants(facingSun, camera.projection, camera.near, result,
                                                                     sun, {}, medium, 0);
    EXPECT_NEAR(glm::distance(facing.sunDirection, glm::vec3(0.0f, 0.0f, -1.0f)), 0.0f, 1e-5f);
}

// A cascade record takes points of the camera's view space to the cascade's clip space, and its
// square holds exactly the points the map covers, measured from the camera.
TEST(FogRendererTest, CascadeRecordsWorkInTheCamerasViewSpace) {
    const Camera camera = cityCamera();
    DirectionalLight sun;
    sun.elevation = 35.0f;
    sun.azimuth = 20.0f;
    const glm::mat3 basis = sun.orientation();
    // Each fit gives a cascade's light view and projection; the record built from it is checked
    // against them point by point.
    const auto fits = fitShadowCascades(camera.fov, camera.aspect, camera.view, -basis[2], 0.9f, 64.0f, 2048, 5);
    const glm::mat4 invView = glm::inverse(camera.view);
    for (const CascadeFit& fit : fits) {
        const FogCascadeRecord record = makeFogCascadeRecord(fit.view, fit.projection, invView, basis);
        const glm::mat4 toCascade = fit.projection * fit.view;
        // The map's centre, a corner just inside it and a point just outside, on the plane z = 0
        // of the light view.
        const glm::mat4 lightToWorld = glm::inverse(fit.view);
        // Half the side of the map's square, taken as the reciprocal of the projection's x scale.
        const float halfSide = 1.0f / fit.projection[0][0];
        const struct {
            glm::vec2 lightXY;
            bool inside;
        } points[] = {{{0.0f, 0.0f}, true}, {{0.99f * halfSide, -0.99f * halfSide}, true}, {{1.01f * halfSide, 0.0f}, false}};
        for (const auto& p : points) {
            const glm::vec3 world(lightToWorld * glm::vec4(p.lightXY, 0.0f, 1.0f));
            // Going world to camera view and then through the record must match going world to
            // cascade clip directly, within 1e-3.
            const glm::vec4 viaCamera = record.viewToCascadeClip * (camera.view * glm::vec4(world, 1.0f));
            const glm::vec4 direct = toCascade * glm::vec4(world, 1.0f);
            EXPECT_NEAR(glm::distance(viaCamera, direct), 0.0f, 1e-3f);
            const glm::vec3 fromCamera = world - camera.position;
            // The point's offsets from the camera along the sun's right and up axes; rect holds
            // the minimum x and y in x, y and the maximum in z, w.
            const glm::vec2 across(glm::dot(basis[0], fromCamera), glm::dot(basis[1], fromCamera));
            const bool inRect = across.x >= record.rect.x && across.y >= record.rect.y && across.x <= record.rect.z &&
                                across.y <= record.rect.w;
            EXPECT_EQ(inRect, p.inside) << p.lightXY.x << "," << p.lightXY.y;
        }
    }
}

// The programs compile in both depth variants and declare the bindings, workgroup sizes and record
// layouts that the C++ side relies on.
TEST(FogRendererTest, ProgramsDeclareTheInterfaceOfTheirPasses) {
    const std::filesystem::path shaders = std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/shaders";
    const ShaderCompiler compiler;
    const auto compile = [&](const char* file, bool multisampledDepth) {
        // Defining MSAA_DEPTH selects the multisampled-depth variant of a program.
        return compiler.compile(shaders / file, vk::ShaderStageFlagBits::eCompute,
                                {.macros = multisampledDepth ? std::vector<std::string>{"MSAA_DEPTH"}
                                                             : std::vector<std::string>{}});
    };
    const auto localSize = [](const std::vector<uint32_t>& words) {
        for (const auto& i : spirv::instructions(words)) {
            // An OpExecutionMode LocalSize instruction carries the entry point and the mode, then
            // the x, y and z sizes, which are returned; a program without one yields an empty
            // list.
            if (i.opcode == spv::OpExecutionMode && i.operands.at(1) == spv::ExecutionModeLocalSize) {
                return std::vector<uint32_t>(i.operands.begin() + 2, i.operands.end());
            }
        }
        return std::vector<uint32_t>{};
    };
    const auto binding = [](const std::vector<uint32_t>& words, const std::string& name, bool block) {
        const uint32_t id = spirv::idNamed(words, name);
        // A block name names its type, so the variable of that type carries the decorations; a
        // plain name is already the variable.
        const uint32_t variable = block ? spirv::variableOfType(words, id) : id;
        // A missing set or binding reads as 99, so the comparison fails instead of dereferencing
        // an empty optional.
        return std::pair{spirv::decoration(words, variable, spv::DecorationDescriptorSet).value_or(99),
                         spirv::decoration(words, variable, spv::DecorationBinding).value_or(99)};
    };
    const auto memberOffsets = [](const std::vector<uint32_t>& words, const std::string& type) {
        const uint32_t id = spirv::idNamed(words, type);
        std::vector<uint32_t> offsets;
        // Members are counted until one has no Offset decoration, so the list stops at the first
        // undecorated member.
        for (uint32_t member = 0; spirv::decoration(words, id, spv::DecorationOffset, member); ++member) {
            offsets.push_back(*spirv::decoration(words, id, spv::DecorationOffset, member));
        }
        return offsets;
    };
    using Binding = std::pair<uint32_t, uint32_t>;

    const auto froxel = compile("light_froxel_assign.comp", false);
    // One workgroup per froxel column, one invocation for each depth slice.
    EXPECT_EQ(localSize(froxel), (std::vector<uint32_t>{froxelSlices, 1, 1}));
    EXPECT_EQ(binding(froxel, "FroxelWords", true), Binding(0, 0));
    EXPECT_EQ(binding(froxel, "Lights", true), Binding(0, 1));
    // The GLSL block's member offsets must equal the C++ struct's, member for member, or the
    // pushed bytes would be read in the wrong places.
    EXPECT_EQ(memberOffsets(froxel, "FogLightPush"),
              (std::vector<uint32_t>{offsetof(FogLightPushConstants, invView), offsetof(FogLightPushConstants, cellToView),
                                     offsetof(FogLightPushConstants, cameraPosition), offsetof(FogLightPushConstants, near),
                                     offsetof(FogLightPushConstants, cameraForward),
                                     offsetof(FogLightPushConstants, reserved)}));

    // Both variants must keep the same bindings and layouts, since one C++ pass drives either.
    for (const bool multisampled : {false, true}) {
        SCOPED_TRACE(multisampled ? "multisampled depth" : "single-sample depth");
        const auto sample = compile("fog.comp", multisampled);
        EXPECT_EQ(localSize(sample), (std::vector<uint32_t>{8, 8, 1}));
        EXPECT_EQ(binding(sample, "sceneDepth", false), Binding(0, 0));
        EXPECT_EQ(binding(sample, "fogResult", false), Binding(0, 1));
        EXPECT_EQ(binding(sample, "shadowMaps", false), Binding(0, 2));
        EXPECT_EQ(binding(sample, "FogCascades", true), Binding(0, 3));
        EXPECT_EQ(binding(sample, "Lights", true), Binding(0, 4));
        EXPECT_EQ(binding(sample, "FroxelWords", true), Binding(0, 5));
        EXPECT_EQ(binding(sample, "blueNoise", false), Binding(0, 6));
        // The cascade record's matrix and rect must sit where the C++ FogCascadeRecord puts them.
        EXPECT_EQ(memberOffsets(sample, "FogCascade"),
                  (std::vector<uint32_t>{offsetof(FogCascadeRecord, viewToCascadeClip), offsetof(FogCascadeRecord, rect)}));
        using P = FogSamplePushConstants;
        EXPECT_EQ(memberOffsets(sample, "FogSamplePush"),
                  (std::vector<uint32_t>{offsetof(P, invView), offsetof(P, pixelToView), offsetof(P, sunUp),
                                         offsetof(P, near), offsetof(P, sunRight), offsetof(P, density),
                                         offsetof(P, sunRadiance), offsetof(P, targetStepContribution),
                                         offsetof(P, ambientColor), offsetof(P, cameraHeight), offsetof(P, worldUp),
                                         offsetof(P, heightFalloff), offsetof(P, fogColor), offsetof(P, samples),
                                         offsetof(P, sunDirection), offsetof(P, g), offsetof(P, cameraPosition),
                                         offsetof(P, frameIndex)}));

        // The filter program reads the scene depth and the fog result and writes the HDR colour at
        // bindings 0 to 2.
        const auto filter = compile("fog_filter.comp", multisampled);
        EXPECT_EQ(localSize(filter), (std::vector<uint32_t>{8, 8, 1}));
        EXPECT_EQ(binding(filter, "sceneDepth", false), Binding(0, 0));
        EXPECT_EQ(binding(filter, "fogResult", false), Binding(0, 1));
        EXPECT_EQ(binding(filter, "hdrColor", false), Binding(0, 2));
        // The filter's push record holds only the near plane and the depth sharpness.
        EXPECT_EQ(memberOffsets(filter, "FogFilterPush"),
                  (std::vector<uint32_t>{offsetof(FogFilterPushConstants, near),
                                         offsetof(FogFilterPushConstants, depthSharpness)}));
    }
}

} // namespace
