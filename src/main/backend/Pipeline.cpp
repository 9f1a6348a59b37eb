/*
 * Turns pipeline configs into compute and graphics pipelines, each returned with the pipeline
 * layout it was built with, and records a graphics config's dynamic state into a command buffer.
 * The dynamicSwitches table links each DynamicStates flag to its Vulkan dynamic state and a
 * printable name. Graphics creation and apply() both first refuse any enabled state that needs
 * VK_EXT_extended_dynamic_state3. Creation then uses the table to list the pipeline's dynamic
 * states, and apply() sets the non-extended ones from the same config's values. Graphics pipelines
 * are built for dynamic rendering, with attachment formats instead of a render pass.
 */
#include "backend/Pipeline.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"

#include <fmt/format.h>

namespace {

// Set layouts and push-constant ranges are passed through in order; size32() supplies the 32-bit
// counts that Vulkan takes. The layout comes back as a unique handle so the caller can keep it
// alive alongside the pipeline built from it.
vk::UniquePipelineLayout createPipelineLayout(vk::Device device,
                                              const static_vector<vk::DescriptorSetLayout, 4>& setLayouts,
                                              const static_vector<vk::PushConstantRange, 32>& pushConstantRanges) {
    const vk::PipelineLayoutCreateInfo info({}, setLayouts.size32(), setLayouts.data(), pushConstantRanges.size32(),
                                            pushConstantRanges.data());
    return device.createPipelineLayoutUnique(info);
}

using DynamicStates = GraphicsPipelineConfig::DynamicStates;

// The pointer-to-member lets one loop test any DynamicStates flag as states.*enabled, and name
// feeds the fatal message.
struct DynamicSwitch {
    bool DynamicStates::*enabled;
    vk::DynamicState state;
    const char* name;
    bool extended; // needs VK_EXT_extended_dynamic_state3
};

// In the order in which the pipeline lists them and apply() records them.
constexpr DynamicSwitch dynamicSwitches[] = {
    {&DynamicStates::blendConstants, vk::DynamicState::eBlendConstants, "blendConstants", false},
    {&DynamicStates::colorBlendEnable, vk::DynamicState::eColorBlendEnableEXT, "colorBlendEnable", true},
    {&DynamicStates::colorBlendEquation, vk::DynamicState::eColorBlendEquationEXT, "colorBlendEquation", true},
    {&DynamicStates::colorWriteMask, vk::DynamicState::eColorWriteMaskEXT, "colorWriteMask", true},
    {&DynamicStates::cullMode, vk::DynamicState::eCullMode, "cullMode", false},
    {&DynamicStates::depthBias, vk::DynamicState::eDepthBias, "depthBias", false},
    {&DynamicStates::depthBiasEnable, vk::DynamicState::eDepthBiasEnable, "depthBiasEnable", false},
    {&DynamicStates::depthClampEnable, vk::DynamicState::eDepthClampEnableEXT, "depthClampEnable", true},
    {&DynamicStates::depthCompareOp, vk::DynamicState::eDepthCompareOp, "depthCompareOp", false},
    {&DynamicStates::depthTestEnable, vk::DynamicState::eDepthTestEnable, "depthTestEnable", false},
    {&DynamicStates::depthWriteEnable, vk::DynamicState::eDepthWriteEnable, "depthWriteEnable", false},
    {&DynamicStates::frontFace, vk::DynamicState::eFrontFace, "frontFace", false},
    {&DynamicStates::lineWidth, vk::DynamicState::eLineWidth, "lineWidth", false},
    {&DynamicStates::polygonMode, vk::DynamicState::ePolygonModeEXT, "polygonMode", true},
    {&DynamicStates::scissorWithCount, vk::DynamicState::eScissorWithCount, "scissorWithCount", false},
    {&DynamicStates::stencilCompareMask, vk::DynamicState::eStencilCompareMask, "stencilCompareMask", false},
    {&DynamicStates::stencilOp, vk::DynamicState::eStencilOp, "stencilOp", false},
    {&DynamicStates::stencilReference, vk::DynamicState::eStencilReference, "stencilReference", false},
    {&DynamicStates::stencilTestEnable, vk::DynamicState::eStencilTestEnable, "stencilTestEnable", false},
    {&DynamicStates::stencilWriteMask, vk::DynamicState::eStencilWriteMask, "stencilWriteMask", false},
    {&DynamicStates::viewportWithCount, vk::DynamicState::eViewportWithCount, "viewportWithCount", false},
};

// The extension is not enabled on the device, so neither the state nor its command may be used.
void refuseExtendedDynamicStates(const DynamicStates& states) {
    // Only entries marked extended are checked, so a config using only core dynamic states passes
    // silently; any enabled extended entry is logged as fatal with a stack trace.
    for (const auto& entry : dynamicSwitches) {
        if (entry.extended && states.*entry.enabled) {
            logging::fatal(fmt::format("Dynamic state {} requires VK_EXT_extended_dynamic_state3, which the device "
                                       "does not enable",
                                       entry.name),
                           logging::StackTrace());
        }
    }
}

} // namespace

