// The depth pre-pass on lavapipe: the depth it leaves in the compute depth copy, and that the scene
// pass, testing EQUAL against it, shades exactly the pixels it covered.
#include "renderer/DepthPrepassRenderer.hpp"
#include "renderer/PbrSceneRenderer.hpp"
#include "scene/GpuData.hpp"
#include "support/GpuTestContext.hpp"
#include "support/PassAllocators.hpp"
#include "support/ImageTransfer.hpp"
#include "support/ScenePassTargets.hpp"

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr vk::Extent2D extent{64, 48};

// In debug mode, so that the debug names and command labels are recorded and validated too.
class DepthPrepassRendererGpuTest : public test::DebugModeGpuTest {
protected:
    DepthPrepassRendererGpuTest() {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        culler.createPipeline(gpu.device(), loader);
    }

    void clearDepthCopy(test::HdrTargets& targets, float value) {
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            targets.depthCopy.barrier(cmd, ImageResourceState::TransferDst);
            cmd.clearDepthStencilImage(targets.depthCopy.getImage(), vk::ImageLayout::eTransferDstOptimal,
                                       vk::ClearDepthStencilValue(value, 0),
                                       targets.depthCopy.properties.fullRange());
        });
    }

    ShaderLoader loader;
    DepthPrepassRenderer renderer{gpu.physicalDevice()};
    FrustumCuller culler{gpu.device(), gpu.physicalDevice()};
};

TEST_F(DepthPrepassRendererGpuTest, DepthCopyHoldsTheSceneDepthAndZeroElsewhere) {
    test::GltfBuilder builder;
    builder.setRoots({test::addQuad(builder, 0.5f, builder.addMaterial())});
    scene::Scene scene = test::loadScene(gpu, builder);
    const uint32_t drawCount = scene.gpu.drawCount;
    // The loader refuses scenes without draws; the pass still has to clear depth for one.
    const struct {
        vk::SampleCountFlagBits samples;
        bool drawn;
        bool culling;
    } cases[] = {{vk::SampleCountFlagBits::e1, true, true},   {vk::SampleCountFlagBits::e4, true, true},
                 {vk::SampleCountFlagBits::e1, true, false},  {vk::SampleCountFlagBits::e1, false, true},
                 {vk::SampleCountFlagBits::e4, false, true},  {vk::SampleCountFlagBits::e1, false, false}};
    const Camera camera = test::frontCamera(extent, 0.1f);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << vk::to_string(c.samples) << (c.drawn ? " quad" : " no draws")
                                        << (c.culling ? ", culled" : ", not culled"));
        scene.gpu.drawCount = c.drawn ? drawCount : 0;
        renderer.frustumCulling = c.culling;
        test::HdrTargets targets(gpu, extent, c.samples);
        renderer.createPipeline(gpu.device(), loader, targets.framebuffer);
        clearDepthCopy(targets, 0.7f); // last frame's depth must not survive
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            renderer.execute(frame.into(cmd), targets.framebuffer,
                             targets.depthCopy.transientPair(), camera, scene.gpu, culler);
        });
        const bool resolved = c.samples != vk::SampleCountFlagBits::e1;
        // The resolve's read of the samples is part of the last use, so the next write waits for it.
        ImageResourceState resolvedDepth = ImageResourceState::DepthAttachmentWrite;
        resolvedDepth.stage |= vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        resolvedDepth.access |= vk::AccessFlagBits2::eColorAttachmentRead;
        EXPECT_EQ(targets.depth.state, resolved ? resolvedDepth : ImageResourceState::TransferSrc);
        EXPECT_EQ(targets.depthCopy.state,
                  resolved ? ImageResourceState::ColorAttachmentWrite : ImageResourceState::TransferDst);

        const auto depth = test::readDepth(gpu, targets.depthCopy);
        int covered = 0;
        for (uint32_t y = 0; y < extent.height; ++y) {
            for (uint32_t x = 0; x < extent.width; ++x) {
                const glm::vec3 p = test::pointOnGround(camera, extent, x, y);
                const float distanceToEdge = 0.5f - std::max(std::abs(p.x), std::abs(p.y));
                const float value = depth[y * extent.width + x];
                if (c.drawn && distanceToEdge > 0.03f) {
                    // Reverse Z: near / distance for the quad 2 units in front of the camera.
                    ASSERT_NEAR(value, 0.05f, 1e-6f) << x << "," << y;
                    ++covered;
                } else if (!c.drawn || distanceToEdge < -0.03f) {
                    ASSERT_EQ(value, 0.0f) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(covered > 100, c.drawn);
    }
}

// While culling is paused the frustum stays at the camera of the frame the pause began in: what
// comes into view afterwards is not drawn, and nothing is culled with culling off.
TEST_F(DepthPrepassRendererGpuTest, PausedCullingKeepsTheFrustumWhileTheCameraMoves) {
    test::GltfBuilder builder;
    const int material = builder.addMaterial();
    const int here = test::addQuad(builder, 0.5f, material, "here");
    const int there = test::addQuad(builder, 0.5f, material, "there");
    builder.model.nodes[there].translation = {10.0, 0.0, 0.0};
    builder.setRoots({here, there});
    scene::Scene scene = test::loadScene(gpu, builder);

    const Camera atHere = test::frontCamera(extent);
    Camera atThere = atHere;
    atThere.position.x = 10.0f; // each camera sees only its own quad
    atThere.updateView();
    test::HdrTargets targets(gpu, extent, vk::SampleCountFlagBits::e1);
    renderer.createPipeline(gpu.device(), loader, targets.framebuffer);
    const struct {
        bool pause;
        bool culling;
        const Camera* camera;
        bool quadDrawn;
    } frames[] = {
        {false, true, &atHere, true},   {true, true, &atHere, true},   {true, true, &atThere, false},
        {true, false, &atThere, true},  {true, true, &atThere, false}, {false, true, &atThere, true},
        {true, true, &atThere, true},   {true, true, &atHere, false},
    };
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        renderer.pauseCulling = frames[i].pause;
        renderer.frustumCulling = frames[i].culling;
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            renderer.execute(frame.into(cmd), targets.framebuffer, targets.depthCopy.transientPair(), *frames[i].camera,
                             scene.gpu, culler);
        });
        const auto depth = test::readDepth(gpu, targets.depthCopy);
        const auto covered = std::count_if(depth.begin(), depth.end(), [](float d) { return d > 0.0f; });
        EXPECT_EQ(covered > 100, frames[i].quadDrawn) << covered << " pixels covered";
    }
}

