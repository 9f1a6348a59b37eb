/*
 * Builds and records the ambient occlusion compute work: one sampling dispatch that writes raw
 * occlusion, then two depth-aware filter dispatches that blur it across and then down. The
 * constructor makes the samplers, the descriptor layouts and the noise texture, and uploads the
 * noise before it returns. Pipelines are built separately by buildPipelines and put in place by
 * installPipelines (or createPipelines), and they must be installed before execute records
 * anything. Each dispatch gets its own descriptor set from the pass's allocator, moves its images
 * to the states it needs, then binds and dispatches. The free functions derive the sampling block
 * and the dispatch sizes from an occlusion extent.
 */
#include "renderer/SSAORenderer.hpp"

#include "Settings.hpp"
#include "backend/DebugNames.hpp"
#include "backend/Extent.hpp"
#include "backend/PlainImageData.hpp"
#include "backend/SpecializationData.hpp"
#include "backend/StagingBuffer.hpp"
#include "renderer/LightRenderer.hpp"
#include "renderer/PixelToView.hpp"

namespace {

constexpr auto compute = vk::ShaderStageFlagBits::eCompute;

// Minification and magnification both use `filter`, mip levels are picked nearest, and U and V use
// `addressMode`; with clamp-to-border, reads outside the image return transparent black, zero in
// every channel.
vk::UniqueSampler createSampler(vk::Device device, vk::Filter filter, vk::SamplerAddressMode addressMode) {
    return device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, filter, filter, vk::SamplerMipmapMode::eNearest, addressMode, addressMode, vk::SamplerAddressMode::eRepeat,
        0.0f, VK_FALSE, 0.0f, VK_FALSE, vk::CompareOp::eNever, 0.0f, 0.0f, vk::BorderColor::eFloatTransparentBlack,
        VK_FALSE));
}

// Runs once, from the constructor: loads the two-channel noise within the device's texture limits,
// makes a device-local image of its size, and records the copy and the barrier on a command buffer
// of the staging buffer, which submits it.
ImageWithView uploadNoise(vk::Device device, vma::Allocator allocator, DeviceQueue mainQueue,
                          const std::filesystem::path& path, const static_vector<uint32_t, 4>& sharedFamilies) {
    // The pool lives only for this upload and must belong to the family of the queue the staging
    // buffer submits to.
    const vk::UniqueCommandPool pool =
        device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eTransient, mainQueue.familyIndex});
    StagingBuffer staging(allocator, device, *pool);
    const vk::Format format = vk::Format::eR8G8Unorm;
    const auto pixels =
        PlainImageData<unsigned char>::loadFromFile(format, path, textureImageLimits(allocator.getPhysicalDevice()));

    ImageDesc desc;
    desc.format = format;
    desc.aspect = vk::ImageAspectFlagBits::eColor;
    desc.width = pixels.width;
    desc.height = pixels.height;
    desc.usage = vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eSampled;
    desc.memoryUsage = vma::MemoryUsage::eAuto;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    desc.queueFamilies = sharedFamilies;
    ImageWithView noise(device, allocator, desc);
    setDebugName(device, noise.getImage(), "ssao_noise");
    setDebugName(device, noise.getView(), "ssao_noise_view");

    const vk::Buffer source = staging.stage(pixels.data.data(), pixels.data.size_bytes());
    const vk::CommandBuffer cmd = staging.commandBuffer();
    vk::Extent3D extent{};
    noise.copyFromBuffer(cmd, 0, extent, source);
    // Only ever sampled by the compute pass from here on; the host waits for the upload below.
    noise.barrier(cmd, ImageResourceState::ComputeSampledRead);
    staging.submit(mainQueue.queue, vk::SubmitInfo());
    return noise;
}

// Gives the values ids 0, 1, 2 and so on in order, four bytes each; for example {8, 3, 1} becomes
// constant 0 = 8, 1 = 3 and 2 = 1.
SpecializationData intConstants(std::initializer_list<int32_t> values) {
    SpecializationConstants constants(128);
    uint32_t id = 0;
    for (const int32_t value : values) {
        constants.add(id++, sizeof(value), &value);
    }
    return constants.build();
}

// Builds a pipeline with the single given descriptor set layout. A compute push range is added
// only when pushConstantSize is not zero, so the sampler, which passes 0, has no push range.
ComputePipeline createSsaoPipeline(vk::Device device, const ShaderLoader& shaderLoader, const char* path,
                                   vk::DescriptorSetLayout setLayout, uint32_t pushConstantSize,
                                   const SpecializationData& specialization, const char* debugName) {
    const ShaderModule shader = shaderLoader.load(device, path);
    ComputePipelineConfig config;
    config.descriptorSetLayouts = {setLayout};
    if (pushConstantSize > 0) {
        config.pushConstantRanges = {{compute, 0, pushConstantSize}};
    }
    ComputePipeline built =
        createComputePipeline(device, config, {shader.name, shader.stage, *shader.module}, specialization);
    setDebugName(device, *built.pipeline, debugName);
    return built;
}

} // namespace