// The entry point is always "main", and the stage refers to specialization.info, so the
// specialization data must outlive this call. The layout is created first because the pipeline
// info refers to *layout; both handles then move into the result together with the config.
ComputePipeline createComputePipeline(vk::Device device, const ComputePipelineConfig& config,
                                      const ShaderStage& stage, const SpecializationData& specialization) {
    const vk::PipelineShaderStageCreateInfo stageInfo({}, stage.stage, stage.module, "main", &specialization.info);
    auto layout = createPipelineLayout(device, config.descriptorSetLayouts, config.pushConstantRanges);
    const vk::ComputePipelineCreateInfo info({}, stageInfo, *layout);
    // There is no pipeline cache; .value pulls the unique pipeline out of Vulkan-Hpp's result
    // wrapper.
    auto pipeline = device.createComputePipelineUnique(nullptr, info).value;
    return {std::move(layout), std::move(pipeline), config};
}

GraphicsPipeline createGraphicsPipeline(vk::Device device, const GraphicsPipelineConfig& config,
                                        const std::vector<ShaderStage>& stages,
                                        const std::vector<const SpecializationData*>& specializations) {
    // The check runs before the layout exists, so a refused config creates no Vulkan objects.
    refuseExtendedDynamicStates(config.dynamicStates);
    auto layout = createPipelineLayout(device, config.descriptorSetLayouts, config.pushConstantRanges);

    // The table has 21 entries, so even with every flag enabled this stays well under the capacity
    // of 64, and states are listed in table order.
    static_vector<vk::DynamicState, 64> dynamicStates;
    for (const auto& entry : dynamicSwitches) {
        if (config.dynamicStates.*entry.enabled) {
            dynamicStates.push_back(entry.state);
        }
    }

    // Each stage starts with entry point "main" and no specialization info; specializations are
    // attached afterwards by index.
    std::vector<vk::PipelineShaderStageCreateInfo> stageInfos;
    stageInfos.reserve(stages.size());
    for (const ShaderStage& stage : stages) {
        stageInfos.emplace_back(vk::PipelineShaderStageCreateFlags(), stage.stage, stage.module, "main");
    }
    // Specializations pair with stages by position. For example, with two stages and {nullptr,
    // &fragmentData}, only the second stage gets specialization info; a list shorter than the
    // stage list leaves the remaining stages without any.
    for (std::size_t i = 0; i < specializations.size(); ++i) {
        auto& stageInfo = stageInfos.at(i); // more entries than stages: std::out_of_range
        if (specializations[i] != nullptr) {
            stageInfo.pSpecializationInfo = &specializations[i]->info;
        }
    }

    const vk::PipelineVertexInputStateCreateInfo vertexInput({}, config.vertexBindings.size32(),
                                                             config.vertexBindings.data(),
                                                             config.vertexAttributes.size32(),
                                                             config.vertexAttributes.data());
    const vk::PipelineInputAssemblyStateCreateInfo inputAssembly({}, config.topology, config.primitiveRestartEnable);
    const vk::PipelineViewportStateCreateInfo viewport({}, config.viewports.size32(), config.viewports.data(),
                                                       config.scissors.size32(), config.scissors.data());
    // These baked values only count for states that are not dynamic; for an enabled dynamic state
    // such as cullMode, the value recorded by apply() is what draws use.
    const vk::PipelineRasterizationStateCreateInfo rasterization(
        {}, config.depthClampEnable, config.rasterizerDiscardEnable, config.polygonMode, config.cullMode,
        config.frontFace, config.depthBiasEnable, config.depthBiasConstantFactor, config.depthBiasClamp,
        config.depthBiasSlopeFactor, config.lineWidth);
    // No mask array means all samples, which is what an empty list says too.
    const vk::PipelineMultisampleStateCreateInfo multisample(
        {}, config.rasterizationSamples, VK_FALSE, 0.0f,
        config.sampleMasks.empty() ? nullptr : config.sampleMasks.data(), config.alphaToCoverageEnable, VK_FALSE);
    const vk::PipelineDepthStencilStateCreateInfo depthStencil(
        {}, config.depthTestEnable, config.depthWriteEnable, config.depthCompareOp, config.depthBoundsTestEnable,
        config.stencilTestEnable, config.stencilFront, config.stencilBack, config.minDepthBounds,
        config.maxDepthBounds);
    // Logic ops are disabled, so eClear is never used; one blend attachment state is expected per
    // color attachment format.
    const vk::PipelineColorBlendStateCreateInfo colorBlend({}, VK_FALSE, vk::LogicOp::eClear,
                                                           config.colorBlendAttachments.size32(),
                                                           config.colorBlendAttachments.data(), config.blendConstants);
    // With no flags enabled this is a zero-count list, which gives a fully static pipeline.
    const vk::PipelineDynamicStateCreateInfo dynamic({}, dynamicStates.size32(), dynamicStates.data());
    // View mask 0 means no multiview; these formats must match the attachments used when rendering
    // begins.
    const vk::PipelineRenderingCreateInfo rendering(0, config.colorAttachmentFormats.size32(),
                                                    config.colorAttachmentFormats.data(), config.depthAttachmentFormat,
                                                    config.stencilAttachmentFormat);

    // No tessellation state, no render pass, subpass 0 and no base pipeline; chaining the
    // rendering info through pNext is what makes the pipeline use dynamic rendering.
    const vk::GraphicsPipelineCreateInfo info({}, stageInfos, &vertexInput, &inputAssembly, nullptr, &viewport,
                                              &rasterization, &multisample, &depthStencil, &colorBlend, &dynamic,
                                              *layout, nullptr, 0, nullptr, 0, &rendering);
    auto pipeline = device.createGraphicsPipelineUnique(nullptr, info).value;
    return {std::move(layout), std::move(pipeline), config};
}

