#include "backend/Pipeline.hpp"

namespace {

vk::UniquePipelineLayout createPipelineLayout(vk::Device device,
                                              const static_vector<vk::DescriptorSetLayout, 4>& setLayouts,
                                              const static_vector<vk::PushConstantRange, 32>& pushConstantRanges) {
    const vk::PipelineLayoutCreateInfo info({}, setLayouts.size32(), setLayouts.data(), pushConstantRanges.size32(),
                                            pushConstantRanges.data());
    return device.createPipelineLayoutUnique(info);
}

} // namespace

ComputePipeline createComputePipeline(vk::Device device, const ComputePipelineConfig& config,
                                      const ShaderStage& stage, const SpecializationData& specialization) {
    const vk::PipelineShaderStageCreateInfo stageInfo({}, stage.stage, stage.module, "main", &specialization.info);
    auto layout = createPipelineLayout(device, config.descriptorSetLayouts, config.pushConstantRanges);
    const vk::ComputePipelineCreateInfo info({}, stageInfo, *layout);
    auto pipeline = device.createComputePipelineUnique(nullptr, info).value;
    return {std::move(layout), std::move(pipeline), config};
}
