/*
 * Renders volumetric fog in two compute dispatches. The sample pass marches into a half-size
 * RGBA16F result using the depth, the cascaded shadow maps, the lights and their froxel lists, and
 * blue noise. The filter pass then reads the depth and that result and writes into the full-size
 * HDR colour. Each shader is built twice, with and without the MSAA_DEPTH define, and execute
 * picks the pair that matches the depth's sample count. recreate builds everything before
 * installing it, and applySettings supplies the medium values execute pushes. The pass records
 * nothing when the density is 0 or no cascade exists.
 */
#include "renderer/FogRenderer.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Extent.hpp"
#include "renderer/HoldWithin.hpp"
#include "renderer/PbrSceneRenderer.hpp"
#include "renderer/PixelToView.hpp"
#include "renderer/RenderTargets.hpp"

#include <algorithm>

namespace {

constexpr auto compute = vk::ShaderStageFlagBits::eCompute;

// Only U and V take addressMode; W always repeats. With compare on, a tap passes where the
// reference is greater than or equal to the stored depth. A clamp-to-border sampler returns
// transparent black, all zero, outside the image.
vk::UniqueSampler createSampler(vk::Device device, vk::Filter filter, vk::SamplerAddressMode addressMode,
                                bool compare) {
    return device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, filter, filter, vk::SamplerMipmapMode::eNearest, addressMode, addressMode, vk::SamplerAddressMode::eRepeat,
        0.0f, VK_FALSE, 0.0f, compare ? VK_TRUE : VK_FALSE,
        compare ? vk::CompareOp::eGreaterOrEqual : vk::CompareOp::eNever, 0.0f, 0.0f,
        vk::BorderColor::eFloatTransparentBlack, VK_FALSE));
}

// Groups of 8 x 8 cover the image; a 960 x 540 image gives 120 x 68, with the last row of groups
// partly outside.
void dispatchOver(vk::CommandBuffer cmd, const ImageProperties& image) {
    const vk::Extent2D groups = cellsCovering({image.width, image.height}, 8);
    cmd.dispatch(groups.width, groups.height, 1);
}

} // namespace

// projection * view * invView takes camera view-space positions into the cascade's clip space, so
// the shader needs no world position. The camera's coordinates along the sun's right and up axes
// are subtracted from both the xy and the zw pair, making the rect relative to the camera.
FogCascadeRecord makeFogCascadeRecord(const glm::mat4& view, const glm::mat4& projection, const glm::mat4& invView,
                                      const glm::mat3& sunBasis) {
    const glm::vec3 camera(invView[3]);
    const glm::vec2 cameraAcrossSun(glm::dot(sunBasis[0], camera), glm::dot(sunBasis[1], camera));
    FogCascadeRecord record;
    record.viewToCascadeClip = projection * view * invView;
    record.rect = cascadeSunRect(view, projection, sunBasis) - glm::vec4(cameraAcrossSun, cameraAcrossSun);
    return record;
}

// The block is zero-filled first. Only the first fogCascadeCount casters are used, and slots
// without a caster stay zero.
FogCascadeBlock makeFogCascadeBlock(const std::deque<CascadedShadowCaster>& casters, const glm::mat4& invView,
                                    const glm::mat3& sunBasis) {
    FogCascadeBlock block{};
    for (std::size_t i = 0; i < std::min(casters.size(), fogCascadeCount); ++i) {
        block[i] = makeFogCascadeRecord(casters[i].view, casters[i].projection, invView, sunBasis);
    }
    return block;
}

