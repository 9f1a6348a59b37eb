#pragma once

class Cubemap;
struct Camera;
struct DirectionalLight;
struct Settings;
class ShadowCascades;

namespace blob {
class System;
}
namespace scene {
struct GpuData;
}

// What the application hands the render system each frame. Read only by RenderSystem::render.
struct FrameInfo {
    scene::GpuData* scene = nullptr; // passes record barriers on its per-frame buffers
    const Camera* camera = nullptr; // the active one
    const ShadowCascades* shadowCascades = nullptr;
    const DirectionalLight* sun = nullptr; // the head of settings
    const Settings* settings = nullptr;
    blob::System* blobSystem = nullptr; // updated on the early graphics buffer; none: no blob steps
    const Cubemap* daySky = nullptr; // the evening sky
    const Cubemap* nightSky = nullptr;
    float time = 0.0f; // the show clock, seconds
};
