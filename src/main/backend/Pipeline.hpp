#pragma once

#include "backend/ShaderLoader.hpp"
#include "backend/SpecializationData.hpp"
#include "backend/StaticVector.hpp"

#include <vulkan/vulkan.hpp>

#include <array>
#include <string>
#include <vector>

// What a compute pipeline's layout is made of.
struct ComputePipelineConfig {
    static_vector<vk::DescriptorSetLayout, 4> descriptorSetLayouts; // set 0 first
    static_vector<vk::PushConstantRange, 32> pushConstantRanges;
};

// A compute pass's pipeline with its layout and the config it was built from. Destroys the pipeline
// before the layout; assigning a new one releases the previous handles.
struct ComputePipeline {
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
    ComputePipelineConfig config;
};

// One compute stage with entry point "main", always specialised with `specialization` (a default
// SpecializationData specialises nothing). Errors: the Vulkan result exceptions
// "vk::Device::createPipelineLayoutUnique" and "vk::Device::createComputePipelineUnique".
ComputePipeline createComputePipeline(vk::Device device, const ComputePipelineConfig& config,
                                      const ShaderStage& stage, const SpecializationData& specialization);

// The common compute pass: the program at `path` (compiled with `macros` defined) with one descriptor
// set layout and one push block of `pushConstantSize` bytes, unspecialised, named `debugName` in debug
// mode.
ComputePipeline loadComputePipeline(vk::Device device, const ShaderLoader& shaderLoader, const std::string& path,
                                    vk::DescriptorSetLayout setLayout, uint32_t pushConstantSize,
                                    const std::string& debugName, const std::vector<std::string>& macros = {});

// Everything a graphics pipeline is built from, for dynamic rendering (no render pass). The defaults
// are this renderer's usual case: reverse depth (GREATER, writes on), depth clamp, back faces culled,
// one opaque colour attachment, one sample, viewport and scissor set at draw time. A plain value:
// GraphicsPipeline keeps a copy, into which a pass writes its per-draw state before apply().
struct GraphicsPipelineConfig {
    // The states set by apply() while drawing instead of being fixed in the pipeline. The switches
    // marked EXT need VK_EXT_extended_dynamic_state3, which the device does not enable: turning one
    // on is a fatal error at pipeline creation and in apply().
    struct DynamicStates {
        bool blendConstants = false;
        bool colorBlendEnable = false;   // EXT
        bool colorBlendEquation = false; // EXT
        bool colorWriteMask = false;     // EXT
        bool cullMode = false;
        bool depthBias = false;
        bool depthBiasEnable = false;
        bool depthClampEnable = false; // EXT
        bool depthCompareOp = false;
        bool depthTestEnable = false;
        bool depthWriteEnable = false;
        bool frontFace = false;
        bool lineWidth = false;
        bool polygonMode = false; // EXT
        bool scissorWithCount = true;
        bool stencilCompareMask = false;
        bool stencilOp = false;
        bool stencilReference = false;
        bool stencilTestEnable = false;
        bool stencilWriteMask = false;
        bool viewportWithCount = true;
    };

    // Records one state command per switch that is on, in the order of DynamicStates. An empty
    // viewport or scissor list is reported (CHK) and its command left out, since Vulkan needs at
    // least one.
    void apply(vk::CommandBuffer cmd) const;

    static_vector<vk::VertexInputBindingDescription, 16> vertexBindings;
    static_vector<vk::VertexInputAttributeDescription, 16> vertexAttributes;
    static_vector<vk::DescriptorSetLayout, 4> descriptorSetLayouts; // set 0 first
    static_vector<vk::PushConstantRange, 32> pushConstantRanges;
    static_vector<vk::Format, 32> colorAttachmentFormats;
    vk::Format depthAttachmentFormat = vk::Format::eD32Sfloat;
    vk::Format stencilAttachmentFormat = vk::Format::eUndefined;
    vk::PrimitiveTopology topology = vk::PrimitiveTopology::eTriangleList;
    bool primitiveRestartEnable = false;
    bool stencilTestEnable = false;
    vk::StencilOpState stencilFront;
    vk::StencilOpState stencilBack;
    bool depthTestEnable = true;
    bool depthWriteEnable = true;
    vk::CompareOp depthCompareOp = vk::CompareOp::eGreater;
    bool depthBoundsTestEnable = false;
    float minDepthBounds = 0.0f;
    float maxDepthBounds = 1.0f;
    bool depthBiasEnable = false;
    float depthBiasConstantFactor = 0.0f;
    float depthBiasClamp = 0.0f;
    float depthBiasSlopeFactor = 0.0f;
    bool depthClampEnable = true;
    // As many as colour formats: a pass without colour attachments empties the list.
    static_vector<vk::PipelineColorBlendAttachmentState, 32> colorBlendAttachments{
        {VK_FALSE, vk::BlendFactor::eOne, vk::BlendFactor::eZero, vk::BlendOp::eAdd, vk::BlendFactor::eOne,
         vk::BlendFactor::eZero, vk::BlendOp::eAdd,
         vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
             vk::ColorComponentFlagBits::eA}};
    std::array<float, 4> blendConstants{};
    bool rasterizerDiscardEnable = false;
    vk::SampleCountFlagBits rasterizationSamples = vk::SampleCountFlagBits::e1;
    static_vector<vk::SampleMask, 32> sampleMasks{0xFFFFFFFF};
    vk::PolygonMode polygonMode = vk::PolygonMode::eFill;
    bool alphaToCoverageEnable = false;
    vk::CullModeFlags cullMode = vk::CullModeFlagBits::eBack;
    vk::FrontFace frontFace = vk::FrontFace::eCounterClockwise;
    float lineWidth = 1.0f;
    static_vector<vk::Viewport, 8> viewports;
    static_vector<vk::Rect2D, 8> scissors;
    DynamicStates dynamicStates;
};

// A graphics pass's pipeline with its layout and the config it was built from, on which the pass
// calls apply() when drawing. Destroys the pipeline before the layout; assigning a new one releases
// the previous handles.
struct GraphicsPipeline {
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
    GraphicsPipelineConfig config;
};

// Builds the layout and the pipeline from the config and the stages, each with entry point "main".
// Entry i of `specializations` specialises stage i (null: not specialised); the list may be shorter
// than the stages, a longer one throws std::out_of_range. Errors: a fatal error for an EXT dynamic
// state, the Vulkan result exceptions "vk::Device::createPipelineLayoutUnique" and
// "vk::Device::createGraphicsPipelineUnique".
GraphicsPipeline createGraphicsPipeline(vk::Device device, const GraphicsPipelineConfig& config,
                                        const std::vector<ShaderStage>& stages,
                                        const std::vector<const SpecializationData*>& specializations);
