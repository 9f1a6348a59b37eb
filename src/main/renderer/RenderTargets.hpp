#pragma once

#include "backend/Buffer.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"
#include "backend/StaticVector.hpp"

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <string>

struct Settings;
struct VulkanContext;

// The sample count of the HDR targets: the setting when it is 2, 4 or 8 (else 1), lowered to the
// largest count that `supported` (colour and depth attachments, sampled images) holds.
vk::SampleCountFlagBits hdrSampleCount(uint32_t setting, vk::SampleCountFlags supported);
// The counts the device supports for every use the HDR targets are put to.
vk::SampleCountFlags supportedHdrSampleCounts(const vk::PhysicalDeviceLimits& limits);

// The largest power of two not above x; 0 for 0.
uint32_t largestPowerOfTwoAtMost(uint32_t x);
// 1024 bytes for every 16 x 16-pixel tile, partial tiles included; at least one tile.
vk::DeviceSize lightTileBufferSize(vk::Extent2D extent);
inline constexpr vk::DeviceSize lightFroxelBufferSize = 0x6C0000;
// Half of each side (rounded down) or the whole extent; at least 1 x 1.
vk::Extent2D aoExtent(vk::Extent2D extent, bool halfResolution);
vk::Format aoFormat(bool bentNormals);
// The blob pass's copy of the HDR colour is written by a blit: the packed float format only when the
// device can blit into it.
vk::Format storedHdrColorFormat(vk::FormatFeatureFlags packedFloatOptimalFeatures);
// The families that share what both the graphics and the compute queue touch; empty (exclusive)
// unless a compute queue of another family exists.
static_vector<uint32_t, 4> graphicsComputeFamilies(uint32_t graphicsFamily, bool computeQueueExists,
                                                   uint32_t computeFamily);

// One device-local, single-level image with a view of all of it, named (image and "_view") in debug
// mode; shared by `queueFamilies` when it lists two or more.
ImageWithView createRenderTarget(vk::Device device, vma::Allocator allocator, const std::string& name,
                                 vk::Format format, vk::ImageAspectFlags aspect, vk::SampleCountFlagBits samples,
                                 vk::Extent2D extent, vk::ImageUsageFlags usage,
                                 const static_vector<uint32_t, 4>& queueFamilies = {});

// What the render targets are built from, read from the device and the settings once per rebuild.
struct RenderTargetConfig {
    vk::Extent2D extent;
    vk::SampleCountFlagBits samples = vk::SampleCountFlagBits::e1;
    vk::Format storedHdrColorFormat = vk::Format::eR16G16B16A16Sfloat;
    bool aoHalfResolution = true;
    bool aoBentNormals = false;
    static_vector<uint32_t, 4> sharedFamilies;
};

// The render system's size-dependent images and light buffers. They are rebuilt together, into a
// fresh set, so a failed rebuild leaves the set in use untouched.
struct RenderTargets {
    RenderTargets() = default;
    RenderTargets(vk::Device device, vma::Allocator allocator, const RenderTargetConfig& config);
    RenderTargets(RenderTargets&& other) noexcept { *this = std::move(other); }
    RenderTargets& operator=(RenderTargets&& other) noexcept;

    // HDR colour and depth; it points at this set's own images, so it is linked again after a move.
    Framebuffer hdrFramebuffer;
    ImageWithView hdrColorAttachment;
    ImageWithView hdrDepthAttachment;
    ImageWithView storedHdrColor;
    ImageWithView aoIntermediary;
    ImageWithView aoResult;
    ImageWithView hdrColorResolve; // only with multisampling
    ImageWithView computeDepthCopy;
    Buffer lightTileIndices;
    Buffer lightFroxelIndices;

private:
    void linkHdrFramebuffer();
};
