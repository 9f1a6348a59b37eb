/*
 * Names the uses an image goes through as stage, access and layout triples, and records the
 * synchronization2 barriers between them. ImageResource keeps the state left by the last barrier,
 * so each barrier starts from the image's previous use; the helpers that copy into an image or
 * build its mip chain go through it, so the tracked state keeps up. Image creates the image with
 * VMA, with its mip count resolved first. ImageWithView builds the image and then a view over it,
 * whose mip count is clamped to the image's.
 */
#include "backend/Image.hpp"

#include "backend/ResourceState.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// A moved-from resource is reset to this value, so its next barrier starts from a
// default-constructed state.
const ImageResourceState initialState{};

// From one use to the next; the layouts are the old and the new one.
void recordImageBarrier(vk::CommandBuffer cmd, vk::Image image, const vk::ImageSubresourceRange& range,
                        const ImageResourceState& src, const ImageResourceState& dst,
                        uint32_t srcFamily = VK_QUEUE_FAMILY_IGNORED, uint32_t dstFamily = VK_QUEUE_FAMILY_IGNORED) {
    recordBarrier(cmd, vk::ImageMemoryBarrier2(src.stage, src.access, dst.stage, dst.access, src.layout, dst.layout,
                                               srcFamily, dstFamily, image, range));
}

} // namespace

const ImageResourceState ImageResourceState::TransferDst{Stage::eTransfer, Access::eTransferWrite,
                                                         Layout::eTransferDstOptimal};
const ImageResourceState ImageResourceState::TransferSrc{Stage::eTransfer, Access::eTransferRead,
                                                         Layout::eTransferSrcOptimal};
// With an undefined layout, barrier keeps the image's current layout, so this state orders
// execution only and moves nothing.
const ImageResourceState ImageResourceState::ComputeExecution{Stage::eComputeShader, Access::eNone,
                                                              Layout::eUndefined};
const ImageResourceState ImageResourceState::ComputeStorageWrite{Stage::eComputeShader, Access::eShaderWrite,
                                                                 Layout::eGeneral};
const ImageResourceState ImageResourceState::ComputeStorageRead{Stage::eComputeShader, Access::eShaderRead,
                                                                Layout::eGeneral};
const ImageResourceState ImageResourceState::ComputeStorageReadWrite{
    Stage::eComputeShader, Access::eShaderRead | Access::eShaderWrite, Layout::eGeneral};
const ImageResourceState ImageResourceState::ComputeSampledRead{
    Stage::eComputeShader, Access::eShaderSampledRead | Access::eShaderStorageRead, Layout::eShaderReadOnlyOptimal};
const ImageResourceState ImageResourceState::FragmentShaderRead{Stage::eFragmentShader, Access::eShaderRead,
                                                                Layout::eReadOnlyOptimal};
const ImageResourceState ImageResourceState::ColorAttachmentRead{
    Stage::eColorAttachmentOutput, Access::eColorAttachmentRead, Layout::eAttachmentOptimal};
const ImageResourceState ImageResourceState::ColorAttachmentReadWrite{
    Stage::eColorAttachmentOutput, Access::eColorAttachmentRead | Access::eColorAttachmentWrite,
    Layout::eAttachmentOptimal};
const ImageResourceState ImageResourceState::DepthAttachmentWrite{
    Stage::eEarlyFragmentTests | Stage::eLateFragmentTests, Access::eDepthStencilAttachmentWrite,
    Layout::eAttachmentOptimal};
const ImageResourceState ImageResourceState::DepthAttachmentReadWrite{
    Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
    Access::eDepthStencilAttachmentRead | Access::eDepthStencilAttachmentWrite, Layout::eAttachmentOptimal};
const ImageResourceState ImageResourceState::ColorAttachmentWrite{
    Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite, Layout::eAttachmentOptimal};
// No access: the barrier into this state changes only the layout, for presentation.
const ImageResourceState ImageResourceState::Present{Stage::eColorAttachmentOutput, Access::eNone,
                                                     Layout::ePresentSrcKHR};

// ------------------------------------------------------------------------------------------------
// Descriptions

uint32_t fullMipLevelCount(uint32_t width, uint32_t height) {
    // Adding 1 to the max keeps a 0 x 0 size at one level. For 1920 x 1080, log2(1920) is about
    // 10.9, which floors to 10, giving 11 levels.
    const double largest = std::max({width, height, 1u});
    return static_cast<uint32_t>(std::floor(std::log2(largest))) + 1;
}

uint32_t resolveMipLevels(const ImageProperties& properties) {
    // Any other count is passed through unchecked.
    return properties.mipLevels == fullMipChain ? fullMipLevelCount(properties.width, properties.height)
                                                : properties.mipLevels;
}

