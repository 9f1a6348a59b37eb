/*
 * Creates the square depth maps the sun's cascades render into, refits the cascades to the camera,
 * and copies a settings block into a caster. It also prepares the per-pass shadow data: a
 * transient uniform buffer of cascade records, and descriptor elements that point at each map. A
 * caster's framebuffer is linked to its image and view only after both exist, which is why casters
 * are kept in place in a deque and never moved.
 */
#include "renderer/ShadowCascades.hpp"

#include "backend/DebugNames.hpp"
#include "renderer/CascadeFitting.hpp"

#include <algorithm>

// The image is 16-bit depth, single-sampled, and both sampled and rendered into. The framebuffer
// gets its extent first and its depth attachment last, once the image and the view exist.
ShadowCaster::ShadowCaster(vk::Device device, vma::Allocator allocator, uint32_t resolution)
    : resolution(resolution), framebuffer(vk::Extent2D(resolution, resolution)) {
    ImageDesc desc;
    desc.format = vk::Format::eD16Unorm;
    desc.aspect = vk::ImageAspectFlagBits::eDepth;
    desc.type = vk::ImageType::e2D;
    desc.samples = vk::SampleCountFlagBits::e1;
    desc.width = resolution;
    desc.height = resolution;
    desc.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eDepthStencilAttachment;
    desc.memoryUsage = vma::MemoryUsage::eAuto;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    depthImage = Image(allocator, desc);
    depthView = ImageView(device, depthImage.getImage(), makeImageViewDesc(depthImage.properties));
    setDebugName(device, depthImage.getImage(), "shadow_depth_image");
    setDebugName(device, depthView.getView(), "shadow_depth_image_view");
    framebuffer.depthAttachment = ImageViewPair(depthImage, depthView);
}

// A count of zero or less makes no casters, and update then does nothing.
ShadowCascades::ShadowCascades(vk::Device device, vma::Allocator allocator, uint32_t resolution, int count) {
    for (int i = 0; i < count; ++i) {
        cascades.emplace_back(device, allocator, resolution);
    }
}

void ShadowCascades::update(float fov, float aspect, const glm::mat4& cameraView, const glm::vec3& lightDirection) {
    // front() below would be undefined on an empty deque.
    if (cascades.empty()) {
        return;
    }
    // Every cascade is fitted with the first one's resolution; the constructor builds all of them
    // with the same resolution.
    const auto fits = fitShadowCascades(fov, aspect, cameraView, lightDirection, splitLambda, distance,
                                        cascades.front().resolution, static_cast<int>(cascades.size()));
    for (std::size_t k = 0; k < fits.size(); ++k) {
        cascades[k].view = fits[k].view;
        cascades[k].projection = fits[k].projection;
        cascades[k].splitDepth = fits[k].splitDepth;
    }
}

void applyCascadeSettings(const ShadowCascadeSettings& settings, ShadowCaster& caster) {
    caster.extrusionBias = settings.extrusionBias;
    caster.normalBias = settings.normalBias;
    caster.sampleBias = settings.sampleBias;
    caster.sampleBiasClamp = settings.sampleBiasClamp;
    caster.depthBiasConstant = settings.depthBiasConstant;
    caster.depthBiasSlope = settings.depthBiasSlope;
    caster.depthBiasClamp = settings.depthBiasClamp;
}

// The buffer is moved to transfer write before vkCmdUpdateBuffer, which is a transfer command, and
// then to readState so that later reads see the records.
UnmanagedBuffer uploadCascadeRecords(const PassContext& pass, const void* records, vk::DeviceSize size,
                                     const BufferResourceState& readState) {
    UnmanagedBuffer buffer = pass.transientBufferAllocator.allocate(
        size, vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eUniformBuffer);
    setDebugName(pass.device, buffer.getBuffer(), "shadow_cascades_uniform_buffer");
    buffer.barrier(pass.cmd, BufferResourceState::TransferWrite);
    pass.cmd.updateBuffer(buffer.getBuffer(), 0, size, records);
    buffer.barrier(pass.cmd, readState);
    return buffer;
}

void writeShadowMapDescriptors(vk::Device device, vk::CommandBuffer cmd, vk::DescriptorSet set, uint32_t binding,
                               uint32_t elementCount, const std::deque<CascadedShadowCaster>& casters,
                               vk::Sampler sampler, const ImageResourceState& readState) {
    // Example: with 2 casters and 4 elements, elements 0 and 1 get maps 0 and 1, each with its
    // barrier, and elements 2 and 3 repeat map 1. They skip the barrier because map 1 was already
    // moved to readState at element 1.
    const std::size_t mapCount = std::min<std::size_t>(casters.size(), elementCount);
    for (uint32_t element = 0; element < elementCount && mapCount > 0; ++element) {
        const Framebuffer& map = casters[std::min<std::size_t>(element, mapCount - 1)].framebuffer;
        if (element < mapCount) {
            map.depthAttachment.image().barrier(cmd, readState);
        }
        const vk::DescriptorImageInfo mapInfo(sampler, map.depthAttachment.view().getView(), readState.layout);
        device.updateDescriptorSets(
            vk::WriteDescriptorSet(set, binding, element, vk::DescriptorType::eCombinedImageSampler, mapInfo), {});
    }
}
