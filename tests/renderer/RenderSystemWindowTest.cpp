// The render system on a real window (Xvfb) and lavapipe with validation on: frames in flight with
// every pass recorded, async compute on and off, a resize in the middle, and rebuilds that fail.
#include "DebugMode.hpp"
#include "Settings.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/BlobSystem.hpp"
#include "renderer/RenderSystem.hpp"
#include "renderer/ShadowCascades.hpp"
#include "scene/Camera.hpp"
#include "scene/Scene.hpp"
#include "scene/SceneLoader.hpp"
#include "support/ApplicationDriver.hpp"
#include "support/ChildChecks.hpp"
#include "support/GltfBuilder.hpp"
#include "support/SynchronizationValidation.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WindowHarness.hpp"

#include <GLFW/glfw3.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/packing.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace {

// A ground quad under the camera.
scene::Scene loadGround(const VulkanContext& context) {
    test::GltfBuilder builder;
    const int material = builder.addMaterial();
    // Two triangles, (0, 1, 2) and (0, 2, 3), cover an 8 x 8 square at height 0, centred under the
    // harness camera, which stands at (0, 1, 5).
    const int mesh = builder.addMesh("ground", {builder.trianglePrimitive({{-4.0f, 0.0f, 4.0f},
                                                                           {4.0f, 0.0f, 4.0f},
                                                                           {4.0f, 0.0f, -4.0f},
                                                                           {-4.0f, 0.0f, -4.0f}},
                                                                          {0, 1, 2, 0, 2, 3}, material)});
    builder.setRoots({builder.addNode("ground", mesh)});
    // The directory is declared before the load, and the return expression runs before it is
    // destroyed, so the file exists for the whole load.
    test::TemporaryDirectory directory;
    builder.writeGlb(directory.path() / "ground.glb");
    return scene::SceneLoader(*context.allocator, *context.device, context.physicalDevice, context.transferQueue,
                              context.graphicsQueue)
        .load(directory.path() / "ground.glb");
}

// The city the program shows, from the working directory.
scene::Scene loadCity(const VulkanContext& context) {
    // The relative path is resolved against the working directory, so this loader only works when
    // the test runs from a directory that holds resources/scenes.
    return scene::SceneLoader(*context.allocator, *context.device, context.physicalDevice, context.transferQueue,
                              context.graphicsQueue)
        .load("resources/scenes/city_scene.glb");
}

// A small window over a ground quad, or over the city.
struct Harness : test::WindowHarness {
    using SceneLoad = scene::Scene (*)(const VulkanContext&);

    // The defaults give a 160 x 90 window over the ground quad. The metaball loop below indexes 0
    // and 1, so it needs a blob system with at least two of them.
    explicit Harness(uint32_t width = 160, uint32_t height = 90, SceneLoad loadScene = loadGround)
        : WindowHarness(width, height, loadScene,
                        Camera(1.2217305f, 0.01f, glm::vec3(0.0f, 1.0f, 5.0f), glm::vec3(0.0f)), 64),
          blobSystem(*context.allocator, *context.device, 2, 0.05f) {
        // Two metaballs merging in view.
        for (int i = 0; i < 2; ++i) {
            // Centres 0.3 apart at height 1, in front of the camera, close enough that their
            // fields overlap once they grow toward maxRadius.
            blobSystem.metaballs[i].position = glm::vec3(0.3f * float(i), 1.0f, 0.0f);
            blobSystem.metaballs[i].baseRadius = 0.1f;
            blobSystem.metaballs[i].maxRadius = 0.7f;
        }
        blobSystem.isoParameter = 0.1f;
        // The render info holds a pointer to this member, so it stays valid only as long as this
        // harness object does.
        info.blobSystem = &blobSystem;
    }

    blob::System blobSystem;
};

// Reads the size the image was created with, so the resize checks compare creation extents and not
// window sizes.
vk::Extent2D extentOf(const ImageWithView& image) {
    return {image.properties.width, image.properties.height};
}