// pixelToView is computed for the occlusion image's own extent, so an occlusion image at half
// resolution gets factors for its own pixels, not the screen's.
SsaoSamplingBlock makeSsaoSamplingBlock(const glm::mat4& projection, float near, vk::Extent2D occlusionExtent,
                                        float radius, float depthBias) {
    SsaoSamplingBlock block;
    block.projection = projection;
    block.pixelToView = pixelToViewFactors(projection, occlusionExtent);
    block.near = near;
    block.radius = radius;
    block.depthBias = depthBias;
    return block;
}

vk::Extent2D ssaoSamplingDispatchSize(vk::Extent2D occlusionExtent) {
    return cellsCovering(occlusionExtent, 8);
}

vk::Extent2D ssaoFilterDispatchSize(vk::Extent2D occlusionExtent) {
    return cellsCovering(occlusionExtent, 16);
}

// Binding 0 is an inline uniform block whose count is its size in bytes,
// sizeof(SsaoSamplingBlock). The next three bindings are the depth with its sampler, the storage
// result and the sampled noise, all for the compute stage.
SSAORenderer::SamplerShaderParamsDescriptorLayout::SamplerShaderParamsDescriptorLayout(vk::Device device) {
    create<vk::DescriptorType::eInlineUniformBlock, vk::DescriptorType::eCombinedImageSampler,
           vk::DescriptorType::eStorageImage, vk::DescriptorType::eSampledImage>(
        device, {}, {0, sizeof(SsaoSamplingBlock), compute}, {1, 1, compute}, {2, 1, compute}, {3, 1, compute});
    setDebugName(device, *layout, "ssao_renderer_sampler_descriptor_layout");
}

// Binding 0 is the input and binding 1 the depth, each with its own sampler, and binding 2 the
// storage output; this order matches the writes in filterPass.
SSAORenderer::FilterShaderParamsDescriptorLayout::FilterShaderParamsDescriptorLayout(vk::Device device) {
    create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eCombinedImageSampler,
           vk::DescriptorType::eStorageImage>(device, {}, {0, 1, compute}, {1, 1, compute}, {2, 1, compute});
    setDebugName(device, *layout, "ssao_renderer_filter_descriptor_layout");
}

// The members are built in the order the header declares them, whatever the order written here; no
// pipelines exist after this.
SSAORenderer::SSAORenderer(vk::Device device, vma::Allocator allocator, DeviceQueue mainQueue,
                           const std::filesystem::path& noisePath, const static_vector<uint32_t, 4>& sharedFamilies)
    : depthSampler(createSampler(device, vk::Filter::eNearest, vk::SamplerAddressMode::eClampToBorder)),
      linearSampler(createSampler(device, vk::Filter::eLinear, vk::SamplerAddressMode::eClampToEdge)),
      noise(uploadNoise(device, allocator, mainQueue, noisePath, sharedFamilies)),
      samplerLayout(device),
      filterLayout(device) {}

// The sampler gets specialization constant 0 for slices, 1 for samples and 2 for the bent-normal
// flag, with both counts first clamped to the panel ranges; the filter gets only the flag, at id
// 0.
SSAORenderer::Pipelines SSAORenderer::buildPipelines(vk::Device device, const ShaderLoader& shaderLoader,
                                                     int32_t slices, int32_t samples, bool bentNormals) {
    const int32_t bent = bentNormals ? 1 : 0;
    Pipelines built;
    built.sampler =
        createSsaoPipeline(device, shaderLoader, "resources/shaders/ssao.comp", *samplerLayout.layout, 0,
                           intConstants({sliceRange.clamp(slices), sampleRange.clamp(samples), bent}), "ssao_sampler");
    built.filter = createSsaoPipeline(device, shaderLoader, "resources/shaders/ssao_filter.comp",
                                      *filterLayout.layout, sizeof(SsaoFilterPushConstants), intConstants({bent}),
                                      "ssao_filter");
    return built;
}

void SSAORenderer::installPipelines(Pipelines&& pipelines) {
    samplerPipeline = std::move(pipelines.sampler);
    filterPipeline = std::move(pipelines.filter);
}

void SSAORenderer::applySettings(const Settings& settings) {
    radius = settings.ssaoRadius;
    exponent = settings.ssaoExponent;
    depthBias = settings.ssaoDepthBias;
    filterSharpness = settings.ssaoFilterSharpness;
}

