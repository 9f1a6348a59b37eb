// The render system's staging rings through its own frames on a real window (Xvfb) and lavapipe with
// validation on: each frame slot stages its uploads in buffers of its own, which the slot's next frame
// reuses, and a rebuild starts the rings afresh.
#include "renderer/RenderSystem.hpp"
#include "scene/Scene.hpp"
#include "scene/SceneLoader.hpp"
#include "support/ChildChecks.hpp"
#include "support/GltfBuilder.hpp"
#include "support/SynchronizationValidation.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/WindowHarness.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

scene::Scene loadTriangle(const VulkanContext& context) {
    test::TemporaryDirectory directory;
    test::oneTriangle().writeGlb(directory.path() / "triangle.glb");
    return scene::SceneLoader(*context.allocator, *context.device, context.physicalDevice, context.transferQueue,
                              context.graphicsQueue)
        .load(directory.path() / "triangle.glb");
}

// What frame `n` uploads: the triangle's transform and `lightCount` light records, each marked with n
// where nothing lights or moves visibly.
struct FrameUploads {
    FrameUploads(int n, const std::vector<scene::UberLight>& sceneLights, std::size_t lightCount)
        : lights(sceneLights.begin(), sceneLights.begin() + static_cast<std::ptrdiff_t>(lightCount)) {
        transforms[0] = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -0.001f * float(n)));
        for (scene::UberLight& light : lights) {
            light.k = float(n);
        }
    }

    std::array<glm::mat4, 1> transforms;
    std::vector<scene::UberLight> lights;
};

// Whether a staging buffer holds exactly these bytes, and no more.
template <typename T>
bool holds(const Buffer& staging, std::span<const T> records) {
    return staging.isValid() && staging.mapped != nullptr && staging.size == records.size_bytes() &&
           std::memcmp(staging.mapped, records.data(), records.size_bytes()) == 0;
}

void stagingRingsScenario() {
    test::ChildChecks checks;
    test::enableSynchronizationValidation();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        test::WindowHarness h(96, 54, loadTriangle,
                              Camera(1.2217305f, 0.01f, glm::vec3(0.3f, 0.3f, 2.0f), glm::vec3(0.0f)), 64);
        RenderSystem& renderSystem = h.renderSystem;
        renderSystem.recreate(h.settings);
        auto& transformRing = renderSystem.instanceStagingBuffers;
        auto& lightRing = renderSystem.lightStagingBuffers;

        // Frames before and after a rebuild; after it, fewer light records than before.
        const std::size_t allLights = h.scene.lights.size();
        const std::size_t fewerLights = allLights / 2;
        std::vector<FrameUploads> uploaded;
        std::array<vk::Buffer, 2> transformBuffers{};
        std::array<vk::Buffer, 2> lightBuffers{};
        for (int n = 0; n < 8; ++n) {
            const std::string frame = "frame " + std::to_string(n);
            const bool rebuilt = n >= 4;
            if (n == 4) {
                h.context.device->waitIdle();
                renderSystem.recreate(h.settings);
                for (const auto* ring : {&transformRing, &lightRing}) {
                    expect(ring->items.size() == 2 && !ring->items[0].isValid() && !ring->items[1].isValid(),
                           "a rebuild lets go of the staging buffers");
                }
            }
            uploaded.emplace_back(n, h.scene.lights, rebuilt ? fewerLights : allLights);
            const FrameUploads& now = uploaded.back();
            h.frame([&] {
                renderSystem.uploadInstanceTransforms(h.scene.gpu, now.transforms);
                renderSystem.uploadLights(h.scene.gpu, now.lights);
            });

            // The rings advance with the frame slots, from wherever a rebuild left them.
            const int32_t element = transformRing.index;
            expect(lightRing.index == element, frame + ": the staging rings advance together");
            if (transformRing.items.size() != 2 || lightRing.items.size() != 2) {
                expect(false, frame + ": one staging buffer of each kind for each of the two frame slots");
                break;
            }
            const Buffer& transforms = transformRing.current();
            const Buffer& lights = lightRing.current();
            expect(holds<glm::mat4>(transforms, now.transforms), frame + ": the slot's transform staging holds this frame's");
            expect(holds<scene::UberLight>(lights, now.lights),
                   frame + ": the slot's light staging holds this frame's records, sized to them");
            expect(transforms.getBuffer() != lights.getBuffer(), frame + ": transforms and lights are staged apart");

            // The other slot's frame may still be running on the GPU: what it staged is left alone.
            const bool otherSlotUsed = n != 0 && n != 4;
            if (otherSlotUsed) {
                const FrameUploads& previous = uploaded[std::size_t(n - 1)];
                const Buffer& otherTransforms = transformRing.at(1 - element);
                const Buffer& otherLights = lightRing.at(1 - element);
                expect(holds<glm::mat4>(otherTransforms, previous.transforms) &&
                           otherTransforms.getBuffer() != transforms.getBuffer(),
                       frame + ": the other slot keeps its own transform staging, with the last frame's");
                expect(holds<scene::UberLight>(otherLights, previous.lights) && otherLights.getBuffer() != lights.getBuffer(),
                       frame + ": the other slot keeps its own light staging, with the last frame's");
            }
            // Two frames on, the slot writes its own buffers again, which are large enough.
            const bool slotUsedSinceRebuild = (n >= 2 && n < 4) || n >= 6;
            if (slotUsedSinceRebuild) {
                expect(transforms.getBuffer() == transformBuffers[std::size_t(element)] &&
                           lights.getBuffer() == lightBuffers[std::size_t(element)],
                       frame + ": the slot reuses its staging buffers");
            }
            transformBuffers[std::size_t(element)] = transforms.getBuffer();
            lightBuffers[std::size_t(element)] = lights.getBuffer();
        }
        h.context.device->waitIdle();
    }
    checks.finish();
}

TEST(RenderSystemUploadsWindowTest, EachFrameSlotStagesInItsOwnBuffersUntilARebuild) {
    EXPECT_EXIT(stagingRingsScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