// mat3(view) turns world directions into view space. The sun basis columns become sunRight (0),
// sunUp (1) and sunDirection (2), each renormalised. view[1] is world up (0, 1, 0) carried into
// view space, and cameraHeight is the camera's world y.
FogSamplePushConstants makeFogSamplePushConstants(const glm::mat4& view, const glm::mat4& projection, float near,
                                                  vk::Extent2D resultExtent, const DirectionalLight& sun,
                                                  const glm::vec3& ambientColor, const FogMedium& medium,
                                                  uint32_t frameIndex) {
    const glm::mat3 rotation(view);
    const glm::mat3 basis = sun.orientation();
    FogSamplePushConstants push;
    push.invView = glm::inverse(view);
    push.pixelToView =
        pixelToViewFactors(projection, resultExtent);
    push.sunUp = glm::normalize(rotation * basis[1]);
    push.near = near;
    push.sunRight = glm::normalize(rotation * basis[0]);
    push.density = medium.density;
    // The sun's radiance is its colour times its power, held in the HDR range like the fog colour.
    push.sunRadiance = holdInHdrRange(sun.color * sun.power);
    push.targetStepContribution = medium.targetStepContribution;
    push.ambientColor = ambientColor;
    push.cameraHeight = push.invView[3].y;
    push.worldUp = glm::vec3(view[1]);
    push.heightFalloff = medium.heightFalloff;
    push.fogColor = holdInHdrRange(medium.color);
    push.samples = medium.samples;
    push.sunDirection = glm::normalize(rotation * basis[2]);
    push.g = medium.g;
    push.cameraPosition = glm::vec3(push.invView[3]);
    push.frameIndex = frameIndex;
    return push;
}

// Trace: 1920 x 1080 gives a 960 x 540 fog result.
vk::Extent2D fogResultExtent(vk::Extent2D swapchainExtent) {
    return divideExtent(swapchainExtent, 2);
}

// Bindings: 0 the depth with its sampler, 1 the result storage image, 2 an array of
// fogCascadeCount shadow maps, 3 the cascade uniform block, 4 the lights, 5 the froxel lists and 6
// the blue noise as a sampled image with no sampler.
FogRenderer::SampleShaderParamsDescriptorLayout::SampleShaderParamsDescriptorLayout(vk::Device device) {
    create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eStorageImage,
           vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eUniformBuffer,
           vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eSampledImage>(
        device, {}, {0, 1, compute}, {1, 1, compute}, {2, fogCascadeCount, compute}, {3, 1, compute},
        {4, 1, compute}, {5, 1, compute}, {6, 1, compute});
    setDebugName(device, *layout, "fog_sample_descriptor_layout");
}

// Bindings: 0 the depth, 1 the fog result, both with samplers, and 2 the HDR colour as a storage
// image.
FogRenderer::FilterShaderParamsDescriptorLayout::FilterShaderParamsDescriptorLayout(vk::Device device) {
    create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eCombinedImageSampler,
           vk::DescriptorType::eStorageImage>(device, {}, {0, 1, compute}, {1, 1, compute}, {2, 1, compute});
    setDebugName(device, *layout, "fog_filter_descriptor_layout");
}

// Depth is read nearest and outside the image as zero. Shadow maps use linear compare taps clamped
// to their edges, and the fog result is read linearly, clamped to its edges.
FogRenderer::FogRenderer(vk::Device device)
    : depthSampler(createSampler(device, vk::Filter::eNearest, vk::SamplerAddressMode::eClampToBorder, false)),
      shadowSampler(createSampler(device, vk::Filter::eLinear, vk::SamplerAddressMode::eClampToEdge, true)),
      linearSampler(createSampler(device, vk::Filter::eLinear, vk::SamplerAddressMode::eClampToEdge, false)),
      sampleLayout(device), filterLayout(device) {}

// All four pipelines load the two shaders, and the multisampled variants differ only in the
// MSAA_DEPTH define. Each variant has the same debug name as its single-sample twin.
FogRenderer::Pipelines FogRenderer::buildPipelines(vk::Device device, const ShaderLoader& shaderLoader) const {
    const auto build = [&](const char* path, const DescriptorSetLayout& layout, uint32_t pushSize, const char* name,
                           bool multisampledDepth) {
        return loadComputePipeline(device, shaderLoader, path, *layout.layout, pushSize, name,
                                   multisampledDepth ? std::vector<std::string>{"MSAA_DEPTH"}
                                                     : std::vector<std::string>{});
    };
    constexpr const char* samplePath = "resources/shaders/fog.comp";
    constexpr const char* filterPath = "resources/shaders/fog_filter.comp";
    Pipelines built;
    built.sample = build(samplePath, sampleLayout, sizeof(FogSamplePushConstants), "fog_sample", false);
    built.filter = build(filterPath, filterLayout, sizeof(FogFilterPushConstants), "fog_filter", false);
    built.multisampledSample = build(samplePath, sampleLayout, sizeof(FogSamplePushConstants), "fog_sample", true);
    built.multisampledFilter = build(filterPath, filterLayout, sizeof(FogFilterPushConstants), "fog_filter", true);
    return built;
}

