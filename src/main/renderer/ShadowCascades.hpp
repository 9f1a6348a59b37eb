#pragma once

#include "Settings.hpp"
#include "backend/Buffer.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"
#include "renderer/PassContext.hpp"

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

// The cascade records of a pass in a transient uniform buffer ("shadow_cascades_uniform_buffer"),
// written with vkCmdUpdateBuffer (at most 65536 bytes) and left in `readState`.
UnmanagedBuffer uploadCascadeRecords(const PassContext& pass, const void* records, vk::DeviceSize size,
                                     const BufferResourceState& readState);

// Points elements 0 .. elementCount - 1 of a combined image sampler binding at the casters' maps, the
// map of cascade i at element i, each map first moved to `readState` and described in its layout.
// Elements the list lacks repeat the last map, so every element a shader may read is written (the
// passes' zero records of the missing cascades never select it). Writes nothing without casters.
void writeShadowMapDescriptors(vk::Device device, vk::CommandBuffer cmd, vk::DescriptorSet set, uint32_t binding,
                               uint32_t elementCount, const std::deque<CascadedShadowCaster>& casters,
                               vk::Sampler sampler, const ImageResourceState& readState);