void frameLoopScenario() {
    test::ChildChecks checks;
    // This is called before the harness is built, so it is in force before any Vulkan object of
    // the scenario exists.
    test::enableSynchronizationValidation();
    // EXPECT_EXIT passes only if the child exits with code 0. Failures are collected in checks
    // instead of ending the run at the first one, and finish() is what ends the child.
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        // Each scenario keeps the harness in its own block, so the window, the device and every
        // object built on them are destroyed before checks.finish() ends the child process that
        // EXPECT_EXIT runs it in.
        Harness h;
        RenderSystem& renderSystem = h.renderSystem;
        // Frames are created lazily by recreate, so the ring is empty until then.
        expect(!renderSystem.frames.isCreated(), "no frames before the first recreate");
        renderSystem.recreate(h.settings);
        expect(renderSystem.frames.items.size() == 2, "two frames in flight");

        constexpr int frameCount = 12;
        for (int i = 0; i < frameCount; ++i) {
            const std::string frame = "frame " + std::to_string(i);
            // This device has no compute queue: the async path runs on the graphics queue.
            h.settings.asyncCompute = (i % 4) >= 2;
            h.settings.ssaoUpdate = i % 3 != 0;
            h.settings.updateShadows = i % 5 != 0;
            h.settings.renderBlob = i % 2 == 0;
            // Frame 6 is the first to render after the resize, with async compute on and blob
            // rendering on.
            if (i == frameCount / 2) {
                glfwSetWindowSize(h.context.window->handle(), 240, 135);
                // A round trip on GLFW's own X connection: the server has applied the new size before
                // the driver asks for the surface's extent on its connection.
                expect(h.context.window->getFramebufferSize() == std::make_pair(240, 135), "window resized");
            }
            const double total = h.frame();
            // Slots start at 0 and each frame advances them before returning. After frame 0 the
            // index is 1, after frame 1 it is 0, and so on.
            expect(renderSystem.frames.index == (i + 1) % 2, frame + ": slots alternate from 1");
            expect(renderSystem.instanceStagingBuffers.index == renderSystem.frames.index &&
                       renderSystem.lightStagingBuffers.index == renderSystem.frames.index,
                   frame + ": staging rings follow the slots");
            // Exact equality holds because h.frame() hands back the value stored in totalMs, not a
            // second measurement.
            expect(total == renderSystem.totalMs, frame + ": endFrame returns totalMs");
            double sum = 0.0;
            for (const double part : {renderSystem.fenceMs, renderSystem.advanceMs, renderSystem.recordMs,
                                      renderSystem.submitMs, renderSystem.presentMs}) {
                expect(part >= 0.0, frame + ": timings are not negative");
                sum += part;
            }
            // Total is measured around the whole frame, so it has to be at least the sum of the
            // five stages inside it.
            expect(total >= sum, frame + ": Total covers the others");
            // imageIndex is the image acquired for the frame just presented, so its tracked layout
            // shows how the frame left it.
            const auto& image = h.context.swapchain->images.at(h.context.swapchain->imageIndex);
            expect(image.state.layout == vk::ImageLayout::ePresentSrcKHR, frame + ": the image is left for presenting");
            expect(renderSystem.renderFinishedSemaphores.items.size() == h.context.swapchain->images.size() &&
                       renderSystem.swapchainFramebuffers.items.size() == h.context.swapchain->images.size(),
                   frame + ": one semaphore and framebuffer per swapchain image");
        }
        // All twelve frames count, including the frame that followed the resize.
        expect(renderSystem.frameCount == frameCount, "every frame counted");
        const vk::Extent2D resized(240, 135);
        expect(h.context.swapchain->extent == resized, "the chain follows the resize");
        // At 240 x 135 the half-resolution occlusion image is 120 x 67, each side halved with the
        // remainder dropped. The stored colour is 128 x 128, the largest power of two at most 240
        // and at most 135.
        expect(extentOf(renderSystem.targets.hdrColorAttachment) == resized && extentOf(renderSystem.targets.hdrDepthAttachment) == resized &&
                   extentOf(renderSystem.targets.computeDepthCopy) == resized &&
                   extentOf(renderSystem.targets.aoResult) == vk::Extent2D(120, 67) &&
                   extentOf(renderSystem.targets.storedHdrColor) == vk::Extent2D(128, 128),
               "the targets follow the resize");
        // 240 x 135 makes 15 x 9 tiles of 16 pixels, rounded up, at 1024 bytes each. The same rule
        // gives 5'836'800 for 1600 x 900 in RenderTargetsTest.
        expect(renderSystem.targets.lightTileIndices.size == 15 * 9 * 1024, "the light tiles follow the resize");
        // The framebuffer must refer to the recreated colour image itself, not to an image freed
        // at the resize.
        expect(renderSystem.targets.hdrFramebuffer.renderArea.extent == resized &&
                   &renderSystem.targets.hdrFramebuffer.colorAttachments[0].image() == &renderSystem.targets.hdrColorAttachment,
               "the HDR framebuffer holds the current targets");
        // Waits for the device to go idle before the harness is destroyed, so nothing is freed
        // while the GPU still uses it.
        h.context.device->waitIdle();
    }
    checks.finish();
}