void FogRenderer::installPipelines(Pipelines&& pipelines) {
    samplePipeline = std::move(pipelines.sample);
    filterPipeline = std::move(pipelines.filter);
    multisampledSamplePipeline = std::move(pipelines.multisampledSample);
    multisampledFilterPipeline = std::move(pipelines.multisampledFilter);
}

std::unique_ptr<ImageWithView> FogRenderer::buildResultImage(vk::Device device, vma::Allocator allocator,
                                                             vk::Extent2D halfExtent) {
    return std::make_unique<ImageWithView>(createRenderTarget(
        device, allocator, "fog_result_image", vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor,
        vk::SampleCountFlagBits::e1, divideExtent(halfExtent, 1),
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage));
}

// Every pipeline and the image are created before anything is replaced, so a throw from either
// build leaves the renderer's current pipelines and image in place.
void FogRenderer::recreate(vk::Device device, const ShaderLoader& shaderLoader, vma::Allocator allocator,
                           vk::Extent2D halfExtent) {
    Pipelines pipelines = buildPipelines(device, shaderLoader);
    std::unique_ptr<ImageWithView> image = buildResultImage(device, allocator, halfExtent);
    installPipelines(std::move(pipelines));
    resultImage = std::move(image);
}

void FogRenderer::applySettings(const Settings& settings) {
    // Only the sample count is clamped, to sampleRange; the other values are taken as they are.
    samples = sampleRange.clamp(settings.fogSamples);
    targetStepContribution = settings.fogTargetStepContribution;
    density = settings.fogDensity;
    heightFalloff = settings.fogHeightFalloff;
    g = settings.fogG;
}

