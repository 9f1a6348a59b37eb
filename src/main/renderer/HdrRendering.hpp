#pragma once

#include "backend/Framebuffer.hpp"
#include "backend/Pipeline.hpp"

#include <vulkan/vulkan.hpp>

// What the passes that draw into the HDR framebuffer share.

// The pipeline's attachments are the framebuffer's: the formats of its colour attachments in order,
// its depth format, no stencil, and the depth image's sample count.
void useFramebufferAttachments(GraphicsPipelineConfig& config, const Framebuffer& framebuffer);

// Enters the colour and depth attachments from their last use and begins a rendering that loads
// both and stores the colour (the depth as `depthStoreOp`), then sets the flipped viewport and the
// render area as scissor through `config`. A rendering is not ordered after an earlier one's
// attachment accesses by itself: these barriers order it.
void beginHdrRendering(vk::CommandBuffer cmd, const Framebuffer& framebuffer, GraphicsPipelineConfig& config,
                       vk::AttachmentStoreOp depthStoreOp);
