#pragma once

#include "backend/ShaderLoader.hpp"
#include "backend/SpecializationData.hpp"
#include "backend/StaticVector.hpp"

#include <vulkan/vulkan.hpp>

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
