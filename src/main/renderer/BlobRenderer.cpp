/*
 * Renders metaball surfaces in two steps per frame: a compute step that meshes each domain into
 * its own slice of a shared vertex buffer and counts its vertices into indirect draw commands, and
 * a draw step that renders those vertices into the HDR framebuffer with one indirect-count draw.
 * The free functions derive the per-domain data; dispatch sizes, commands and push constants
 * advance through the domains in the same order and by the same vertex capacities. Descriptor sets
 * come from a ring of pools that executeCompute advances and resets, so executeCompute must
 * precede executeDraw within a frame. buildPipelines makes new pipelines that installPipelines
 * swaps in.
 */
#include "renderer/BlobRenderer.hpp"

#include "backend/DebugNames.hpp"
#include "renderer/HdrRendering.hpp"
#include "renderer/HoldWithin.hpp"
#include "scene/Camera.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr float degrees = 0.017453292f; // radians per degree
// Each frame allocates one compute set and one draw set from its pool, within this cap.
constexpr uint32_t setsPerPool = 16;
// The show clock as the surface's shimmer reads it, held within 2^24 s (194 days) either way: the
// shader's phase, the clock times a small factor, stays finite, and past it a float clock no longer
// tells whole seconds apart.
constexpr float largestShowClock = 16777216.0f;

// The inline uniform block size is counted in bytes; the chained struct, required for pools that
// hold inline uniform blocks, sets how many such bindings the pool can hold.
vk::UniqueDescriptorPool createDescriptorPool(vk::Device device) {
    const std::array sizes{
        vk::DescriptorPoolSize(vk::DescriptorType::eCombinedImageSampler, 16),
        vk::DescriptorPoolSize(vk::DescriptorType::eInlineUniformBlock, 1024), // bytes
        vk::DescriptorPoolSize(vk::DescriptorType::eStorageBuffer, 64),
        vk::DescriptorPoolSize(vk::DescriptorType::eStorageBufferDynamic, 16),
    };
    const vk::StructureChain<vk::DescriptorPoolCreateInfo, vk::DescriptorPoolInlineUniformBlockCreateInfo> info{
        vk::DescriptorPoolCreateInfo({}, setsPerPool, sizes),
        vk::DescriptorPoolInlineUniformBlockCreateInfo(1024),
    };
    // Only the head of the chain is passed; the extension struct reaches Vulkan through its pNext.
    return device.createDescriptorPoolUnique(info.get<vk::DescriptorPoolCreateInfo>());
}

} // namespace

// Voxels per axis are the extent divided by voxelSize rounded up, then one group per four voxels,
// again rounded up. E.g. an extent of 2 with voxelSize 0.25 gives 8 voxels and (8 + 3) / 4 = 2
// groups.
glm::uvec3 blobDispatchGroups(const blob::Domain& domain, float voxelSize) {
    glm::uvec3 groups;
    for (int axis = 0; axis < 3; ++axis) {
        const float voxels = std::ceil((domain.aabbMax[axis] - domain.aabbMin[axis]) / voxelSize);
        groups[axis] = static_cast<uint32_t>((static_cast<int32_t>(voxels) + 3) / 4);
    }
    return groups;
}

// One command per domain with vertex count 0 and one instance, starting where the previous
// domain's capacity ends; e.g. capacities 300 and 600 give first vertices 0 and 300.
std::vector<vk::DrawIndirectCommand> blobDrawCommands(std::span<const blob::Domain> domains) {
    std::vector<vk::DrawIndirectCommand> commands;
    commands.reserve(domains.size());
    uint32_t firstVertex = 0;
    for (const blob::Domain& domain : domains) {
        commands.emplace_back(0, 1, firstVertex, 0);
        firstVertex += blob::System::domainVertexCapacity(domain);
    }
    return commands;
}

// Offsets advance in the same order and by the same capacities as blobDrawCommands, so push i and
// command i agree on firstVertex; memberOffset is the running sum of member counts, e.g. domains
// of 3 and 5 members start at 0 and 3.
std::vector<BlobComputePushConstants> blobComputePushConstants(std::span<const blob::Domain> domains, float voxelSize,
                                                               const glm::vec3& origin, float isoParameter, float time) {
    std::vector<BlobComputePushConstants> pushes;
    pushes.reserve(domains.size());
    uint32_t memberOffset = 0;
    uint32_t firstVertex = 0;
    for (std::size_t i = 0; i < domains.size(); ++i) {
        const blob::Domain& domain = domains[i];
        BlobComputePushConstants push;
        push.aabbMin = domain.aabbMin;
        push.voxelSize = voxelSize;
        push.aabbMax = domain.aabbMax;
        // Only the time is held within range; the other values pass through unchanged.
        push.time = holdWithin(time, -largestShowClock, largestShowClock);
        push.origin = origin;
        push.memberOffset = memberOffset;
        push.memberCount = static_cast<uint32_t>(domain.members.size());
        push.isoParameter = isoParameter;
        push.domainIndex = static_cast<uint32_t>(i);
        push.firstVertex = firstVertex;
        pushes.push_back(push);
        memberOffset += push.memberCount;
        firstVertex += blob::System::domainVertexCapacity(domain);
    }
    return pushes;
}

