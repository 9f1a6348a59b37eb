/*
 * Culls the scene's draws on the GPU. View-projection matrices become normalised plane sets in an
 * inline uniform block; culledDrawLayout sizes a transient buffer holding the surviving commands
 * followed by a count. cull clears that count, sets barriers, writes four descriptors and
 * dispatches 64 draws per workgroup. cullForDrawing adds the barrier for indirect reads, and
 * drawCulled draws from the buffer with the GPU-written count. The pipeline must be installed with
 * createPipeline before cull binds it.
 */
#include "renderer/FrustumCuller.hpp"

#include "backend/DebugNames.hpp"
#include "scene/GpuData.hpp"

#include <algorithm>

namespace {

constexpr vk::DeviceSize drawCommandSize = sizeof(vk::DrawIndexedIndirectCommand);
constexpr uint32_t workgroupSize = 64;
// The count and 28 unused bytes close the buffer.
constexpr vk::DeviceSize countBlockSize = 32;

// Rounds up to the next multiple, e.g. (40 + 31) / 32 * 32 = 64; zero stays zero and exact
// multiples are unchanged.
vk::DeviceSize roundUp(vk::DeviceSize value, vk::DeviceSize multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// The culling reads the instance transforms in the compute stage and the draws after it read them
// in the vertex stage: one barrier makes the frame's upload of the transforms visible to both.
const BufferResourceState instanceTransformRead{
    vk::PipelineStageFlagBits2::eComputeShader | vk::PipelineStageFlagBits2::eVertexShader,
    vk::AccessFlagBits2::eShaderStorageRead};

} // namespace

FrustumPlanes extractFrustumPlanes(const glm::mat4& m, bool normalize) {
    // glm matrices are column-major, m[column][row], so this gathers row i across the four
    // columns.
    const auto row = [&m](int i) { return glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    FrustumPlanes planes{row(3) + row(0), row(3) - row(0), row(3) + row(1),
                         row(3) - row(1), row(3) + row(2), row(3) - row(2)};
    if (normalize) {
        for (glm::vec4& plane : planes) {
            // Dividing by the length of the normal turns a plane equation's value into a signed
            // distance in world units.
            const float length = glm::length(glm::vec3(plane));
            if (length > 0.0f) {
                plane /= length;
            }
        }
    }
    return planes;
}

FrustumCullParams makeFrustumCullParams(const glm::mat4& viewProjection, const glm::mat4* previousViewProjection,
                                        float parameter) {
    FrustumCullParams params;
    params.planes = extractFrustumPlanes(viewProjection, true);
    // Without a previous matrix, previousPlanes stays all zero and hasPrevious stays 0.
    if (previousViewProjection != nullptr) {
        params.previousPlanes = extractFrustumPlanes(*previousViewProjection, true);
        params.hasPrevious = 1;
    }
    params.parameter = parameter;
    return params;
}

// Example: 3 draws of 20-byte commands give commandsSize 60; with a device alignment of 64,
// countOffset is roundUp(60, 64) = 64, size 96 and workgroups (3 + 63) / 64 = 1.
CulledDrawLayout culledDrawLayout(uint32_t drawCount, vk::DeviceSize storageBufferOffsetAlignment) {
    CulledDrawLayout layout;
    layout.commandsSize = drawCommandSize * drawCount;
    layout.countOffset = roundUp(layout.commandsSize, std::max<vk::DeviceSize>(32, storageBufferOffsetAlignment));
    layout.size = layout.countOffset + countBlockSize;
    // Widening to 64 bits keeps the addition from overflowing when drawCount is near the uint32_t
    // maximum.
    layout.workgroups = static_cast<uint32_t>((uint64_t(drawCount) + workgroupSize - 1) / workgroupSize);
    return layout;
}

// Binding 0 is the scene's commands, 1 the culled commands, 2 the count, 3 the parameters; for the
// inline block the descriptor count is its size in bytes.
FrustumCuller::ShaderParamsDescriptorLayout::ShaderParamsDescriptorLayout(vk::Device device) {
    constexpr auto compute = vk::ShaderStageFlagBits::eCompute;
    create<vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageBuffer,
           vk::DescriptorType::eInlineUniformBlock>(device, {}, {0, 1, compute}, {1, 1, compute}, {2, 1, compute},
                                                    {3, sizeof(FrustumCullParams), compute});
    setDebugName(device, *layout, "frustum_culler_descriptor_layout");
}

// The alignment is read once here; every later layout uses it for the count's offset.
FrustumCuller::FrustumCuller(vk::Device device, vk::PhysicalDevice physicalDevice)
    : descriptorLayout(device),
      storageBufferOffsetAlignment(physicalDevice.getProperties().limits.minStorageBufferOffsetAlignment) {}

ComputePipeline FrustumCuller::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const {
    const ShaderModule shader = shaderLoader.load(device, "resources/shaders/frustum_cull.comp");
    scene::SceneDescriptorLayout sceneLayout(device);
    setDebugName(device, *sceneLayout.layout, "scene_descriptor_layout");
    ComputePipelineConfig config;
    // Set 0 is the scene's layout and set 1 the culler's, matching the order of the sets bound in
    // cull.
    config.descriptorSetLayouts = {*sceneLayout.layout, *descriptorLayout.layout};
    ComputePipeline built =
        createComputePipeline(device, config, {shader.name, shader.stage, *shader.module}, SpecializationData());
    setDebugName(device, *built.pipeline, "frustum_cull");
    return built;
}

UnmanagedBuffer FrustumCuller::cull(const PassContext& pass, scene::GpuData& scene, const glm::mat4& viewProjection,
                                    const glm::mat4* secondViewProjection, float parameter) const {
    const uint32_t drawCount = scene.drawCount;
    // Nothing to cull, and a command range of zero bytes could not be bound.
    if (drawCount == 0) {
        return {};
    }
    const vk::CommandBuffer cmd = pass.cmd;
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);

    // The same layout gives both the buffer size and the descriptor ranges below, so they agree.
    const CulledDrawLayout layout = culledDrawLayout(drawCount, storageBufferOffsetAlignment);
    // TRANSFER_SRC lets the result be read back, for inspection.
    UnmanagedBuffer culled = pass.transientBufferAllocator.allocate(
        layout.size, vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
                         vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc);
    setDebugName(pass.device, culled.getBuffer(), "culled_draw_commands");
    // The memory may have served other buffers of the frame before: the count's clearing waits for them.
    culled.barrier(cmd, BufferResourceState::TransferWrite);
    // Only the 4-byte count is cleared; the command area is left as it is, since the indirect draw
    // reads only as many commands as the count says.
    cmd.fillBuffer(culled.getBuffer(), layout.countOffset, 4, 0);
    // Moves the buffer from the clear's transfer write to compute read-write, so the dispatch sees
    // the zeroed count.
    culled.barrier(cmd, BufferResourceState::ComputeStorageReadWrite);
    scene.instanceBuffer.barrier(cmd, instanceTransformRead);

    const FrustumCullParams params = makeFrustumCullParams(viewProjection, secondViewProjection, parameter);
    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*descriptorLayout.layout);
    const vk::DescriptorBufferInfo sceneCommands(*scene.drawCommandBuffer, 0, VK_WHOLE_SIZE);
    // This range stops at commandsSize, so the commands' descriptor never overlaps the count.
    const vk::DescriptorBufferInfo culledCommands(culled.getBuffer(), 0, layout.commandsSize);
    // The count gets its own 4-byte descriptor, which is why countOffset must meet the
    // storage-buffer offset alignment.
    const vk::DescriptorBufferInfo culledCount(culled.getBuffer(), layout.countOffset, 4);
    const vk::WriteDescriptorSetInlineUniformBlock inlineBlock(sizeof(params), &params);
    // Inline uniform block data goes in the chained structure; here the descriptor count is the
    // byte size of the block.
    vk::WriteDescriptorSet paramsWrite(set, 3, 0, sizeof(params), vk::DescriptorType::eInlineUniformBlock);
    paramsWrite.pNext = &inlineBlock;
    pass.device.updateDescriptorSets(
        {vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eStorageBuffer, {}, sceneCommands),
         vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eStorageBuffer, {}, culledCommands),
         vk::WriteDescriptorSet(set, 2, 0, vk::DescriptorType::eStorageBuffer, {}, culledCount), paramsWrite},
        {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, {scene.descriptorSet, set}, {});
    // One thread per draw; the last workgroup may hold fewer than 64 draws.
    cmd.dispatch(layout.workgroups, 1, 1);
    return culled;
}

UnmanagedBuffer cullForDrawing(const FrustumCuller& culler, const PassContext& pass, scene::GpuData& scene,
                               const glm::mat4& viewProjection, const glm::mat4* secondViewProjection,
                               float parameter) {
    UnmanagedBuffer culled = culler.cull(pass, scene, viewProjection, secondViewProjection, parameter);
    // A scene without draws returns an invalid buffer, which gets no barrier.
    if (culled.isValid()) {
        culled.barrier(pass.cmd, BufferResourceState::IndirectCommandRead);
    }
    return culled;
}

void drawCulled(vk::CommandBuffer cmd, const BufferBase& culled, uint32_t maxDrawCount) {
    // Since size is countOffset plus 32, size minus 32 is the count's offset; the stride is the
    // 20-byte command size, and maxDrawCount caps whatever count the GPU wrote.
    cmd.drawIndexedIndirectCount(culled.getBuffer(), 0, culled.getBuffer(), culled.size - countBlockSize,
                                 maxDrawCount, static_cast<uint32_t>(drawCommandSize));
}
