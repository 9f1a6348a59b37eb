/*
 * Tone maps the frame in one compute dispatch. It holds the tone-mapping settings within finite
 * bounds as push constants, binds the HDR colour and the bloom as sampled images and the swapchain
 * image as a storage image, and dispatches 8 x 8 groups over the output. The constructor creates
 * the descriptor layout and the sampler used for both sampled inputs. createPipeline must run
 * before execute, and a fresh descriptor set is written on every execute.
 */
#include "renderer/FinalizeRenderer.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Extent.hpp"
#include "renderer/HoldWithin.hpp"

#include <algorithm>
#include <limits>

namespace {

// The settings take any value; the curve stays finite and never darkens a brighter input within
// these. An exposure window narrower than minEvSpan (equal or crossed EVs) keeps EV Max and reaches
// down from it. Mid grey and power keep a floor: at 0 every pixel came out white.
constexpr float minEvSpan = 1.0f;
// Both EVs are first held to plus or minus 64 stops.
constexpr float evLimit = 64.0f;
constexpr float minMidGray = 1.0f / 16.0f;
constexpr float minPower = 0.1f;
// The upper bound shared by offset, slope, power and saturation; offset is also held above its
// negative.
constexpr float gradeLimit = 16.0f;

} // namespace

FinalizePushConstants makeFinalizePushConstants(const TonemapSettings& settings) {
    FinalizePushConstants push;
    // evMax is held first and evMin is derived from the held value. Settings of 5 and 5 give evMin
    // = min(5, 4) = 4, and evMin 7 with evMax 3 gives 2. With evMax at -64, evMin becomes -65, one
    // stop below the -64 bound.
    push.evMax = holdWithin(settings.evMax, -evLimit, evLimit);
    push.evMin = std::min(holdWithin(settings.evMin, -evLimit, evLimit), push.evMax - minEvSpan);
    // Mid grey has no upper limit beyond the largest float, so only its floor of 1/16 constrains
    // it.
    push.midGray = holdWithin(settings.midGray, minMidGray, std::numeric_limits<float>::max());
    push.offset = holdWithin(settings.offset, -gradeLimit, gradeLimit);
    // Slope and saturation may reach 0, unlike power, which stays at 0.1 or more.
    push.slope = holdWithin(settings.slope, 0.0f, gradeLimit);
    push.power = holdWithin(settings.power, minPower, gradeLimit);
    push.saturation = holdWithin(settings.saturation, 0.0f, gradeLimit);
    return push;
}

// Trace: a 1920 x 1080 output needs 240 x 135 groups. A width of 1921 needs 241, and the last
// group runs partly outside the image.
vk::Extent2D finalizeDispatchSize(vk::Extent2D output) {
    return cellsCovering(output, 8);
}

// Binding 0 is the HDR colour with its sampler, 1 the output storage image and 2 the bloom with
// its sampler, all compute only; execute writes the same three bindings.
FinalizeRenderer::ShaderParamsDescriptorLayout::ShaderParamsDescriptorLayout(vk::Device device) {
    constexpr auto compute = vk::ShaderStageFlagBits::eCompute;
    create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eStorageImage,
           vk::DescriptorType::eCombinedImageSampler>(device, {}, {0, 1, compute}, {1, 1, compute}, {2, 1, compute});
    setDebugName(device, *layout, "finalize_renderer_descriptor_layout");
}

// Filtering is linear, and minLod and maxLod are both 0, so only mip 0 is ever read. Anisotropy
// and depth compare are off.
FinalizeRenderer::FinalizeRenderer(vk::Device device) : descriptorLayout(device) {
    // Clamped rather than repeated: a tap at one border must never pick up the opposite one.
    sampler = device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, vk::Filter::eLinear, vk::Filter::eLinear, vk::SamplerMipmapMode::eNearest,
        vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge,
        vk::SamplerAddressMode::eClampToEdge, 0.0f, VK_FALSE, 0.0f, VK_FALSE, vk::CompareOp::eNever, 0.0f, 0.0f,
        vk::BorderColor::eFloatTransparentBlack, VK_FALSE));
}

// The push range is the 48-byte block.
ComputePipeline FinalizeRenderer::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const {
    return loadComputePipeline(device, shaderLoader, "resources/shaders/finalize.comp", *descriptorLayout.layout,
                               sizeof(FinalizePushConstants), "finalize");
}

void FinalizeRenderer::execute(const PassContext& pass, const ImageViewPairBase& hdrColor, const Framebuffer& target,
                               const ImageViewBase& bloom, const TonemapSettings& settings) const {
    const vk::CommandBuffer cmd = pass.cmd;
    const ImageViewPair& output = target.colorAttachments[0];
    // The bloom gets no barrier here, so it must already be readable by compute in
    // shader-read-only layout, the layout its descriptor names.
    hdrColor.image().barrier(cmd, ImageResourceState::ComputeSampledRead);
    // A freshly acquired swapchain image comes from UNDEFINED or Present; its old content is not kept.
    output.image().barrier(cmd, ImageResourceState::ComputeStorageWrite);

    // The target's image can change from frame to frame, so the set is allocated from the pass's
    // allocator and written anew on each call.
    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*descriptorLayout.layout);
    const vk::DescriptorImageInfo hdrInfo(*sampler, hdrColor.view().getView(), vk::ImageLayout::eShaderReadOnlyOptimal);
    // The storage image takes no sampler and is described in the general layout.
    const vk::DescriptorImageInfo outputInfo({}, output.view().getView(), vk::ImageLayout::eGeneral);
    const vk::DescriptorImageInfo bloomInfo(*sampler, bloom.getView(), vk::ImageLayout::eShaderReadOnlyOptimal);
    pass.device.updateDescriptorSets(
        {vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eCombinedImageSampler, hdrInfo),
         vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eStorageImage, outputInfo),
         vk::WriteDescriptorSet(set, 2, 0, vk::DescriptorType::eCombinedImageSampler, bloomInfo)},
        {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, set, {});
    const FinalizePushConstants push = makeFinalizePushConstants(settings);
    cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
    const auto& properties = output.image().properties;
    // The dispatch is sized from the output image, not from the HDR colour.
    const vk::Extent2D groups = finalizeDispatchSize({properties.width, properties.height});
    cmd.dispatch(groups.width, groups.height, 1);
}
