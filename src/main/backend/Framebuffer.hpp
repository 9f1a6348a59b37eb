#pragma once

#include "backend/Image.hpp"
#include "backend/StaticVector.hpp"

#include <vulkan/vulkan.hpp>

#include <array>
#include <cstdint>

// A resolve target of one attachment; the zero value resolves nothing.
struct ResolveAttachment {
    vk::ResolveModeFlagBits mode = vk::ResolveModeFlagBits::eNone;
    vk::ImageView view;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
};

// How one pass renders into a framebuffer. The per-slot lists follow the framebuffer's colour slots
// and may be shorter: a slot without an entry is loaded, stored, cleared to zero and not resolved.
struct RenderingParams {
    vk::RenderingFlags flags;
    uint32_t layerCount = 1;
    uint32_t viewMask = 0;
    bool enableColor = false;
    bool enableDepthStencil = false;
    static_vector<vk::AttachmentLoadOp, 32> colorLoadOps;
    static_vector<vk::AttachmentStoreOp, 32> colorStoreOps;
    vk::AttachmentLoadOp depthLoadOp = vk::AttachmentLoadOp::eLoad;
    vk::AttachmentStoreOp depthStoreOp = vk::AttachmentStoreOp::eStore;
    vk::AttachmentLoadOp stencilLoadOp = vk::AttachmentLoadOp::eLoad;
    vk::AttachmentStoreOp stencilStoreOp = vk::AttachmentStoreOp::eStore;
    static_vector<ResolveAttachment, 32> colorResolves;
    ResolveAttachment depthResolve;
    ResolveAttachment stencilResolve;
    static_vector<vk::ClearValue, 32> colorClearValues;
    float depthClearValue = 0.0f;
    uint32_t stencilClearValue = 0;
};

// The attachments of one dynamic rendering, owned elsewhere, and its render area. Passes move the
// attachments into ATTACHMENT_OPTIMAL with their own barriers before they begin rendering.
struct Framebuffer {
    Framebuffer() = default;
    explicit Framebuffer(const vk::Rect2D& renderArea) : renderArea(renderArea) {}
    // At offset (0, 0).
    explicit Framebuffer(const vk::Extent2D& extent) : renderArea({0, 0}, extent) {}

    // The begin info of a rendering with these parameters. It points into this framebuffer's own
    // attachment infos: valid while the framebuffer lives and until the next call. Allocates nothing.
    vk::RenderingInfo renderingInfo(const RenderingParams& params) const;

    // The whole width and height of the render area from (0, 0); flipY turns the y axis upwards.
    vk::Viewport viewport(bool flipY) const;

    static_vector<ImageViewPair, 32> colorAttachments; // an invalid pair leaves its slot unused
    ImageViewPair depthAttachment;
    ImageViewPair stencilAttachment;
    vk::Rect2D renderArea;

    mutable std::array<vk::RenderingAttachmentInfo, 32> colorAttachmentInfos;
    mutable vk::RenderingAttachmentInfo depthAttachmentInfo;
    mutable vk::RenderingAttachmentInfo stencilAttachmentInfo;
};
