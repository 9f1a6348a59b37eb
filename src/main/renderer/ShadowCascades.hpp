#pragma once

#include "Settings.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <deque>

// A square shadow map with its light view, projection and biases. The framebuffer points at the
// caster's own image and view, so a caster is never copied or moved.
class ShadowCaster {
public:
    ShadowCaster(vk::Device device, vma::Allocator allocator, uint32_t resolution);
    virtual ~ShadowCaster() = default;

    ShadowCaster(const ShadowCaster&) = delete;
    ShadowCaster& operator=(const ShadowCaster&) = delete;

    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    float extrusionBias = 0.0f;
    float normalBias = 0.0f;
    float sampleBias = 0.0f;
    float sampleBiasClamp = 0.01f;
    // In vkCmdSetDepthBias order: constant, clamp, slope.
    float depthBiasConstant = 0.0f;
    float depthBiasClamp = 0.0f;
    float depthBiasSlope = 0.0f;
    uint32_t resolution;
    // Declared before the image and view, so it is destroyed after them.
    Framebuffer framebuffer;
    Image depthImage;
    ImageView depthView;
};

class CascadedShadowCaster : public ShadowCaster {
public:
    using ShadowCaster::ShadowCaster;

    float splitDepth = 0.0f;
};

// The sun's cascades, nearest first, fitted to the camera every frame.
class ShadowCascades {
public:
    ShadowCascades(vk::Device device, vma::Allocator allocator, uint32_t resolution, int count);

    // fov (radians) and aspect of the active camera; lightDirection is the unit direction the
    // sunlight travels.
    void update(float fov, float aspect, const glm::mat4& cameraView, const glm::vec3& lightDirection);

    float splitLambda = 0.75f;
    float distance = 1000.0f;
    // A deque keeps the casters where they were built.
    std::deque<CascadedShadowCaster> cascades;
};

void applyCascadeSettings(const ShadowCascadeSettings& settings, ShadowCaster& caster);