TEST(RenderSystemWindowTest, RendersFramesWithAndWithoutAsyncComputeAcrossAResize) {
    EXPECT_EXIT(frameLoopScenario(), ::testing::ExitedWithCode(0), "");
}

// Every target of the set is at least 1 x 1 (and one light tile) at any window size, and a frame
// renders at each with every pass, multisampled and with half-resolution ambient occlusion.
void windowSizesScenario() {
    test::ChildChecks checks;
    test::enableSynchronizationValidation();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        Harness h;
        RenderSystem& renderSystem = h.renderSystem;
        h.settings.msaaSamples = 4;
        h.settings.ssaoHalfResolution = true;
        renderSystem.recreate(h.settings);
        // The sizes include single-pixel and one-pixel-wide windows, where halving or tiling would
        // round a side to zero, and an odd large size.
        for (const auto& [width, height] : {std::pair{1, 1}, {2, 1}, {1, 2}, {3, 3}, {1601, 901}}) {
            const std::string size = std::to_string(width) + " x " + std::to_string(height);
            glfwSetWindowSize(h.context.window->handle(), width, height);
            expect(h.context.window->getFramebufferSize() == std::make_pair(width, height), size + ": window resized");
            h.frame();
            const vk::Extent2D extent(width, height);
            expect(h.context.swapchain->extent == extent, size + ": the chain follows");
            const RenderTargets& targets = renderSystem.targets;
            expect(extentOf(targets.hdrColorAttachment) == extent && extentOf(targets.computeDepthCopy) == extent,
                   size + ": full-size targets");
            // These targets are halved or reduced to a power of two. At 1 x 1, halving alone would
            // give 0 x 0 and at 2 x 1 it would give 1 x 0, so these bounds show the sizes are
            // clamped to at least 1.
            for (const ImageWithView* image : {&targets.aoIntermediary, &targets.aoResult, &targets.storedHdrColor}) {
                const vk::Extent2D reduced = extentOf(*image);
                expect(reduced.width >= 1 && reduced.height >= 1 && reduced.width <= extent.width &&
                           reduced.height <= extent.height,
                       size + ": reduced targets between 1 x 1 and the window");
            }
            // 1024 bytes is one tile, the size that lightTileBufferSize({1, 1}) gives.
            expect(targets.lightTileIndices.size >= 1024, size + ": at least one light tile");
            expect(renderSystem.bloomRenderer->upViews.size() >= 1, size + ": at least one bloom level");
        }
        h.context.device->waitIdle();
    }
    checks.finish();
}

TEST(RenderSystemWindowTest, EveryWindowSizeDownToOnePixelRenders) {
    EXPECT_EXIT(windowSizesScenario(), ::testing::ExitedWithCode(0), "");
}

