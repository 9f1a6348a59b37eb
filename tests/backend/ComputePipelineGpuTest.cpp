// A compute pipeline on lavapipe under validation: its specialization constants and push constants
// reach the shader, whose output is read back.
#include "backend/Buffer.hpp"
#include "backend/DescriptorAllocator.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "support/GpuTestContext.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// 64 invocations in workgroups of 16 make 4 groups, each invocation writing one uint.
constexpr uint32_t invocationCount = 64;

// One storage-buffer binding at binding 0, with count 1, for the compute stage; this matches the
// shader's set 0, binding 0.
struct OutputDescriptorLayout : DescriptorSetLayout {
    explicit OutputDescriptorLayout(vk::Device device) {
        create<vk::DescriptorType::eStorageBuffer>(device, {}, {0, 1, vk::ShaderStageFlagBits::eCompute});
    }
};

// Mirrors the shader's push block: a single uint at offset 0.
struct PushConstants {
    uint32_t offset;
};

using ComputePipelineGpuTest = test::GpuTest;

TEST_F(ComputePipelineGpuTest, SpecializationAndPushConstantsReachTheShader) {
    test::TemporaryDirectory dir;
    const auto shaderPath = dir.write("affine.comp", R"(#version 460
layout(local_size_x = 16) in;
layout(constant_id = 0) const uint factor = 7;
layout(constant_id = 1) const float bias = 0.0;
layout(push_constant) uniform Push { uint offset; } push;
layout(set = 0, binding = 0) buffer Out { uint values[]; };
void main() {
    const uint i = gl_GlobalInvocationID.x;
    values[i] = i * factor + push.offset + uint(bias);
}
)");
    const vk::Device device = gpu.device();
    const ShaderModule shader = ShaderLoader().load(device, shaderPath);
    const OutputDescriptorLayout setLayout(device);
    ComputePipelineConfig config;
    // The pipeline layout must match the shader: this set layout plus a compute push range of
    // sizeof(PushConstants) bytes at offset 0.
    config.descriptorSetLayouts = {*setLayout.layout};
    config.pushConstantRanges = {{vk::ShaderStageFlagBits::eCompute, 0, sizeof(PushConstants)}};

    const uint32_t factor = 3;
    const float bias = 1000.0f;
    struct DispatchCase {
        const char* name;
        std::function<SpecializationData()> specialization;
        std::function<uint32_t(uint32_t)> expected;
    };
    const PushConstants push{5};
    // With the defaults, invocation i gives i*7+5. With both constants set it gives i*3+5+1000, so
    // i=2 yields 1011.
    const DispatchCase cases[] = {
        {"shader defaults", [] { return SpecializationData(); }, [&](uint32_t i) { return i * 7 + push.offset; }},
        // Added out of id order: the map entries, not the order, say which constant is which.
        {"both constants",
         [&] {
             // Constant 1 is the float 1000.0, which the shader turns into 1000 with uint(bias).
             // Constant 0 is the uint factor 3.
             return SpecializationConstants(128).add(1, sizeof(bias), &bias).add(0, sizeof(factor), &factor).build();
         },
         [&](uint32_t i) { return i * factor + push.offset + 1000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SpecializationData specialization = c.specialization();
        const ComputePipeline pipeline = createComputePipeline(
            device, config, {shader.name, shader.stage, *shader.module}, specialization);
        ASSERT_TRUE(pipeline.pipeline);

        // No memory properties are required, because only the shader writes the buffer and the
        // readback copies out of it as a transfer source.
        Buffer output(gpu.allocator(), {invocationCount * sizeof(uint32_t),
                                        vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc,
                                        {},
                                        vma::MemoryUsage::eAuto,
                                        {},
                                        {}, {}});
        // Each case gets a fresh descriptor allocator. The set comes from the same layout the
        // pipeline was built with.
        DescriptorAllocator descriptors(device);
        const vk::DescriptorSet set = descriptors.allocate(*setLayout.layout);
        const vk::DescriptorBufferInfo bufferInfo(output.getBuffer(), 0, VK_WHOLE_SIZE);
        device.updateDescriptorSets(
            vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eStorageBuffer, {}, bufferInfo), {});
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, set, {});
            cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
            // 64 / 16 = 4 groups, which covers every index 0 to 63 exactly once.
            cmd.dispatch(invocationCount / 16, 1, 1);
        });

        const auto values = gpu.readbackValues<uint32_t>(output.getBuffer(), invocationCount);
        for (uint32_t i = 0; i < invocationCount; ++i) {
            // ASSERT stops at the first mismatch instead of reporting up to 64 failures.
            ASSERT_EQ(values[i], c.expected(i)) << "at " << i;
        }
    }
}

} // namespace