BlobDrawBlock makeBlobDrawBlock(const Camera& camera, vk::Extent2D renderArea, const DirectionalLight& sun,
                                const glm::vec3& ambientColor, const glm::vec3& origin) {
    BlobDrawBlock block;
    block.viewProjection = camera.projection * camera.view;
    block.model = glm::translate(glm::mat4(1.0f), origin);
    block.cameraPosition = camera.position;
    block.invFramebufferSize = {1.0f / static_cast<float>(renderArea.width), 1.0f / static_cast<float>(renderArea.height)};
    const float elevation = sun.elevation * degrees;
    const float azimuth = sun.azimuth * degrees;
    // Elevation and azimuth to a unit vector with y up: elevation 0 and azimuth 0 give (0, 0, 1),
    // and elevation 90 gives about (0, 1, 0).
    block.sunDirection = {std::cos(elevation) * std::sin(azimuth), std::sin(elevation),
                          std::cos(elevation) * std::cos(azimuth)};
    block.sunRadiance = holdInHdrRange(sun.color * sun.power);
    block.ambientColor = ambientColor;
    return block;
}

BlobRenderer::ComputeDescriptorLayout::ComputeDescriptorLayout(vk::Device device) {
    constexpr auto compute = vk::ShaderStageFlagBits::eCompute;
    constexpr auto storage = vk::DescriptorType::eStorageBuffer;
    // The vertices: each domain's slice at its own offset, since the whole buffer may exceed the
    // range one storage descriptor can reach.
    constexpr auto slice = vk::DescriptorType::eStorageBufferDynamic;
    // Bindings 0 to 3 hold the metaballs, the vertex slice, the draw commands and the domain
    // members, matching the writes in executeCompute.
    create<storage, slice, storage, storage>(device, {}, {0, 1, compute}, {1, 1, compute}, {2, 1, compute},
                                             {3, 1, compute});
    setDebugName(device, *layout, "blob_renderer_compute_descriptor_layout");
}

BlobRenderer::DrawDescriptorLayout::DrawDescriptorLayout(vk::Device device) {
    using Stage = vk::ShaderStageFlagBits;
    // Binding 1's count is the block's size in bytes, because inline uniform blocks count their
    // descriptors in bytes.
    create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eInlineUniformBlock>(
        device, {}, {0, 1, Stage::eFragment}, {1, sizeof(BlobDrawBlock), Stage::eVertex | Stage::eFragment});
    setDebugName(device, *layout, "blob_renderer_draw_descriptor_layout");
}

BlobRenderer::BlobRenderer(vk::Device device) : computeLayout(device), drawLayout(device) {
    // Linear filtering with edge clamping in u and v, no anisotropy and no comparison, with the
    // level of detail held at 0.
    sampler = device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, vk::Filter::eLinear, vk::Filter::eLinear, vk::SamplerMipmapMode::eNearest,
        vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eRepeat,
        0.0f, VK_FALSE, 0.0f, VK_FALSE, vk::CompareOp::eNever, 0.0f, 0.0f, vk::BorderColor::eFloatTransparentBlack,
        VK_FALSE));
    // Two pools, which executeCompute alternates between frames.
    createDescriptorPools(device, 2);
}

