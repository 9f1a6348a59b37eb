/*
 * Holds the steps shared by passes that draw into the HDR framebuffer. One function fills a
 * pipeline config's attachment formats and sample count from the framebuffer. The other barriers
 * its attachments, begins a dynamic rendering that keeps their contents, and applies the config's
 * viewport and scissor.
 */
#include "renderer/HdrRendering.hpp"

void useFramebufferAttachments(GraphicsPipelineConfig& config, const Framebuffer& framebuffer) {
    // The list is cleared first, so a config reused with another framebuffer doesn't keep old
    // formats. The depth attachment is read without a check, so the framebuffer must have one.
    config.colorAttachmentFormats.clear();
    for (const ImageViewPair& attachment : framebuffer.colorAttachments) {
        config.colorAttachmentFormats.push_back(attachment.image().properties.format);
    }
    const ImageProperties& depth = framebuffer.depthAttachment.image().properties;
    config.depthAttachmentFormat = depth.format;
    config.stencilAttachmentFormat = vk::Format::eUndefined;
    config.rasterizationSamples = depth.samples;
}

void beginHdrRendering(vk::CommandBuffer cmd, const Framebuffer& framebuffer, GraphicsPipelineConfig& config,
                       vk::AttachmentStoreOp depthStoreOp) {
    framebuffer.colorAttachments[0].image().barrier(cmd, ImageResourceState::ColorAttachmentRead,
                                                    ImageResourceState::ColorAttachmentReadWrite);
    framebuffer.depthAttachment.image().barrier(cmd, ImageResourceState::DepthAttachmentReadWrite,
                                                ImageResourceState::DepthAttachmentWrite);
    RenderingParams params;
    params.enableColor = true;
    // The attachments are loaded rather than cleared, so the colour and depth written by earlier
    // passes are kept and drawn over.
    params.colorLoadOps = {vk::AttachmentLoadOp::eLoad};
    params.colorStoreOps = {vk::AttachmentStoreOp::eStore};
    params.enableDepthStencil = true;
    params.depthLoadOp = vk::AttachmentLoadOp::eLoad;
    params.depthStoreOp = depthStoreOp;
    cmd.beginRendering(framebuffer.renderingInfo(params));
    // The viewport is flipped, unlike the unflipped one the GUI renderer uses.
    config.viewports = {framebuffer.viewport(true)};
    config.scissors = {framebuffer.renderArea};
    config.apply(cmd);
}
