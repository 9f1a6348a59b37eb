// The sun's shadows in the generated city, rendered frame by frame by the render system on a real
// window (Xvfb) with validation on: buildings darken the street where the shadow maps say, and the
// dark regions move with the sun.
#include "Settings.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/RenderSystem.hpp"
#include "renderer/ShadowCascades.hpp"
#include "scene/Camera.hpp"
#include "scene/Scene.hpp"
#include "scene/SceneLoader.hpp"
#include "support/ChildChecks.hpp"
#include "support/SynchronizationValidation.hpp"
#include "support/WindowHarness.hpp"

#include <fmt/format.h>
#include <glm/gtc/packing.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;

scene::Scene loadCity(const VulkanContext& context) {
    return scene::SceneLoader(*context.allocator, *context.device, context.physicalDevice, context.transferQueue,
                              context.graphicsQueue)
        .load(std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/scenes/city_scene.glb");
}

// The program's frames of the city from its scene camera, small.
struct City : test::WindowHarness {
    City()
        : WindowHarness(kWidth, kHeight, loadCity, Camera(1.2217305f, 0.001f, glm::vec3(0.0f), glm::vec3(0.0f)), 512) {
        // Where the node "Camera" rests, as in the program's first frame.
        const auto& node = scene.objects.at(scene.animatedNodes.at("Camera").objectIndex);
        camera = Camera(camera.fov, camera.near, node.worldTransform);
        settings.msaaSamples = 1;
        settings.fogDensity = 0.0f;
        renderSystem.recreate(settings);
        renderSystem.initializeShadowMaps(cascades);
    }

    // The scene pass's HDR colour after the frames so far: the luminance of each pixel.
    std::vector<float> luminance() {
        const vk::Device device = *context.device;
        context.device->waitIdle();
        ImageWithView& image = renderSystem.targets.hdrColorAttachment;
        const vk::DeviceSize size = vk::DeviceSize(image.properties.width) * image.properties.height * 8;
        BufferDesc desc;
        desc.size = size;
        desc.usage = vk::BufferUsageFlagBits::eTransferDst;
        desc.allocationFlags = vma::AllocationCreateFlagBits::eMapped;
        desc.requiredFlags = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
        const Buffer readback(*context.allocator, desc);
        const auto pool = device.createCommandPoolUnique({{}, context.graphicsQueue.familyIndex});
        const auto buffers = device.allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 1});
        const vk::CommandBuffer cmd = *buffers.front();
        cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
        image.barrier(cmd, ImageResourceState::TransferSrc);
        cmd.copyImageToBuffer(image.getImage(), vk::ImageLayout::eTransferSrcOptimal, readback.getBuffer(),
                              vk::BufferImageCopy(0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                                                  {image.properties.width, image.properties.height, 1}));
        cmd.end();
        context.graphicsQueue.queue.submit(vk::SubmitInfo({}, {}, cmd));
        context.device->waitIdle();
        std::vector<float> values(size / 8);
        for (std::size_t i = 0; i < values.size(); ++i) {
            uint64_t packed = 0;
            std::memcpy(&packed, static_cast<const std::byte*>(readback.mapped) + 8 * i, 8);
            const glm::vec4 color = glm::unpackHalf4x16(packed);
            values[i] = 0.2126f * color.r + 0.7152f * color.g + 0.0722f * color.b;
        }
        return values;
    }
};

// Which pixels the sun's shadows darken: the picture with the shadow pass against the same picture
// with empty shadow maps.
std::vector<bool> shadowedPixels(City& city) {
    city.settings.updateShadows = true;
    city.frame();
    const std::vector<float> shadowed = city.luminance();
    city.renderSystem.initializeShadowMaps(city.cascades);
    city.settings.updateShadows = false;
    city.frame();
    const std::vector<float> unshadowed = city.luminance();
    std::vector<bool> dark(shadowed.size());
    for (std::size_t i = 0; i < dark.size(); ++i) {
        dark[i] = shadowed[i] < 0.6f * unshadowed[i];
    }
    return dark;
}

void cityShadowsScenario() {
    test::ChildChecks checks;
    test::enableSynchronizationValidation();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    {
        City city;
        // Low and from the side of the street, then turned: the buildings' shadows fall across it.
        city.settings.sun.elevation = 30.0f;
        city.settings.sun.azimuth = 80.0f;
        const std::vector<bool> first = shadowedPixels(city);
        city.settings.sun.azimuth = 130.0f;
        const std::vector<bool> turned = shadowedPixels(city);
        city.settings.sun.azimuth = 80.0f;
        city.settings.cascadeSplitLambda = 0.2f;
        const std::vector<bool> resplit = shadowedPixels(city);

        std::size_t darkFirst = 0, darkTurned = 0, moved = 0, changedBySplit = 0;
        for (std::size_t i = 0; i < first.size(); ++i) {
            darkFirst += first[i];
            darkTurned += turned[i];
            moved += first[i] != turned[i];
            changedBySplit += first[i] != resplit[i];
        }
        const std::size_t pixels = first.size();
        const std::string counts = fmt::format("{} and {} of {} pixels in shadow, {} moved with the sun, {} with "
                                               "the split",
                                               darkFirst, darkTurned, pixels, moved, changedBySplit);
        expect(darkFirst > pixels / 20 && darkTurned > pixels / 20, "the sun casts shadows: " + counts);
        expect(moved > (darkFirst + darkTurned) / 4, "the shadows move with the sun: " + counts);
        expect(changedBySplit > 0, "the split changes the shadows: " + counts);
        city.context.device->waitIdle();
    }
    checks.finish();
}

TEST(ShadowRendererWindowTest, BuildingsCastTheSunsShadowsOnTheStreet) {
    EXPECT_EXIT(cityShadowsScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
