#pragma once

#include "Settings.hpp"
#include "backend/DescriptorAllocator.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/PassContext.hpp"

#include <vulkan/vulkan.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

// The push block of "finalize.comp": the tone-mapping settings in their Settings order, held where
// the curve is finite. The padding and the reserved tail are always zero, so the block is the same
// bytes for the same settings.
struct FinalizePushConstants {
    float evMin = 0.0f;
    float evMax = 0.0f;
    float midGray = 0.0f;
    float offset = 0.0f;
    float slope = 0.0f;
    float power = 0.0f;
    float saturation = 0.0f;
    uint32_t padding = 0;
    std::array<uint32_t, 4> reserved{};
};
static_assert(sizeof(FinalizePushConstants) == 48);
static_assert(offsetof(FinalizePushConstants, evMin) == 0);
static_assert(offsetof(FinalizePushConstants, saturation) == 24);
static_assert(offsetof(FinalizePushConstants, padding) == 28);
static_assert(offsetof(FinalizePushConstants, reserved) == 32);

// Any value, infinities and NaN included, is held: each field to its bounds (NaN to the low end),
// and EV Min at least one stop below EV Max.
FinalizePushConstants makeFinalizePushConstants(const TonemapSettings& settings);

// Workgroups of 8 x 8 pixels covering the output.
vk::Extent2D finalizeDispatchSize(vk::Extent2D output);

// The frame's last compute pass before the GUI: tone maps the HDR colour plus the bloom result
// straight into the acquired swapchain image, which it writes as a storage image.
class FinalizeRenderer {
public:
    struct ShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit ShaderParamsDescriptorLayout(vk::Device device);
    };

    // Errors: "vk::Device::createSamplerUnique" and those of the layout's creation.
    explicit FinalizeRenderer(vk::Device device);

    // Compiles "resources/shaders/finalize.comp" into a new pipeline; the one in use stays.
    ComputePipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const;
    // Builds and replaces the pipeline.
    void createPipeline(vk::Device device, const ShaderLoader& shaderLoader) {
        pipeline = buildPipeline(device, shaderLoader);
    }

    // Records the pass: hdrColor and bloom are read, the target's colour attachment 0 is written.
    void execute(const PassContext& pass, const ImageViewPairBase& hdrColor, const Framebuffer& target,
                 const ImageViewBase& bloom, const TonemapSettings& settings) const;

    vk::UniqueSampler sampler;
    ComputePipeline pipeline;
    ShaderParamsDescriptorLayout descriptorLayout;
};