// A copy of the shader sources in which one program no longer compiles.
struct BrokenShaders {
    // The constructor body runs after the directory member has been created, so the copy goes into
    // a fresh temporary tree of shaders.
    BrokenShaders() {
        std::filesystem::create_directories(directory.path() / "resources");
        std::filesystem::copy(std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/shaders",
                              directory.path() / "resources/shaders", std::filesystem::copy_options::recursive);
        // The appended text makes only bloom_down.comp fail to compile. The temporary stream is
        // closed at the end of the statement, so the text is on disk before any rebuild reads it.
        std::ofstream(directory.path() / "resources/shaders/bloom_down.comp", std::ios::app) << "\nnot glsl\n";
    }
    test::TemporaryDirectory directory;
};

void failedRebuildScenario() {
    test::ChildChecks checks;
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        Harness h;
        RenderSystem& renderSystem = h.renderSystem;
        h.settings.msaaSamples = 4;
        renderSystem.recreate(h.settings);
        h.frame();
        h.frame();
        h.frame();

        // A second rebuild keeps the frames and semaphores and starts the staging rings afresh.
        const int32_t frameIndex = renderSystem.frames.index;
        // Copies the handle out, so the check after the rebuild compares handles and not a
        // reference into a vector that may be rebuilt.
        const vk::Semaphore semaphore = *renderSystem.renderFinishedSemaphores.items.front();
        // The device is idle before each recreate, so nothing the rebuild frees is still in use.
        h.context.device->waitIdle();
        // This device offers 1 and 4 samples, so hdrSampleCount(8, …) falls back to 4, as the
        // Case{8, lavapipe, e4} case in RenderTargetsTest shows.
        h.settings.msaaSamples = 8; // more than this device has: the largest it has below
        renderSystem.recreate(h.settings);
        expect(renderSystem.targets.hdrColorAttachment.properties.samples == vk::SampleCountFlagBits::e4 &&
                   renderSystem.targets.hdrDepthAttachment.properties.samples == vk::SampleCountFlagBits::e4,
               "eight samples become four");
        expect(renderSystem.frames.index == frameIndex, "the frame ring keeps its slot");
        expect(*renderSystem.renderFinishedSemaphores.items.front() == semaphore, "the semaphores are kept");
        for (const auto* ring : {&renderSystem.instanceStagingBuffers, &renderSystem.lightStagingBuffers}) {
            expect(ring->index == 0 && ring->items.size() == 2 && !ring->items[0].isValid() && !ring->items[1].isValid(),
                   "the staging rings start again, empty");
        }
        h.frame();

        // A rebuild to one sample whose shaders fail changes nothing in use.
        const vk::Image color = renderSystem.targets.hdrColorAttachment.getImage();
        const vk::Pipeline finalize = *renderSystem.finalizeRenderer->pipeline.pipeline;
        const vk::Pipeline bloomDown = *renderSystem.bloomRenderer->downPipeline.pipeline;
        const vk::Pipeline occlusion = *renderSystem.ssaoRenderer->samplerPipeline.pipeline;
        const vk::Pipeline lightTiles = *renderSystem.lightRenderer->pipeline.pipeline;
        BrokenShaders broken;
        // The loader now reads the broken copy. The one-sample settings would otherwise change
        // every target, so a partial rebuild would show.
        renderSystem.shaderLoader.baseDirectory = broken.directory.path();
        h.settings.msaaSamples = 1;
        h.context.device->waitIdle();
        bool failed = false;
        try {
            renderSystem.recreate(h.settings);
        } catch (const std::exception& error) {
            // Any other exception, or a message that does not name the shader, leaves failed
            // false.
            failed = std::string(error.what()).find("bloom_down.comp") != std::string::npos;
        }
        expect(failed, "the rebuild fails, naming the shader");
        // A valid resolve image shows the set is still the multisampled one, matching the
        // four-sample colour attachment.
        expect(renderSystem.targets.hdrColorAttachment.getImage() == color &&
                   renderSystem.targets.hdrColorAttachment.properties.samples == vk::SampleCountFlagBits::e4 &&
                   renderSystem.targets.hdrColorResolve.isValid(),
               "the four-sample targets stay");
        expect(*renderSystem.finalizeRenderer->pipeline.pipeline == finalize &&
                   *renderSystem.bloomRenderer->downPipeline.pipeline == bloomDown &&
                   *renderSystem.ssaoRenderer->samplerPipeline.pipeline == occlusion &&
                   *renderSystem.lightRenderer->pipeline.pipeline == lightTiles,
               "the pipelines stay");
        // The kept set has to keep rendering frames after the failed rebuild.
        h.frame();
        h.frame();

        // Repaired, the rebuild goes through.
        renderSystem.shaderLoader.baseDirectory = VELMORA_SOURCE_DIR;
        h.context.device->waitIdle();
        renderSystem.recreate(h.settings);
        // With one sample nothing needs resolving, so the rebuild creates no resolve image.
        expect(renderSystem.targets.hdrColorAttachment.properties.samples == vk::SampleCountFlagBits::e1 &&
                   !renderSystem.targets.hdrColorResolve.isValid(),
               "one sample: no resolve image");
        h.frame();
        h.frame();
        h.context.device->waitIdle();
    }
    checks.finish();
}

