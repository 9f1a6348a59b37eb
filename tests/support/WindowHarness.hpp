#pragma once

#include "Settings.hpp"
#include "backend/Cubemap.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/FrameInfo.hpp"
#include "renderer/RenderSystem.hpp"
#include "renderer/ShadowCascades.hpp"
#include "scene/Camera.hpp"
#include "scene/Scene.hpp"
#include "support/TemporaryDirectory.hpp"

#include <cstdint>
#include <functional>

namespace test {

// A window on the X display with its device, a scene, the two skies, the render system and what a
// frame is rendered from, for scenarios that run frames as the application does. The render system
// is not recreated yet.
struct WindowHarness {
    WindowHarness(uint32_t width, uint32_t height, const std::function<scene::Scene(const VulkanContext&)>& loadScene,
                  const Camera& camera, uint32_t shadowResolution);

    // Waits for the frame slot, acquires an image, records `uploads` (the frame's per-frame uploads,
    // when given) once the command buffers are begun, fits the camera to the swapchain and the
    // cascades to the camera and the sun, renders and presents. Returns the frame's total time.
    double frame(const std::function<void()>& uploads = {});

    // The render system reads resources/ (the noise texture) below the working directory: the sources'.
    ScopedWorkingDirectory workingDirectory;
    VulkanContext context;
    Settings settings;
    scene::Scene scene;
    Camera camera;
    ShadowCascades cascades;
    Cubemap daySky; // the evening sky
    Cubemap nightSky;
    RenderSystem renderSystem;
    FrameInfo info;
};

} // namespace test