// The result's extent drives the sampling and both filters. The sampling writes raw occlusion into
// result, filter X reads it into intermediary, and filter Y writes the finished visibility back
// into result.
void SSAORenderer::execute(const PassContext& pass, const glm::mat4& projection, float near,
                           const ImageViewPairBase& depthCopy, const ImageViewPairBase& intermediary,
                           const ImageViewPairBase& result) const {
    const vk::CommandBuffer cmd = pass.cmd;
    CommandDebugLabel label(cmd, "Sampling");
    // Moving the depth copy to compute sampled read orders the sampling dispatch after whatever
    // wrote the copy.
    depthCopy.image().barrier(cmd, ImageResourceState::ComputeSampledRead);
    // The previous result is not read: the scene pass that sampled it only has to be done.
    result.image().barrier(cmd, ImageResourceState::ComputeStorageWrite);

    // The block and the dispatch take the result image's size, whether that is the whole screen or
    // a reduced occlusion image.
    const auto& properties = result.image().properties;
    const vk::Extent2D extent(properties.width, properties.height);
    const SsaoSamplingBlock block = makeSsaoSamplingBlock(projection, near, extent, radius, depthBias);
    // A new set is allocated on every call instead of one being kept, so each recording writes its
    // own.
    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*samplerLayout.layout);
    const vk::WriteDescriptorSetInlineUniformBlock inlineBlock(sizeof(block), &block);
    // For an inline uniform block the descriptor count is a byte size and the array element is a
    // byte offset, so this writes all 96 bytes from offset 0; the data comes through the chained
    // inlineBlock.
    vk::WriteDescriptorSet blockWrite(set, 0, 0, sizeof(block), vk::DescriptorType::eInlineUniformBlock);
    blockWrite.pNext = &inlineBlock;
    const vk::ImageLayout readLayout = ImageResourceState::ComputeSampledRead.layout;
    const vk::DescriptorImageInfo depthInfo(*depthSampler, depthCopy.view().getView(), readLayout);
    // A storage image takes no sampler and is written in the general layout.
    const vk::DescriptorImageInfo resultInfo({}, result.view().getView(), vk::ImageLayout::eGeneral);
    // The noise is bound as a plain sampled image, with no sampler, in the layout its upload
    // barrier left it in.
    const vk::DescriptorImageInfo noiseInfo({}, noise.getView(), readLayout);
    pass.device.updateDescriptorSets(
        {blockWrite, vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eCombinedImageSampler, depthInfo),
         vk::WriteDescriptorSet(set, 2, 0, vk::DescriptorType::eStorageImage, resultInfo),
         vk::WriteDescriptorSet(set, 3, 0, vk::DescriptorType::eSampledImage, noiseInfo)},
        {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *samplerPipeline.layout, 0, set, {});
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *samplerPipeline.pipeline);
    const vk::Extent2D groups = ssaoSamplingDispatchSize(extent);
    cmd.dispatch(groups.width, groups.height, 1);

    label.next("Filter X");
    // The first filter passes an exponent of 1 so that the power is applied only once, by the
    // second. Result and intermediary swap roles between the two passes, so the output ends in
    // result.
    filterPass(pass, depthCopy, result, intermediary, {{1.0f, 0.0f}, near, filterSharpness, 1.0f});
    label.next("Filter Y");
    filterPass(pass, depthCopy, intermediary, result, {{0.0f, 1.0f}, near, filterSharpness, exponent});
}

// Takes its size from input. The barriers put input in sampled read, after the dispatch that wrote
// it, and output in storage write.
void SSAORenderer::filterPass(const PassContext& pass, const ImageViewPairBase& depthCopy,
                              const ImageViewPairBase& input, const ImageViewPairBase& output,
                              const SsaoFilterPushConstants& push) const {
    const vk::CommandBuffer cmd = pass.cmd;
    const auto& properties = input.image().properties;
    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*filterLayout.layout);
    input.image().barrier(cmd, ImageResourceState::ComputeSampledRead);
    output.image().barrier(cmd, ImageResourceState::ComputeStorageWrite);

    const vk::ImageLayout readLayout = ImageResourceState::ComputeSampledRead.layout;
    const vk::DescriptorImageInfo inputInfo(*linearSampler, input.view().getView(), readLayout);
    const vk::DescriptorImageInfo depthInfo(*depthSampler, depthCopy.view().getView(), readLayout);
    const vk::DescriptorImageInfo outputInfo({}, output.view().getView(), vk::ImageLayout::eGeneral);
    pass.device.updateDescriptorSets(
        {vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eCombinedImageSampler, inputInfo),
         vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eCombinedImageSampler, depthInfo),
         vk::WriteDescriptorSet(set, 2, 0, vk::DescriptorType::eStorageImage, outputInfo)},
        {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *filterPipeline.layout, 0, set, {});
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *filterPipeline.pipeline);
    // These 20 bytes at offset 0 match the push range that buildPipelines gave the filter layout.
    cmd.pushConstants(*filterPipeline.layout, compute, 0, sizeof(push), &push);
    const vk::Extent2D groups = ssaoFilterDispatchSize({properties.width, properties.height});
    cmd.dispatch(groups.width, groups.height, 1);
}