// Records each enabled core dynamic state using this config's own values, in table order. Extended
// states are refused first because nothing below records them. The config's flags should match
// those the bound pipeline was created with.
void GraphicsPipelineConfig::apply(vk::CommandBuffer cmd) const {
    refuseExtendedDynamicStates(dynamicStates);
    using Face = vk::StencilFaceFlagBits;
    const DynamicStates& on = dynamicStates;
    if (on.blendConstants) {
        cmd.setBlendConstants(blendConstants.data());
    }
    if (on.cullMode) {
        cmd.setCullMode(cullMode);
    }
    if (on.depthBias) {
        cmd.setDepthBias(depthBiasConstantFactor, depthBiasClamp, depthBiasSlopeFactor);
    }
    if (on.depthBiasEnable) {
        cmd.setDepthBiasEnable(depthBiasEnable);
    }
    if (on.depthCompareOp) {
        cmd.setDepthCompareOp(depthCompareOp);
    }
    if (on.depthTestEnable) {
        cmd.setDepthTestEnable(depthTestEnable);
    }
    if (on.depthWriteEnable) {
        cmd.setDepthWriteEnable(depthWriteEnable);
    }
    if (on.frontFace) {
        cmd.setFrontFace(frontFace);
    }
    if (on.lineWidth) {
        cmd.setLineWidth(lineWidth);
    }
    if (on.scissorWithCount) {
        // If check does not stop the program, the if below still skips the call, so no zero-count
        // scissor command is recorded.
        logging::check(!scissors.empty(), "No scissor regions in pipeline config!");
        if (!scissors.empty()) {
            cmd.setScissorWithCount({scissors.size32(), scissors.data()});
        }
    }
    if (on.stencilCompareMask) {
        // Front and back faces are set separately because stencilFront and stencilBack may differ;
        // the same holds for the op, reference and write-mask settings below.
        cmd.setStencilCompareMask(Face::eFront, stencilFront.compareMask);
        cmd.setStencilCompareMask(Face::eBack, stencilBack.compareMask);
    }
    if (on.stencilOp) {
        cmd.setStencilOp(Face::eFront, stencilFront.failOp, stencilFront.passOp, stencilFront.depthFailOp,
                         stencilFront.compareOp);
        cmd.setStencilOp(Face::eBack, stencilBack.failOp, stencilBack.passOp, stencilBack.depthFailOp,
                         stencilBack.compareOp);
    }
    if (on.stencilReference) {
        cmd.setStencilReference(Face::eFront, stencilFront.reference);
        cmd.setStencilReference(Face::eBack, stencilBack.reference);
    }
    if (on.stencilTestEnable) {
        cmd.setStencilTestEnable(stencilTestEnable);
    }
    if (on.stencilWriteMask) {
        cmd.setStencilWriteMask(Face::eFront, stencilFront.writeMask);
        cmd.setStencilWriteMask(Face::eBack, stencilBack.writeMask);
    }
    if (on.viewportWithCount) {
        // Same pattern as the scissors: report an empty list, then skip the command rather than
        // record a zero count.
        logging::check(!viewports.empty(), "No viewports in pipeline config!");
        if (!viewports.empty()) {
            cmd.setViewportWithCount({viewports.size32(), viewports.data()});
        }
    }
}

// Builds a compute pipeline with exactly one descriptor set layout, one compute push-constant
// range covering bytes 0 to pushConstantSize, and no specialization constants. The macros go to
// the shader loader when the shader is compiled or loaded.
ComputePipeline loadComputePipeline(vk::Device device, const ShaderLoader& shaderLoader, const std::string& path,
                                    vk::DescriptorSetLayout setLayout, uint32_t pushConstantSize,
                                    const std::string& debugName, const std::vector<std::string>& macros) {
    const ShaderModule shader = shaderLoader.load(device, path, macros);
    ComputePipelineConfig config;
    config.descriptorSetLayouts = {setLayout};
    config.pushConstantRanges = {{vk::ShaderStageFlagBits::eCompute, 0, pushConstantSize}};
    ComputePipeline built =
        createComputePipeline(device, config, {shader.name, shader.stage, *shader.module}, SpecializationData());
    // Only the pipeline gets the debug name; its layout stays unnamed.
    setDebugName(device, *built.pipeline, debugName);
    return built;
}