// Tilted, scaled and overlapping surfaces at many depths: where the scene pass finds no equal depth
// the colour would keep what the attachment held before.
TEST_F(DepthPrepassRendererGpuTest, ScenePassShadesExactlyThePixelsOfThePrepass) {
    test::GltfBuilder builder;
    const int material = builder.addMaterial();
    builder.model.materials[material].pbrMetallicRoughness.metallicFactor = 0.0;
    const int ground = test::addQuad(builder, 0.6f, material, "ground");
    const int tilted = test::addQuad(builder, 0.4f, material, "tilted");
    const glm::quat rotation = glm::angleAxis(0.9f, glm::normalize(glm::vec3(1.0f, 0.3f, 0.2f)));
    builder.model.nodes[tilted].rotation = {rotation.x, rotation.y, rotation.z, rotation.w};
    builder.model.nodes[tilted].translation = {0.13, -0.07, 0.31};
    builder.model.nodes[tilted].scale = {1.3, 0.7, 1.0};
    const int far = test::addQuad(builder, 5.0f, material, "far");
    builder.model.nodes[far].translation = {0.0, 0.0, -5.77};
    builder.setRoots({ground, tilted, far});
    scene::Scene scene = test::loadScene(gpu, builder);

    const Camera camera = test::frontCamera(extent, 0.013f);
    DirectionalLight sun;
    Settings settings;
    PbrSceneRenderer pbr(gpu.device());
    test::ScenePassInputs inputs(gpu, extent, 5);
    inputs.shadows.update(camera.fov, camera.aspect, camera.view, -sun.orientation()[2]);

    const glm::vec4 stale(-5.0f, -6.0f, -7.0f, -8.0f);
    for (const auto samples : {vk::SampleCountFlagBits::e1, vk::SampleCountFlagBits::e4}) {
        SCOPED_TRACE(vk::to_string(samples));
        test::HdrTargets targets(gpu, extent, samples);
        renderer.createPipeline(gpu.device(), loader, targets.framebuffer);
        pbr.createPipeline(gpu.device(), loader, targets.framebuffer);
        test::fillHdrColor(gpu, targets.color, stale);
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            renderer.execute(frame.into(cmd), targets.framebuffer,
                             targets.depthCopy.transientPair(), camera, scene.gpu, culler);
            pbr.execute(frame.into(cmd), targets.framebuffer, camera, scene.gpu, culler, sun,
                        inputs.shadows.cascades, inputs.ambientOcclusion.transientPair(), inputs.lightTiles, settings);
        });
        if (samples != vk::SampleCountFlagBits::e1) {
            continue; // the resolve and both passes ran without a validation message
        }
        const auto depth = test::readDepth(gpu, targets.depthCopy);
        const auto color = test::readHdrColor(gpu, targets.color);
        int shaded = 0;
        for (std::size_t i = 0; i < depth.size(); ++i) {
            const bool keptStale = color[i] == stale;
            ASSERT_EQ(depth[i] > 0.0f, !keptStale) << "pixel " << i % extent.width << "," << i / extent.width;
            shaded += keptStale ? 0 : 1;
        }
        // The far quad leaves the left and right columns empty; everything else is drawn.
        EXPECT_GT(shaded, int(depth.size() / 2));
        EXPECT_LT(shaded, int(depth.size()));
    }
}

} // namespace
