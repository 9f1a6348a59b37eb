/*
 * Builds the begin info of a dynamic rendering from a Framebuffer's attachments and one pass's
 * RenderingParams, and the viewport that covers its render area. renderingInfo writes the
 * framebuffer's mutable attachment infos and returns a struct that points into them, so each call
 * overwrites what an earlier result points at.
 */
#include "backend/Framebuffer.hpp"

namespace {

// The list's entry for `slot`, or the zero value when the list is shorter.
template <typename List>
typename List::value_type entryOrZero(const List& list, std::size_t slot) {
    // A value-initialised entry is 0, which for a load op is eLoad and for a store op eStore.
    return slot < list.size() ? list[slot] : typename List::value_type{};
}

vk::RenderingAttachmentInfo attachmentInfo(const ImageViewPair& attachment, const ResolveAttachment& resolve,
                                           vk::AttachmentLoadOp loadOp, vk::AttachmentStoreOp storeOp,
                                           const vk::ClearValue& clearValue) {
    // The layout is always eAttachmentOptimal: the pass's own barriers must already have put the
    // image there.
    return vk::RenderingAttachmentInfo(attachment.view().getView(), vk::ImageLayout::eAttachmentOptimal, resolve.mode,
                                       resolve.view, resolve.layout, loadOp, storeOp, clearValue);
}

} // namespace

vk::RenderingInfo Framebuffer::renderingInfo(const RenderingParams& params) const {
    vk::RenderingInfo info(params.flags, renderArea, params.layerCount, params.viewMask);

    if (params.enableColor) {
        // Every slot is filled, invalid ones included, so the attachment index a shader writes
        // stays the slot's index in colorAttachments.
        for (std::size_t slot = 0; slot < colorAttachments.size(); ++slot) {
            const auto& attachment = colorAttachments[slot];
            colorAttachmentInfos[slot] =
                attachment.isValid()
                    ? attachmentInfo(attachment, entryOrZero(params.colorResolves, slot),
                                     entryOrZero(params.colorLoadOps, slot), entryOrZero(params.colorStoreOps, slot),
                                     entryOrZero(params.colorClearValues, slot))
                    : vk::RenderingAttachmentInfo(); // a null view: the slot takes no part
        }
        info.colorAttachmentCount = colorAttachments.size32();
        info.pColorAttachments = colorAttachmentInfos.data();
    }

    // Depth and stencil share this one clear value; each attachment uses only its own part of it.
    const vk::ClearValue depthStencilClear(
        vk::ClearDepthStencilValue(params.depthClearValue, params.stencilClearValue));
    // When depth-stencil is disabled or the attachment is invalid, the pointer stays null and the
    // rendering has no depth attachment.
    if (params.enableDepthStencil && depthAttachment.isValid()) {
        depthAttachmentInfo = attachmentInfo(depthAttachment, params.depthResolve, params.depthLoadOp,
                                             params.depthStoreOp, depthStencilClear);
        info.pDepthAttachment = &depthAttachmentInfo;
    }
    if (params.enableDepthStencil && stencilAttachment.isValid()) {
        stencilAttachmentInfo = attachmentInfo(stencilAttachment, params.stencilResolve, params.stencilLoadOp,
                                               params.stencilStoreOp, depthStencilClear);
        info.pStencilAttachment = &stencilAttachmentInfo;
    }
    return info;
}

vk::Viewport Framebuffer::viewport(bool flipY) const {
    const auto width = static_cast<float>(renderArea.extent.width);
    const auto height = static_cast<float>(renderArea.extent.height);
    // Flipped, the origin sits at the bottom edge and the height is negative: an 800 x 600 area
    // gives y = 600 and height = -600, so clip-space +y points up.
    return flipY ? vk::Viewport(0.0f, height, width, -height, 0.0f, 1.0f)
                 : vk::Viewport(0.0f, 0.0f, width, height, 0.0f, 1.0f);
}