TEST(RenderSystemWindowTest, AFailedRebuildLeavesTheSetInUseWhole) {
    EXPECT_EXIT(failedRebuildScenario(), ::testing::ExitedWithCode(0), "");
}


// With "Update" off the occlusion is neither computed nor changed, however the view moves; a rebuild
// starts it as "nothing occluded", in either format.
void occlusionUpdateScenario() {
    test::ChildChecks checks;
    test::enableSynchronizationValidation();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        Harness h(160, 90, loadCity);
        RenderSystem& renderSystem = h.renderSystem;
        h.settings.msaaSamples = 1;
        renderSystem.recreate(h.settings);
        h.frame();
        h.frame();
        // The default format is R8, so each texel is one byte, with 255 meaning nothing occluded.
        const auto computed = test::readAfterFrames(h.context, renderSystem.targets.aoResult, 1);
        // A byte below 200 anywhere shows the occlusion was computed and is not the all-open start
        // value.
        expect(std::any_of(computed.begin(), computed.end(), [](std::byte b) { return b < std::byte(200); }),
               "the street's corners are occluded");

        h.settings.ssaoUpdate = false;
        for (int i = 0; i < 3; ++i) {
            // Each frame moves the camera 0.5 sideways. An occlusion pass that ran would then see
            // other geometry and change the bytes.
            h.camera.position.x += 0.5f;
            h.camera.updateView();
            h.frame();
            expect(test::readAfterFrames(h.context, renderSystem.targets.aoResult, 1) == computed,
                   "frame " + std::to_string(i) + " keeps the occlusion bit for bit");
        }

        for (const bool bentNormals : {false, true}) {
            const std::string format = bentNormals ? "RGBA8" : "R8";
            h.settings.ssaoBentNormals = bentNormals;
            h.context.device->waitIdle();
            renderSystem.recreate(h.settings);
            h.frame();
            for (ImageWithView* image : {&renderSystem.targets.aoResult, &renderSystem.targets.aoIntermediary}) {
                // With bent normals the image is RGBA8, 4 bytes per texel. Without them it is R8,
                // 1 byte.
                const uint32_t texelSize = bentNormals ? 4 : 1;
                const auto texels = test::readAfterFrames(h.context, *image, texelSize);
                bool open = true;
                for (std::size_t i = 0; i < texels.size(); i += texelSize) {
                    // Channel 0 is the occlusion, with 255 meaning open.
                    open = open && texels[i] == std::byte(255);
                    if (bentNormals) {
                        // The bent normal towards the viewer: (0, 0, 1) encoded as n * 0.5 + 0.5.
                        open = open && std::abs(int(texels[i + 1]) - 128) <= 1 &&
                               std::abs(int(texels[i + 2]) - 128) <= 1 && texels[i + 3] == std::byte(255);
                    }
                }
                expect(open, format + ": a rebuilt occlusion image holds nothing occluded");
            }
        }
        h.context.device->waitIdle();
    }
    checks.finish();
}

