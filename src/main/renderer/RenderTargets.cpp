/*
 * Builds the set of size-dependent images and light-index buffers that the render system rebuilds
 * together, plus helpers that derive sample counts, formats and extents from settings and device
 * limits. The constructor creates each target in device-local memory with debug names, then links
 * the HDR framebuffer to the colour and depth attachments. Move assignment moves every image and
 * buffer, rebuilds the framebuffer from this object's attachments and empties the source's
 * framebuffer.
 */
#include "renderer/RenderTargets.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Extent.hpp"

#include <bit>
#include <string>

// Any setting other than 2, 4 or 8 means no multisampling. Otherwise the count is halved until the
// device supports it: setting 8 with support {1, 2, 4} tries 8, then returns 4. If not even 2 is
// supported, the result is 1.
vk::SampleCountFlagBits hdrSampleCount(uint32_t setting, vk::SampleCountFlags supported) {
    if (setting != 2 && setting != 4 && setting != 8) {
        return vk::SampleCountFlagBits::e1;
    }
    for (uint32_t count = setting; count > 1; count >>= 1) {
        const auto bit = static_cast<vk::SampleCountFlagBits>(count);
        if (supported & bit) {
            return bit;
        }
    }
    return vk::SampleCountFlagBits::e1;
}

// A count is usable only if colour and depth attachments and sampled colour and depth images all
// support it, so the four masks are intersected.
vk::SampleCountFlags supportedHdrSampleCounts(const vk::PhysicalDeviceLimits& limits) {
    return limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts &
           limits.sampledImageColorSampleCounts & limits.sampledImageDepthSampleCounts;
}

// Rounds down to a power of two: 1920 gives 1024, and 1080 gives 1024.
uint32_t largestPowerOfTwoAtMost(uint32_t x) {
    return x == 0 ? 0 : std::bit_floor(x);
}

// Allots 1024 bytes to each cell of 16 pixels that covers the extent.
vk::DeviceSize lightTileBufferSize(vk::Extent2D extent) {
    const vk::Extent2D tiles = cellsCovering(extent, 16);
    return vk::DeviceSize(tiles.width) * tiles.height * 1024;
}

// At half resolution, each side is divided by 2.
vk::Extent2D aoExtent(vk::Extent2D extent, bool halfResolution) {
    return divideExtent(extent, halfResolution ? 2 : 1);
}

// Bent normals take four 8-bit channels; plain occlusion takes one.
vk::Format aoFormat(bool bentNormals) {
    return bentNormals ? vk::Format::eR8G8B8A8Unorm : vk::Format::eR8Unorm;
}

// The packed 32-bit float format is used only when optimal tiling allows blitting into it;
// otherwise 16-bit RGBA is used.
vk::Format storedHdrColorFormat(vk::FormatFeatureFlags packedFloatOptimalFeatures) {
    return (packedFloatOptimalFeatures & vk::FormatFeatureFlagBits::eBlitDst) ? vk::Format::eB10G11R11UfloatPack32
                                                                              : vk::Format::eR16G16B16A16Sfloat;
}

// Returns an empty list when there is no separate compute queue or it shares the graphics family,
// so there is nothing to share between families.
static_vector<uint32_t, 4> graphicsComputeFamilies(uint32_t graphicsFamily, bool computeQueueExists,
                                                   uint32_t computeFamily) {
    if (!computeQueueExists || computeFamily == graphicsFamily) {
        return {};
    }
    return {graphicsFamily, computeFamily};
}

// Every target is GPU-only and device-local; the view's debug name is the image's name with
// "_view" appended.
ImageWithView createRenderTarget(vk::Device device, vma::Allocator allocator, const std::string& name,
                                 vk::Format format, vk::ImageAspectFlags aspect, vk::SampleCountFlagBits samples,
                                 vk::Extent2D extent, vk::ImageUsageFlags usage,
                                 const static_vector<uint32_t, 4>& queueFamilies) {
    ImageDesc desc;
    desc.format = format;
    desc.aspect = aspect;
    desc.samples = samples;
    desc.width = extent.width;
    desc.height = extent.height;
    desc.usage = usage;
    desc.memoryUsage = vma::MemoryUsage::eGpuOnly;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    desc.queueFamilies = queueFamilies;
    ImageWithView target(device, allocator, desc);
    setDebugName(device, target.getImage(), name);
    setDebugName(device, target.getView(), name + "_view");
    return target;
}

namespace {

// Light index buffers are storage buffers that transfer copies can also fill; device-local memory
// is required.
Buffer createStorageBuffer(vk::Device device, vma::Allocator allocator, const std::string& name, vk::DeviceSize size,
                           const static_vector<uint32_t, 4>& queueFamilies = {}) {
    BufferDesc desc;
    desc.size = size;
    desc.usage = vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst;
    desc.memoryUsage = vma::MemoryUsage::eAuto;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    desc.queueFamilies = queueFamilies;
    Buffer buffer(allocator, desc);
    setDebugName(device, buffer.getBuffer(), name);
    return buffer;
}

} // namespace