ImageViewDesc makeImageViewDesc(const ImageProperties& properties) {
    ImageViewDesc desc;
    desc.format = properties.format;
    // 1D, 2D and 3D have the same values as image types and view types.
    desc.viewType = static_cast<vk::ImageViewType>(properties.type);
    desc.width = properties.width;
    desc.height = properties.height;
    desc.depth = properties.depth;
    desc.range = properties.fullRange();
    return desc;
}

// ------------------------------------------------------------------------------------------------
// Tracked state

ImageResource::ImageResource(ImageResource&& other) noexcept : state(std::exchange(other.state, initialState)) {}

// The self-move check keeps the state from being reset to initialState.
ImageResource& ImageResource::operator=(ImageResource&& other) noexcept {
    if (this != &other) {
        state = std::exchange(other.state, initialState);
    }
    return *this;
}

// dst is the use the barrier waits for; final is what is recorded as the last use afterwards. An
// undefined layout in dst keeps the current layout, and an undefined layout in final leaves the
// tracked layout as it was. For example, from {compute, shader write, general} with dst
// ComputeExecution, the barrier goes from general to general and orders execution only.
void ImageResource::barrier(vk::Image image, const vk::ImageSubresourceRange& range, vk::CommandBuffer cmd,
                            const ImageResourceState& dst, const ImageResourceState& final) {
    ImageResourceState target = dst;
    if (target.layout == Layout::eUndefined) {
        target.layout = state.layout;
    }
    recordImageBarrier(cmd, image, range, state, target);
    state.stage = final.stage;
    state.access = final.access;
    if (final.layout != Layout::eUndefined) {
        state.layout = final.layout;
    }
}

void ImageResource::transferOwnership(vk::Image image, const vk::ImageSubresourceRange& range, vk::CommandBuffer src,
                                      vk::CommandBuffer dst, uint32_t srcFamily, uint32_t dstFamily) {
    // Release and acquire synchronize through the caller's semaphore: no stages or accesses here.
    const ImageResourceState handOver{Stage::eNone, Access::eNone, state.layout};
    // Within one family no ownership moves: a single barrier in src with no family indices is
    // enough.
    if (srcFamily == dstFamily) {
        recordImageBarrier(src, image, range, handOver, handOver);
        return;
    }
    // The release in src and the acquire in dst carry identical parameters, as a queue-family
    // transfer requires. The tracked state is left unchanged, since the layout does not change.
    recordImageBarrier(src, image, range, handOver, handOver, srcFamily, dstFamily);
    recordImageBarrier(dst, image, range, handOver, handOver, srcFamily, dstFamily);
}

// ------------------------------------------------------------------------------------------------
// Images

void ImageBase::barrier(vk::CommandBuffer cmd, const ImageResourceState& dst, const ImageResourceState& final) {
    // Always covers every level and layer of the image.
    barrier(getImage(), properties.fullRange(), cmd, dst, final);
}

void ImageBase::barrier(vk::CommandBuffer cmd, const ImageResourceState& target) {
    barrier(cmd, target, target);
}

// A zero side means the whole side at that level and is written back into the caller's extent. The
// buffer is read from offset 0, tightly packed, with data for all array layers.
void ImageBase::copyFromBuffer(vk::CommandBuffer cmd, uint32_t mipLevel, vk::Extent3D& extent, vk::Buffer buffer) {
    if (extent.width == 0) {
        extent.width = properties.width;
    }
    if (extent.height == 0) {
        extent.height = properties.height;
    }
    if (extent.depth == 0) {
        extent.depth = properties.depth;
    }
    // If the image is already in TransferDst, this still records a barrier, which orders earlier
    // transfer writes before this copy.
    barrier(cmd, ImageResourceState::TransferDst);
    const vk::BufferImageCopy region(0, 0, 0, {properties.aspect, mipLevel, 0, properties.arrayLayers}, {0, 0, 0},
                                     extent);
    cmd.copyBufferToImage(buffer, getImage(), Layout::eTransferDstOptimal, region);
}

