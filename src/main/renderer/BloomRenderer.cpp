/*
 * Builds and records a compute bloom over an HDR colour image. A down chain at half resolution is
 * filled from the HDR colour through a soft threshold and then halved level by level. An up chain
 * at full resolution is then filled coarsest first, each level combining the level above it with
 * the down level of the same size. Pipelines and images are built by separate functions and
 * swapped in by install functions. Each chain level keeps its own ImageResourceState, and
 * bloomMipBarrier reads and updates it, so every pass must reach levels through upLevel and
 * downLevel.
 */
#include "renderer/BloomRenderer.hpp"

#include "Settings.hpp"
#include "backend/DebugNames.hpp"
#include "backend/Extent.hpp"
#include "backend/ResourceState.hpp"
#include "renderer/HoldWithin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Packed 32-bit unsigned floats with no alpha and no sign, so chain levels hold only non-negative
// colour; the image and every view use it.
constexpr vk::Format chainFormat = vk::Format::eB10G11R11UfloatPack32;
constexpr auto compute = vk::ShaderStageFlagBits::eCompute;

// Each view holds a single level, so the nearest mip mode has no effect. The border colour applies
// only under clamp-to-border addressing.
vk::UniqueSampler createChainSampler(vk::Device device, vk::SamplerAddressMode addressMode, vk::BorderColor border) {
    return device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, vk::Filter::eLinear, vk::Filter::eLinear, vk::SamplerMipmapMode::eNearest, addressMode, addressMode,
        vk::SamplerAddressMode::eRepeat, 0.0f, VK_FALSE, 0.0f, VK_FALSE, vk::CompareOp::eNever, 0.0f, 0.0f, border,
        VK_FALSE));
}

// A chain image with one view per level; the views record their level's extent.
BloomRenderer::Chain createChain(vk::Device device, vma::Allocator allocator, const std::vector<vk::Extent2D>& extents,
                                 const std::string& name) {
    BloomRenderer::Chain chain;
    // The bindings refer into chain, so filling them fills the returned value.
    auto& [image, views, states] = chain;
    ImageDesc desc;
    desc.format = chainFormat;
    desc.aspect = vk::ImageAspectFlagBits::eColor;
    // extents.front() is level 0, so the list must not be empty.
    desc.width = extents.front().width;
    desc.height = extents.front().height;
    desc.mipLevels = static_cast<uint32_t>(extents.size());
    desc.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    image = std::make_unique<Image>(allocator, desc);
    setDebugName(device, image->getImage(), name);
    views.resize(extents.size());
    // Every level starts in the default state, which the first barrier on it transitions from.
    states.assign(extents.size(), ImageResourceState{});
    for (uint32_t level = 0; level < extents.size(); ++level) {
        ImageViewDesc viewDesc;
        viewDesc.format = chainFormat;
        viewDesc.width = extents[level].width;
        viewDesc.height = extents[level].height;
        // One level and one layer per view, so a pass reads or writes a single level and a barrier
        // on the view's range touches only that level.
        viewDesc.range = vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, level, 1, 0, 1);
        views[level] = ImageView(device, image->getImage(), viewDesc);
        setDebugName(device, views[level].getView(), fmt::format("{}_view[{}]", name, level));
    }
    return chain;
}

void dispatchOver(vk::CommandBuffer cmd, const ImageView& output) {
    // One workgroup per 8 x 8 cell of the output level; for example, 512 x 256 gives 64 x 32
    // groups.
    const vk::Extent2D groups = cellsCovering({output.desc.width, output.desc.height}, 8);
    cmd.dispatch(groups.width, groups.height, 1);
}

} // namespace

