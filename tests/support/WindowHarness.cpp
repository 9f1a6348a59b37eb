/*
 * Builds what a windowed rendering scenario needs and drives frames the way the application does.
 * The constructor creates the Vulkan context with its window, loads the scene and both skyboxes
 * from the source tree, and points the FrameInfo at the harness's own members. frame then runs the
 * render system's begin, record, render and end steps in that order.
 */
#include "support/WindowHarness.hpp"

#include <GLFW/glfw3.h>

#include <cmath>
#include <filesystem>

namespace test {

namespace {

VulkanContext makeContext(uint32_t width, uint32_t height) {
    glfw::WindowCreateInfo createInfo;
    createInfo.width = static_cast<int>(width);
    createInfo.height = static_cast<int>(height);
    createInfo.title = "Velmora";
    return VulkanContext::create(createInfo);
}

Cubemap loadSky(const VulkanContext& context, const char* name) {
    return Cubemap(*context.allocator, *context.device, context.transferQueue, context.graphicsQueue,
                   cubemapFacePaths(std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/skybox" / name));
}

} // namespace

// Members are built in declaration order, so the working directory is changed before the context
// exists and loadScene receives a finished context.
WindowHarness::WindowHarness(uint32_t width, uint32_t height,
                             const std::function<scene::Scene(const VulkanContext&)>& loadScene, const Camera& camera,
                             uint32_t shadowResolution)
    : workingDirectory(VELMORA_SOURCE_DIR),
      context(makeContext(width, height)),
      scene(loadScene(context)),
      camera(camera),
      cascades(*context.device, *context.allocator, shadowResolution, 5),
      daySky(loadSky(context, "evening_sky")),
      nightSky(loadSky(context, "night_sky")),
      renderSystem(context) {
    renderSystem.shaderLoader.baseDirectory = VELMORA_SOURCE_DIR;
    // info stores addresses of this harness's members, so they stay valid only while the harness
    // lives where it was constructed.
    info.scene = &scene.gpu;
    info.camera = &this->camera;
    info.shadowCascades = &cascades;
    info.sun = &settings.sun;
    info.settings = &settings;
    info.daySky = &daySky;
    info.nightSky = &nightSky;
}

double WindowHarness::frame(const std::function<void()>& uploads) {
    renderSystem.beginFrame(settings);
    glfwPollEvents();
    renderSystem.beginCommandBuffers();
    if (uploads) {
        uploads();
    }
    const vk::Extent2D extent = context.swapchain->extent;
    camera.width = static_cast<float>(extent.width);
    camera.height = static_cast<float>(extent.height);
    camera.updateProjection();
    cascades.splitLambda = settings.cascadeSplitLambda;
    cascades.distance = settings.cascadeDistance;
    const float elevation = glm::radians(settings.sun.elevation);
    const float azimuth = glm::radians(settings.sun.azimuth);
    // The direction light travels from the sun: elevation 90 degrees gives (0, -1, 0), straight
    // down; elevation 0 with azimuth 0 gives (0, 0, -1).
    const glm::vec3 lightDirection(-std::cos(elevation) * std::sin(azimuth), -std::sin(elevation),
                                   -std::cos(elevation) * std::cos(azimuth));
    cascades.update(camera.fov, camera.aspect, camera.view, lightDirection);
    // at() throws when the settings hold fewer cascade entries than there are cascades.
    for (std::size_t i = 0; i < cascades.cascades.size(); ++i) {
        applyCascadeSettings(settings.shadowCascadeSettings.at(i), cascades.cascades[i]);
    }
    renderSystem.render(info);
    return renderSystem.endFrame(settings);
}

} // namespace test