// Level 0 must already hold the data. The first barrier puts every level into TransferDst, which
// orders level 0's earlier writes before the first blit reads it.
void ImageBase::generateMipmaps(vk::CommandBuffer cmd) {
    barrier(cmd, ImageResourceState::TransferDst);
    const vk::Image image = getImage();
    // Each level turns from blit target into blit source once it is written.
    const auto finishLevel = [&](uint32_t level) {
        recordImageBarrier(cmd, image, {properties.aspect, level, 1, 0, properties.arrayLayers},
                      ImageResourceState::TransferDst, ImageResourceState::TransferSrc);
    };
    int32_t width = static_cast<int32_t>(properties.width);
    int32_t height = static_cast<int32_t>(properties.height);
    // Each pass halves the previous level, with a floor of 1: a 5 x 3 image with three levels
    // gives 2 x 1 and then 1 x 1.
    for (uint32_t level = 1; level < properties.mipLevels; ++level) {
        finishLevel(level - 1);
        const int32_t nextWidth = std::max(width / 2, 1);
        const int32_t nextHeight = std::max(height / 2, 1);
        const vk::ImageBlit blit({properties.aspect, level - 1, 0, properties.arrayLayers},
                                 {vk::Offset3D(0, 0, 0), vk::Offset3D(width, height, 1)},
                                 {properties.aspect, level, 0, properties.arrayLayers},
                                 {vk::Offset3D(0, 0, 0), vk::Offset3D(nextWidth, nextHeight, 1)});
        cmd.blitImage(image, Layout::eTransferSrcOptimal, image, Layout::eTransferDstOptimal, blit,
                      vk::Filter::eLinear);
        width = nextWidth;
        height = nextHeight;
    }
    // The last level is read by no blit, but it is still moved so that every level ends in
    // TransferSrc.
    finishLevel(properties.mipLevels - 1);
    // The per-level barriers bypass barrier(), so the tracked state is set here to match them.
    state = ImageResourceState::TransferSrc;
}

Image::Image(vma::Allocator allocator, const ImageDesc& desc) : ImageBase(desc) {
    // The properties copied from desc may hold the full-chain value, so the real count is stored
    // before the create info uses it.
    properties.mipLevels = resolveMipLevels(desc);
    // With no sharing families the image is exclusive; otherwise it is concurrent across the
    // listed families.
    const auto families = sharingQueueFamilies(desc.queueFamilies);
    const vk::ImageCreateInfo imageInfo(
        desc.flags, desc.type, desc.format, vk::Extent3D(desc.width, desc.height, desc.depth), properties.mipLevels,
        desc.arrayLayers, desc.samples, vk::ImageTiling::eOptimal,
        desc.usage | vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst,
        families.empty() ? vk::SharingMode::eExclusive : vk::SharingMode::eConcurrent, families.size32(),
        families.empty() ? nullptr : families.data(), Layout::eUndefined);
    // The image and its allocation are moved into this object; a creation failure leaves them
    // unset.
    auto created = allocator.createImageUnique(
        imageInfo, vma::AllocationCreateInfo({}, desc.memoryUsage, desc.requiredFlags, desc.preferredFlags));
    image = std::move(created.image);
    allocation = std::move(created.allocation);
}

// The source's handle is nulled, so the moved-from image holds no handle.
UnmanagedImage::UnmanagedImage(UnmanagedImage&& other) noexcept
    : ImageBase(std::move(other)), image(std::exchange(other.image, nullptr)) {}

UnmanagedImage& UnmanagedImage::operator=(UnmanagedImage&& other) noexcept {
    if (this != &other) {
        ImageBase::operator=(std::move(other));
        // The handle is exchanged only after the base has moved, so both change together.
        image = std::exchange(other.image, nullptr);
    }
    return *this;
}

// ------------------------------------------------------------------------------------------------
// Views

ImageView::ImageView(vk::Device device, vk::Image image, const ImageViewDesc& desc)
    : desc(desc), view(device.createImageViewUnique(
                      vk::ImageViewCreateInfo({}, image, desc.viewType, desc.format, {}, desc.range))) {}

namespace {

// The levels that remain from the view's base level on.
ImageViewDesc withResolvedLevels(ImageViewDesc desc, uint32_t mipLevels) {
    // Example: with 5 levels and base level 2, the view gets 3 levels; a base level past the last
    // one gives 0.
    if (desc.range.levelCount == VK_REMAINING_MIP_LEVELS) {
        desc.range.levelCount = mipLevels - std::min(desc.range.baseMipLevel, mipLevels);
    }
    return desc;
}

} // namespace

// When the view fails, the fully built Image part is destroyed as the exception leaves.
ImageWithView::ImageWithView(vk::Device device, vma::Allocator allocator, const ImageDesc& desc,
                             const ImageViewDesc& viewDesc)
    : Image(allocator, desc),
      ImageView(device, *image, withResolvedLevels(viewDesc, properties.mipLevels)) {}

// The default view covers the image's full range, with its view type taken from the image type.
ImageWithView::ImageWithView(vk::Device device, vma::Allocator allocator, const ImageDesc& desc)
    : ImageWithView(device, allocator, desc, makeImageViewDesc(desc)) {}

TransientImageViewPair ImageWithView::transientPair() {
    // The object is both the image and the view of the pair.
    return TransientImageViewPair(*this, *this);
}