void FogRenderer::execute(const PassContext& pass, const ImageViewPairBase& depth, const ImageViewPairBase& hdrColor,
                          const DirectionalLight& sun, const glm::vec3& ambientColor, const glm::vec3& fogColor,
                          const std::deque<CascadedShadowCaster>& casters, const glm::mat4& view,
                          const glm::mat4& projection, float near, uint32_t frameIndex, vk::Buffer lights,
                          BufferBase& froxels, vk::ImageView blueNoise) {
    // Only exactly 0 is no fog: the shader takes any negative density as 0.
    if (density == 0.0f || casters.empty()) {
        return;
    }
    const vk::Device device = pass.device;
    const vk::CommandBuffer cmd = pass.cmd;
    ImageWithView& result = *resultImage;
    // The variants are chosen per call, so switching multisampling needs no rebuild here.
    const bool multisampledDepth = depth.image().properties.samples != vk::SampleCountFlagBits::e1;
    const ComputePipeline& sample = multisampledDepth ? multisampledSamplePipeline : samplePipeline;
    const ComputePipeline& filter = multisampledDepth ? multisampledFilterPipeline : filterPipeline;

    CommandDebugLabel label(cmd, "Setup");
    depth.image().barrier(cmd, ImageResourceState::ComputeSampledRead);
    result.barrier(cmd, ImageResourceState::ComputeStorageWrite);
    // The froxel lists written by the light assignment pass are made visible to this pass's reads.
    froxels.barrier(cmd, BufferResourceState::ComputeShaderRead);

    const glm::mat4 invView = glm::inverse(view);
    const glm::mat3 basis = sun.orientation();
    // The cascade records are uploaded each frame as the uniform block at binding 3.
    const FogCascadeBlock cascadeBlock = makeFogCascadeBlock(casters, invView, basis);
    const UnmanagedBuffer cascadeBuffer =
        uploadCascadeRecords(pass, cascadeBlock.data(), sizeof(cascadeBlock), BufferResourceState::ComputeUniformRead);

    // Every image is described in the layout its barrier leaves it in.
    const vk::ImageLayout sampledLayout = ImageResourceState::ComputeSampledRead.layout;
    const vk::ImageLayout storageLayout = ImageResourceState::ComputeStorageWrite.layout;
    const vk::DescriptorSet sampleSet = pass.descriptorAllocator.allocate(*sampleLayout.layout);
    const vk::DescriptorImageInfo depthInfo(*depthSampler, depth.view().getView(), sampledLayout);
    const vk::DescriptorImageInfo resultInfo({}, result.getView(), storageLayout);
    const vk::DescriptorBufferInfo cascadeInfo(cascadeBuffer.getBuffer(), 0, VK_WHOLE_SIZE);
    const vk::DescriptorBufferInfo lightInfo(lights, 0, VK_WHOLE_SIZE);
    const vk::DescriptorBufferInfo froxelInfo(froxels.getBuffer(), 0, VK_WHOLE_SIZE);
    const vk::DescriptorImageInfo noiseInfo({}, blueNoise, sampledLayout);
    device.updateDescriptorSets(
        {vk::WriteDescriptorSet(sampleSet, 0, 0, vk::DescriptorType::eCombinedImageSampler, depthInfo),
         vk::WriteDescriptorSet(sampleSet, 1, 0, vk::DescriptorType::eStorageImage, resultInfo),
         vk::WriteDescriptorSet(sampleSet, 3, 0, vk::DescriptorType::eUniformBuffer, {}, cascadeInfo),
         vk::WriteDescriptorSet(sampleSet, 4, 0, vk::DescriptorType::eStorageBuffer, {}, lightInfo),
         vk::WriteDescriptorSet(sampleSet, 5, 0, vk::DescriptorType::eStorageBuffer, {}, froxelInfo),
         vk::WriteDescriptorSet(sampleSet, 6, 0, vk::DescriptorType::eSampledImage, noiseInfo)},
        {});

    // Binding 2 takes one shadow map per cascade slot, with the compare sampler.
    writeShadowMapDescriptors(device, cmd, sampleSet, 2, fogCascadeCount, casters, *shadowSampler,
                              ImageResourceState::ComputeSampledRead);

    // The fog colour comes from the caller, not from the settings.
    const FogMedium medium{samples, targetStepContribution, density, heightFalloff, g, fogColor};
    const FogSamplePushConstants samplePush = makeFogSamplePushConstants(
        view, projection, near, {result.properties.width, result.properties.height}, sun, ambientColor, medium,
        frameIndex);

    label.next("Draw");
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *sample.layout, 0, sampleSet, {});
    cmd.pushConstants(*sample.layout, compute, 0, sizeof(samplePush), &samplePush);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *sample.pipeline);
    // The sample pass covers the half-size result only.
    dispatchOver(cmd, result.properties);

    label.next("Filter");
    // The result becomes a sampled input, and the HDR colour is opened for both reading and
    // writing by the filter.
    result.barrier(cmd, ImageResourceState::ComputeSampledRead);
    hdrColor.image().barrier(cmd, ImageResourceState::ComputeStorageReadWrite);

    const vk::DescriptorSet filterSet = pass.descriptorAllocator.allocate(*filterLayout.layout);
    // The filter set reuses the sample set's depth description at binding 0.
    const vk::DescriptorImageInfo fogInfo(*linearSampler, result.getView(), sampledLayout);
    const vk::DescriptorImageInfo hdrInfo({}, hdrColor.view().getView(), storageLayout);
    device.updateDescriptorSets(
        {vk::WriteDescriptorSet(filterSet, 0, 0, vk::DescriptorType::eCombinedImageSampler, depthInfo),
         vk::WriteDescriptorSet(filterSet, 1, 0, vk::DescriptorType::eCombinedImageSampler, fogInfo),
         vk::WriteDescriptorSet(filterSet, 2, 0, vk::DescriptorType::eStorageImage, hdrInfo)},
        {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *filter.layout, 0, filterSet, {});
    const FogFilterPushConstants filterPush{near, 10.0f};
    cmd.pushConstants(*filter.layout, compute, 0, sizeof(filterPush), &filterPush);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *filter.pipeline);
    // The filter is dispatched over the full-size HDR colour and reads the half-size result
    // through the linear sampler.
    dispatchOver(cmd, hdrColor.image().properties);
}