BloomDownPushConstants makeBloomDownPushConstants(float threshold, float knee, bool firstPass) {
    // Within the HDR colour's range the soft knee's terms, and the light they let through, stay finite.
    const float heldThreshold = holdInHdrRange(threshold);
    const float safeKnee = holdWithin(knee, bloomMinimumKnee, hdrLargest);
    BloomDownPushConstants push;
    push.thresholdMinusKnee = heldThreshold - safeKnee;
    push.twoKnee = 2.0f * safeKnee;
    // Divided in double, then narrowed.
    push.quarterOverKnee = static_cast<float>(0.25 / double(safeKnee));
    push.threshold = heldThreshold;
    push.firstPass = firstPass ? 1 : 0;
    return push;
}

// For 1024 x 512, down level 0 is 512 x 256 and levels is min(5, 10) = 5. Up runs 1024 x 512 to 64
// x 32 and down runs 512 x 256 to 32 x 16, so down level n-1 matches up level n in size.
BloomChainExtents bloomChainExtents(vk::Extent2D extent) {
    BloomChainExtents chains;
    const vk::Extent2D down0 = divideExtent(extent, 2);
    const uint32_t levels = std::min(BloomRenderer::maxLevels, fullMipLevelCount(down0.width, down0.height));
    vk::Extent2D up = divideExtent(extent, 1);
    for (uint32_t level = 0; level < levels; ++level) {
        chains.up.push_back(up);
        up = divideExtent(up, 2);
        chains.down.push_back(up);
    }
    return chains;
}

void bloomMipBarrier(const BloomRenderer::ChainLevel& level, vk::CommandBuffer cmd, const ImageResourceState& dst) {
    ImageResourceState& state = *level.state;
    // Vulkan forbids UNDEFINED as a target layout, so an UNDEFINED destination keeps the current
    // layout and the barrier only orders access.
    const vk::ImageLayout newLayout = dst.layout == vk::ImageLayout::eUndefined ? state.layout : dst.layout;
    recordBarrier(cmd, vk::ImageMemoryBarrier2(state.stage, state.access, dst.stage, dst.access, state.layout,
                                               newLayout, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                               level.image, level.view->desc.range));
    // The state moves when the barrier is recorded, so it describes the level after this command
    // buffer runs. Recording passes out of execution order would make the next barrier's source
    // wrong.
    state = dst;
}

BloomRenderer::UpDescriptorLayout::UpDescriptorLayout(vk::Device device) {
    // Binding 0 is the same-size down level, binding 1 the coarser level with a sampler, and
    // binding 2 the output; upPass writes them in that order.
    create<vk::DescriptorType::eSampledImage, vk::DescriptorType::eCombinedImageSampler,
           vk::DescriptorType::eStorageImage>(device, {}, {0, 1, compute}, {1, 1, compute}, {2, 1, compute});
    setDebugName(device, *layout, "bloom_up_descriptor_layout");
}

BloomRenderer::DownDescriptorLayout::DownDescriptorLayout(vk::Device device) {
    create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eStorageImage>(device, {}, {0, 1, compute},
                                                                                        {1, 1, compute});
    setDebugName(device, *layout, "bloom_down_descriptor_layout");
}

// Up taps past the edge repeat edge texels. Down taps past the edge read opaque black instead.
BloomRenderer::BloomRenderer(vk::Device device)
    : upLayout(device),
      upSampler(createChainSampler(device, vk::SamplerAddressMode::eClampToEdge,
                                   vk::BorderColor::eFloatTransparentBlack)),
      downLayout(device),
      downSampler(createChainSampler(device, vk::SamplerAddressMode::eClampToBorder,
                                     vk::BorderColor::eFloatOpaqueBlack)) {}

BloomRenderer::Pipelines BloomRenderer::buildPipelines(vk::Device device, const ShaderLoader& shaderLoader) const {
    Pipelines built;
    built.up = loadComputePipeline(device, shaderLoader, "resources/shaders/bloom_up.comp", *upLayout.layout,
                                   sizeof(BloomUpPushConstants), "bloom_up");
    built.down = loadComputePipeline(device, shaderLoader, "resources/shaders/bloom_down.comp", *downLayout.layout,
                                     sizeof(BloomDownPushConstants), "bloom_down");
    return built;
}