// Reads only the layouts and leaves the installed pipelines in place until installPipelines swaps
// the result in.
BlobRenderer::Pipelines BlobRenderer::buildPipelines(vk::Device device, const ShaderLoader& shaderLoader,
                                                     const Framebuffer& hdrFramebuffer) const {
    Pipelines built;
    built.compute = loadComputePipeline(device, shaderLoader, "resources/shaders/blob.comp", *computeLayout.layout,
                                        sizeof(BlobComputePushConstants), "blob_compute");

    const ShaderModule vertex = shaderLoader.load(device, "resources/shaders/blob.vert");
    const ShaderModule fragment = shaderLoader.load(device, "resources/shaders/blob.frag");
    GraphicsPipelineConfig config;
    // One interleaved binding; locations 0, 1 and 2 read position, normal and extra at their
    // offsets within blob::Vertex.
    config.vertexBindings = {{0, sizeof(blob::Vertex), vk::VertexInputRate::eVertex}};
    config.vertexAttributes = {{0, 0, vk::Format::eR32G32B32Sfloat, offsetof(blob::Vertex, position)},
                               {1, 0, vk::Format::eR32G32B32Sfloat, offsetof(blob::Vertex, normal)},
                               {2, 0, vk::Format::eR32G32B32A32Sfloat, offsetof(blob::Vertex, extra)}};
    config.descriptorSetLayouts = {*drawLayout.layout};
    // No push constants: the draw takes all of its data from the descriptor set.
    config.pushConstantRanges.clear();
    // Attachment formats are taken from the HDR framebuffer, so the pipeline matches the target it
    // renders into.
    useFramebufferAttachments(config, hdrFramebuffer);
    // The surface's triangles are not wound consistently, and from inside it its back shows.
    config.cullMode = vk::CullModeFlagBits::eNone;
    built.draw = createGraphicsPipeline(
        device, config,
        {{vertex.name, vertex.stage, *vertex.module}, {fragment.name, fragment.stage, *fragment.module}}, {});
    setDebugName(device, *built.draw.pipeline, "blob_draw");
    return built;
}

void BlobRenderer::installPipelines(Pipelines&& pipelines) {
    computePipeline = std::move(pipelines.compute);
    drawPipeline = std::move(pipelines.draw);
}

void BlobRenderer::createDescriptorPools(vk::Device device, uint64_t count) {
    descriptorPools.create(count, [device](uint64_t) { return createDescriptorPool(device); });
}

vk::DescriptorSet BlobRenderer::allocateSet(vk::Device device, vk::DescriptorSetLayout layout) {
    // Allocates a single set for the given layout from the pool now current.
    return device.allocateDescriptorSets(vk::DescriptorSetAllocateInfo(*descriptorPools.current(), layout)).front();
}

void BlobRenderer::executeCompute(const PassContext& pass, blob::System& system, float time) {
    const vk::Device device = pass.device;
    const vk::CommandBuffer cmd = pass.cmd;
    CommandDebugLabel label(cmd, "Compute");

    std::vector<vk::DrawIndirectCommand> commands = blobDrawCommands(system.domains);
    // After the commands, a record whose first word is their number: the draw's count (executeDraw).
    commands.emplace_back(static_cast<uint32_t>(system.domains.size()), 0, 0, 0);
    blob::recordBufferUpdate(cmd, system.drawIndirectBuffer, std::as_bytes(std::span(commands)));
    // The shader counts its vertices into the commands with atomics.
    system.drawIndirectBuffer.barrier(cmd, BufferResourceState::ComputeStorageReadWrite);
    // Last frame's draw read the vertices; the shader overwrites them.
    system.vertexBuffer.barrier(cmd, BufferResourceState::ComputeStorageWrite);
    system.metaballBuffer.barrier(cmd, BufferResourceState::ComputeStorageRead);
    system.domainMemberBuffer.barrier(cmd, BufferResourceState::ComputeStorageRead);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *computePipeline.pipeline);

    // The pool now current was last used two frames ago, whose fence has been waited for.
    descriptorPools.advance();
    // Resetting frees every set allocated from the pool, so each frame allocates its sets anew.
    device.resetDescriptorPool(*descriptorPools.current());
    const vk::DescriptorSet set = allocateSet(device, *computeLayout.layout);
    const auto wholeBuffer = [](const BufferBase& buffer) {
        return vk::DescriptorBufferInfo(buffer.getBuffer(), 0, VK_WHOLE_SIZE);
    };
    const vk::DescriptorBufferInfo metaballs = wholeBuffer(system.metaballBuffer);
    // One domain's slots, moved to each domain in turn by the dispatch's dynamic offset. Until the
    // first domain the buffer is smaller than that, and nothing is dispatched.
    const vk::DescriptorBufferInfo vertices(system.vertexBuffer.getBuffer(), 0,
                                            std::min(blob::domainVertexBytes, system.vertexBuffer.size));
    const vk::DescriptorBufferInfo drawCommands = wholeBuffer(system.drawIndirectBuffer);
    const vk::DescriptorBufferInfo members = wholeBuffer(system.domainMemberBuffer);
    constexpr auto storage = vk::DescriptorType::eStorageBuffer;
    device.updateDescriptorSets({vk::WriteDescriptorSet(set, 0, 0, storage, {}, metaballs),
                                 vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eStorageBufferDynamic, {},
                                                        vertices),
                                 vk::WriteDescriptorSet(set, 2, 0, storage, {}, drawCommands),
                                 vk::WriteDescriptorSet(set, 3, 0, storage, {}, members)},
                                {});

    const std::vector<BlobComputePushConstants> pushes =
        blobComputePushConstants(system.domains, system.voxelSize, system.origin, system.isoParameter, time);
    for (std::size_t i = 0; i < pushes.size(); ++i) {
        // The system holds the domains to slices that a 32-bit offset reaches.
        const auto sliceOffset = static_cast<uint32_t>(sizeof(blob::Vertex) * pushes[i].firstVertex);
        // One set serves every domain; only the dynamic offset changes between rebinds.
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *computePipeline.layout, 0, set, sliceOffset);
        cmd.pushConstants(*computePipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(pushes[i]),
                          &pushes[i]);
        // Uses the same domain index as the push, since pushes were built one per domain in order.
        const glm::uvec3 groups = blobDispatchGroups(system.domains[i], system.voxelSize);
        cmd.dispatch(groups.x, groups.y, groups.z);
    }
}