RenderTargets::RenderTargets(vk::Device device, vma::Allocator allocator, const RenderTargetConfig& config) {
    using Usage = vk::ImageUsageFlagBits;
    const vk::Extent2D extent = divideExtent(config.extent, 1);
    const bool multisampled = config.samples != vk::SampleCountFlagBits::e1;
    constexpr auto color = vk::ImageAspectFlagBits::eColor;
    constexpr auto depth = vk::ImageAspectFlagBits::eDepth;
    constexpr auto hdrFormat = vk::Format::eR16G16B16A16Sfloat;
    constexpr auto depthFormat = vk::Format::eD32Sfloat;

    // Single-sampled, the passes after the scene write the colour attachment itself.
    vk::ImageUsageFlags colorUsage = Usage::eTransferSrc | Usage::eSampled | Usage::eColorAttachment;
    if (!multisampled) {
        colorUsage |= Usage::eStorage;
    }
    constexpr auto single = vk::SampleCountFlagBits::e1;
    const auto target = [&](const char* name, vk::Format format, vk::ImageAspectFlags aspect,
                            vk::SampleCountFlagBits samples, vk::Extent2D size, vk::ImageUsageFlags usage,
                            const static_vector<uint32_t, 4>& families = {}) {
        return createRenderTarget(device, allocator, name, format, aspect, samples, size, usage, families);
    };
    hdrColorAttachment =
        target("hdr_color_attachment_image", hdrFormat, color, config.samples, extent, colorUsage);
    // The resolve image exists only when multisampled, and it takes storage use in the
    // attachment's place.
    if (multisampled) {
        hdrColorResolve = target("hdr_color_resolve_image", hdrFormat, color, single, extent,
                                 Usage::eTransferDst | Usage::eSampled | Usage::eStorage);
    }
    hdrDepthAttachment = target("hdr_depth_attachment_image", depthFormat, depth, config.samples, extent,
                                Usage::eTransferSrc | Usage::eSampled | Usage::eDepthStencilAttachment);
    linkHdrFramebuffer();

    // The stored copy is always single-sampled and its sides are powers of two, so 1920×1080 gives
    // 1024×1024.
    const vk::Extent2D storedExtent(largestPowerOfTwoAtMost(extent.width), largestPowerOfTwoAtMost(extent.height));
    storedHdrColor = target("stored_hdr_color_image", config.storedHdrColorFormat, color, single, storedExtent,
                            Usage::eTransferSrc | Usage::eSampled);

    const vk::Format ao = aoFormat(config.aoBentNormals);
    const vk::Extent2D aoSize = aoExtent(extent, config.aoHalfResolution);
    aoIntermediary = target("ao_intermediary_image", ao, color, single, aoSize, Usage::eSampled | Usage::eStorage);
    // The AO result, the depth copy and the tile index buffer take the shared families because the
    // graphics and the compute queue both use them.
    aoResult = target("ao_result_image", ao, color, single, aoSize, Usage::eSampled | Usage::eStorage,
                      config.sharedFamilies);
    // The copy reuses the attachment's depth format but has only one sample, so it can be sampled
    // as an ordinary depth image.
    computeDepthCopy = target("compute_depth_copy_image", hdrDepthAttachment.desc.format, depth, single, extent,
                              Usage::eTransferDst | Usage::eSampled | Usage::eDepthStencilAttachment,
                              config.sharedFamilies);

    lightTileIndices = createStorageBuffer(device, allocator, "light_tile_indices", lightTileBufferSize(extent),
                                           config.sharedFamilies);
    // The froxel index buffer has a fixed size that does not depend on the extent, and it gets no
    // shared families.
    lightFroxelIndices = createStorageBuffer(device, allocator, "light_froxel_indices", lightFroxelBufferSize);
}

// A self-move leaves everything as it is. The framebuffer is not moved; it is rebuilt from the
// moved attachments.
RenderTargets& RenderTargets::operator=(RenderTargets&& other) noexcept {
    if (this != &other) {
        hdrColorAttachment = std::move(other.hdrColorAttachment);
        hdrDepthAttachment = std::move(other.hdrDepthAttachment);
        storedHdrColor = std::move(other.storedHdrColor);
        aoIntermediary = std::move(other.aoIntermediary);
        aoResult = std::move(other.aoResult);
        hdrColorResolve = std::move(other.hdrColorResolve);
        computeDepthCopy = std::move(other.computeDepthCopy);
        lightTileIndices = std::move(other.lightTileIndices);
        lightFroxelIndices = std::move(other.lightFroxelIndices);
        linkHdrFramebuffer();
        other.hdrFramebuffer = Framebuffer();
    }
    return *this;
}

void RenderTargets::linkHdrFramebuffer() {
    // The framebuffer takes its extent from the colour attachment, which has the same size as the
    // depth attachment.
    const auto& properties = hdrColorAttachment.properties;
    Framebuffer framebuffer(vk::Extent2D(properties.width, properties.height));
    framebuffer.depthAttachment = ImageViewPair(hdrDepthAttachment, hdrDepthAttachment);
    framebuffer.colorAttachments = {ImageViewPair(hdrColorAttachment, hdrColorAttachment)};
    hdrFramebuffer = std::move(framebuffer);
}