// createPipelines builds before installing, so a build that throws leaves the current pipelines in
// place.
void BloomRenderer::installPipelines(Pipelines&& pipelines) {
    upPipeline = std::move(pipelines.up);
    downPipeline = std::move(pipelines.down);
}

BloomRenderer::Chains BloomRenderer::buildImages(vk::Device device, vma::Allocator allocator, vk::Extent2D extent) {
    const BloomChainExtents extents = bloomChainExtents(extent);
    Chains chains;
    chains.up = createChain(device, allocator, extents.up, "bloom_up_image");
    chains.down = createChain(device, allocator, extents.down, "bloom_down_image");
    return chains;
}

void BloomRenderer::installImages(Chains&& chains) {
    // Views before images: a view must not outlive its image.
    upViews = std::move(chains.up.views);
    upImage = std::move(chains.up.image);
    // The new default states move in with the new images, so tracking restarts from the default
    // state for them.
    upMipStates = std::move(chains.up.states);
    downViews = std::move(chains.down.views);
    downImage = std::move(chains.down.image);
    downMipStates = std::move(chains.down.states);
}

const ImageView& BloomRenderer::resultView() const {
    if (upViews.empty()) {
        throw std::out_of_range("invalid vector subscript");
    }
    return upViews.front();
}

// at() throws std::out_of_range for a level past the chain. The pointers stay valid until
// installImages replaces the vectors.
BloomRenderer::ChainLevel BloomRenderer::upLevel(uint32_t level) {
    return {upImage->getImage(), &upViews.at(level), &upMipStates.at(level)};
}

BloomRenderer::ChainLevel BloomRenderer::downLevel(uint32_t level) {
    return {downImage->getImage(), &downViews.at(level), &downMipStates.at(level)};
}

// Values are stored as given; they are held in range only where they are used.
void BloomRenderer::applySettings(const Settings& settings) {
    threshold = settings.bloomThreshold;
    knee = settings.bloomKnee;
    levelIntensities = settings.bloomLevels;
}

void BloomRenderer::execute(const PassContext& pass, const ImageViewPairBase& hdrColor) {
    const vk::CommandBuffer cmd = pass.cmd;
    // Both chains have the same length, so the up chain's size gives the level count for both
    // passes.
    const auto levels = static_cast<uint32_t>(upViews.size());
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *downPipeline.pipeline);
    for (uint32_t level = 0; level < levels; ++level) {
        downPass(pass, hdrColor, level);
    }

    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *upPipeline.pipeline);
    const uint32_t top = levels - 1;
    // Counts top down to 0 without unsigned wrap. With five levels, step 4 writes up 4 from down 4
    // and down 3. Steps 3 to 1 each take the up level above at weight 1 plus down level-1. Step 0
    // takes up 1 only.
    for (uint32_t level = top + 1; level-- > 0;) {
        // The coarsest step starts from the coarsest down level; the others from the up level below.
        const ChainLevel inputA = level == top ? downLevel(top) : upLevel(level + 1);
        // A level's weight scales its light: held, as the threshold is, to the HDR colour's range.
        const float weightA = level == top ? holdInHdrRange(levelIntensities[top]) : 1.0f;
        // The last step only upsamples: down level 0 is bound (half size) but weighs nothing.
        const ChainLevel inputB = downLevel(level == 0 ? 0 : level - 1);
        const float weightB = level == 0 ? 0.0f : holdInHdrRange(levelIntensities[level - 1]);
        upPass(pass, weightA, inputA, weightB, inputB, upLevel(level), level);
    }
    // Leaves the result readable by compute; the down levels stay in their last state.
    bloomMipBarrier(upLevel(0), cmd, ImageResourceState::ComputeSampledRead);
}