TEST(RenderSystemWindowTest, OcclusionUpdateOffKeepsTheLastResultAndARebuildStartsOpen) {
    EXPECT_EXIT(occlusionUpdateScenario(), ::testing::ExitedWithCode(0), "");
}

// At night (no sun, faint ambient) the street lamps light pools on the ground beneath them, and the
// ground between two lamps stays dark.
void nightLampsScenario() {
    test::ChildChecks checks;
    test::enableSynchronizationValidation();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        Harness h(320, 180, loadCity);
        RenderSystem& renderSystem = h.renderSystem;
        h.settings.msaaSamples = 1;
        // With the sun below the horizon, no sun power and an ambient of 0.002, the lamps are
        // nearly the only light.
        h.settings.sun.elevation = -20.0f;
        h.settings.sun.power = 0.0f;
        h.settings.ambientColor = glm::vec3(0.002f);
        // High above the pavement of one street side, looking straight down; screen up is -Z.
        h.camera = Camera(1.2217305f, 0.1f, glm::vec3(5.2f, 30.0f, -10.0f), glm::vec3(-glm::half_pi<float>(), 0.0f, 0.0f));
        renderSystem.recreate(h.settings);
        h.frame();
        h.frame();
        // The HDR colour is four half floats, 8 bytes per texel, read before tone mapping, so the
        // brightness stays linear.
        const auto texels = test::readAfterFrames(h.context, renderSystem.targets.hdrColorAttachment, 8);
        const vk::Extent2D extent = h.context.swapchain->extent;

        // The mean luminance of the 5 x 5 pixels around where a ground point is seen.
        const glm::mat4 viewProjection = h.camera.projection * h.camera.view;
        const auto brightnessAt = [&](glm::vec3 ground) {
            const glm::vec4 clip = viewProjection * glm::vec4(ground, 1.0f);
            // This maps normalized device coordinates from -1..1 to pixels, flipping y so that row
            // 0 is the top. For example, the screen centre maps to pixel (160, 90) of 320 x 180.
            const int x = int((clip.x / clip.w + 1.0f) * 0.5f * float(extent.width));
            const int y = int((1.0f - clip.y / clip.w) * 0.5f * float(extent.height));
            double sum = 0.0;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    uint64_t packed = 0;
                    // The texel offset is 8 bytes times the row-major pixel index, (y + dy) *
                    // width + (x + dx).
                    std::memcpy(&packed, texels.data() + 8 * ((y + dy) * int(extent.width) + x + dx), 8);
                    const glm::vec4 color = glm::unpackHalf4x16(packed);
                    // The Rec. 709 luminance weights turn linear RGB into brightness.
                    sum += glm::dot(glm::vec3(color), glm::vec3(0.2126f, 0.7152f, 0.0722f));
                }
            }
            return sum / 25.0;
        };
        // Two lamps of the street side, 36 units apart, and the middle between them.
        const double underLamp = brightnessAt({5.2f, 0.0f, 8.0f});
        const double underOtherLamp = brightnessAt({5.2f, 0.0f, -28.0f});
        const double between = brightnessAt({5.2f, 0.0f, -10.0f});
        const std::string values = " (" + std::to_string(underLamp) + ", " + std::to_string(underOtherLamp) +
                                   " against " + std::to_string(between) + ")";
        // A factor of 4 on both lamps asks for distinct pools of light, not just some brightness
        // everywhere.
        expect(underLamp > 4.0 * between && underOtherLamp > 4.0 * between,
               "the ground is brighter under a lamp than between lamps" + values);
        h.context.device->waitIdle();
    }
    checks.finish();
}

TEST(RenderSystemWindowTest, AtNightTheStreetLampsLightPoolsOnTheGround) {
    EXPECT_EXIT(nightLampsScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