void BlobRenderer::executeDraw(const PassContext& pass, const Framebuffer& hdrFramebuffer,
                               const ImageViewPairBase& storedHdrColor, const Camera& camera,
                               const DirectionalLight& sun, const glm::vec3& ambientColor, blob::System& system) {
    const vk::Device device = pass.device;
    const vk::CommandBuffer cmd = pass.cmd;
    CommandDebugLabel label(cmd, "Draw");
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *drawPipeline.pipeline);

    // From the pool that this frame's compute step reset.
    const vk::DescriptorSet set = allocateSet(device, *drawLayout.layout);
    // The fragment shader samples the stored HDR colour, so it is moved to a shader-read layout
    // before rendering begins.
    storedHdrColor.image().barrier(cmd, ImageResourceState::FragmentShaderRead);
    const BlobDrawBlock block =
        makeBlobDrawBlock(camera, hdrFramebuffer.renderArea.extent, sun, ambientColor, system.origin);
    const vk::DescriptorImageInfo storedInfo(*sampler, storedHdrColor.view().getView(),
                                             ImageResourceState::FragmentShaderRead.layout);
    const vk::WriteDescriptorSetInlineUniformBlock inlineBlock(sizeof(block), &block);
    // For an inline block the write's descriptor count is the byte size, and the data travels
    // through pNext.
    vk::WriteDescriptorSet inlineWrite(set, 1, 0, sizeof(block), vk::DescriptorType::eInlineUniformBlock);
    inlineWrite.pNext = &inlineBlock;
    device.updateDescriptorSets(
        {vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eCombinedImageSampler, storedInfo), inlineWrite}, {});

    // Makes the compute step's writes to commands and vertices visible to indirect reads and
    // vertex input.
    system.drawIndirectBuffer.barrier(cmd, BufferResourceState::IndirectCommandRead);
    system.vertexBuffer.barrier(cmd, BufferResourceState::VertexAttributeRead);
    // The surface is depth tested against, and written over, what the scene and the sky left.
    beginHdrRendering(cmd, hdrFramebuffer, drawPipeline.config, vk::AttachmentStoreOp::eStore);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *drawPipeline.layout, 0, set, {});
    cmd.bindVertexBuffers(0, system.vertexBuffer.getBuffer(), vk::DeviceSize(0));
    // The count comes from the buffer, as for the scene's culled draws: Mesa 25.0.7's lavapipe keeps the
    // count buffer of the last vkCmdDrawIndexedIndirectCount for a later plain vkCmdDrawIndirect and cuts
    // that draw to the scene's count. Where the driver does not, a plain indirect draw serves.
    const auto domainCount = static_cast<uint32_t>(system.domains.size());
    const vk::Buffer commands = system.drawIndirectBuffer.getBuffer();
    // The count is read from just past the commands, where executeCompute appended it: three
    // domains put it at byte 48, after three 16-byte commands; the domain count is also the
    // maximum.
    cmd.drawIndirectCount(commands, 0, commands, vk::DeviceSize(domainCount) * sizeof(vk::DrawIndirectCommand),
                          domainCount, sizeof(vk::DrawIndirectCommand));
    // Ends the rendering begun by beginHdrRendering; the store op keeps the surface in the
    // framebuffer.
    cmd.endRendering();
}