void BloomRenderer::downPass(const PassContext& pass, const ImageViewPairBase& hdrColor, uint32_t level) {
    const vk::CommandBuffer cmd = pass.cmd;
    CommandDebugLabel label(cmd, fmt::format("Down-Pass {}", level));
    vk::ImageView inputView;
    if (level == 0) {
        // The HDR colour tracks its own state through its image.
        hdrColor.image().barrier(cmd, ImageResourceState::ComputeSampledRead);
        inputView = hdrColor.view().getView();
    } else {
        const ChainLevel input = downLevel(level - 1);
        // Makes the previous level's writes visible before this level samples it.
        bloomMipBarrier(input, cmd, ImageResourceState::ComputeSampledRead);
        inputView = input.view->getView();
    }
    const ChainLevel output = downLevel(level);
    bloomMipBarrier(output, cmd, ImageResourceState::ComputeStorageWrite);

    // A fresh set for every pass: a set already bound in this command buffer must not be updated
    // while it may still be in use.
    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*downLayout.layout);
    // These layouts must agree with those set by ComputeSampledRead and ComputeStorageWrite.
    const vk::DescriptorImageInfo inputInfo(*downSampler, inputView, vk::ImageLayout::eShaderReadOnlyOptimal);
    const vk::DescriptorImageInfo outputInfo({}, output.view->getView(), vk::ImageLayout::eGeneral);
    pass.device.updateDescriptorSets({vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eCombinedImageSampler, inputInfo),
                                 vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eStorageImage, outputInfo)},
                                {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *downPipeline.layout, 0, set, {});
    // firstPass is 1 only when the input is the HDR colour.
    const BloomDownPushConstants push = makeBloomDownPushConstants(threshold, knee, level == 0);
    cmd.pushConstants(*downPipeline.layout, compute, 0, sizeof(push), &push);
    dispatchOver(cmd, *output.view);
}

void BloomRenderer::upPass(const PassContext& pass, float weightA, const ChainLevel& inputA, float weightB, const ChainLevel& inputB,
                           const ChainLevel& output, uint32_t level) {
    const vk::CommandBuffer cmd = pass.cmd;
    CommandDebugLabel label(cmd, fmt::format("Up-Pass {}", level));
    bloomMipBarrier(inputA, cmd, ImageResourceState::ComputeSampledRead);
    // At step 0, down level 0 is already in sampled-read from step 1, but the barrier is still
    // recorded.
    bloomMipBarrier(inputB, cmd, ImageResourceState::ComputeSampledRead);
    bloomMipBarrier(output, cmd, ImageResourceState::ComputeStorageWrite);

    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*upLayout.layout);
    // Binding 0 carries no sampler in its descriptor; only the coarser level at binding 1 goes
    // through upSampler.
    const vk::DescriptorImageInfo downInfo({}, inputB.view->getView(), vk::ImageLayout::eShaderReadOnlyOptimal);
    const vk::DescriptorImageInfo coarserInfo(*upSampler, inputA.view->getView(),
                                              vk::ImageLayout::eShaderReadOnlyOptimal);
    const vk::DescriptorImageInfo outputInfo({}, output.view->getView(), vk::ImageLayout::eGeneral);
    pass.device.updateDescriptorSets({vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eSampledImage, downInfo),
                                 vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eCombinedImageSampler, coarserInfo),
                                 vk::WriteDescriptorSet(set, 2, 0, vk::DescriptorType::eStorageImage, outputInfo)},
                                {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *upPipeline.layout, 0, set, {});
    // Field order matters: weightA fills coarserWeight (binding 1), weightB fills downWeight
    // (binding 0), and lastPass is set only when writing up level 0.
    const BloomUpPushConstants push{weightA, weightB, level == 0 ? 1u : 0u};
    cmd.pushConstants(*upPipeline.layout, compute, 0, sizeof(push), &push);
    dispatchOver(cmd, *output.view);
}
