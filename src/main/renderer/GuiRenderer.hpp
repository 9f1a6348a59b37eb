#pragma once

#include "backend/DescriptorSetLayout.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/PassContext.hpp"

#include <imgui.h>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

// The push block of "gui.vert": maps ImGui's display coordinates (y down) to clip space.
struct GuiPushConstants {
    float scale[2] = {0.0f, 0.0f};
    float translate[2] = {0.0f, 0.0f};
};
static_assert(sizeof(GuiPushConstants) == 16);
static_assert(offsetof(GuiPushConstants, translate) == 8);

// ImGui's vertex as the pipeline reads it: position, texture coordinate, packed RGBA colour.
static_assert(sizeof(ImDrawVert) == 20);
static_assert(offsetof(ImDrawVert, pos) == 0);
static_assert(offsetof(ImDrawVert, uv) == 8);
static_assert(offsetof(ImDrawVert, col) == 16);
static_assert(sizeof(ImDrawIdx) == 2);

// scale = 2 / size, translate = -1 - position * scale: the display rectangle fills clip space.
GuiPushConstants makeGuiPushConstants(ImVec2 displayPos, ImVec2 displaySize);

// A draw command's clip rectangle in framebuffer pixels, inside the framebuffer. The display
// rectangle covers the whole framebuffer (the viewport stretches it there), so the clip rectangle
// is scaled the same way. Nothing when no pixel is left.
std::optional<vk::Rect2D> guiScissor(const ImVec4& clipRect, ImVec2 displayPos, ImVec2 displaySize,
                                     vk::Extent2D framebuffer);

// Where a frame's ImGui geometry goes in its one transient buffer: all vertices, then all indices,
// each region a multiple of 4 bytes as vkCmdUpdateBuffer requires.
struct GuiGeometryLayout {
    vk::DeviceSize indexOffset = 0;
    vk::DeviceSize size = 0;
};
GuiGeometryLayout guiGeometryLayout(uint32_t vertexCount, uint32_t indexCount);

// Draws ImGui's draw data into a framebuffer with dynamic rendering: one pipeline (alpha blending, no
// depth test), the font atlas as the only texture, and each frame's vertices and indices written
// into a transient buffer before the rendering begins. The packaged ImGui's own Vulkan back end has no
// dynamic rendering (it draws only inside a render pass), so the GUI is drawn by this renderer.
class GuiRenderer {
public:
    struct FontDescriptorLayout : DescriptorSetLayout {
        explicit FontDescriptorLayout(vk::Device device);
    };

    // Builds the font atlas of `io`, uploads it on `graphicsQueue` and waits for the upload; the
    // atlas's texture id becomes the font's descriptor set. Tells ImGui that draw commands may carry
    // vertex offsets.
    GuiRenderer(vk::Device device, vma::Allocator allocator, const DeviceQueue& graphicsQueue, ImGuiIO& io);

    // Compiles "resources/shaders/gui.vert" and "gui.frag" into a new pipeline for one colour
    // attachment of `colorFormat` and a depth attachment of `depthFormat`; the one in use stays.
    GraphicsPipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader, vk::Format colorFormat,
                                   vk::Format depthFormat) const;

    // Records the pass: uploads the geometry, moves the target's colour and depth attachments into
    // attachment use, and draws over what they hold (loaded and stored).
    void execute(const PassContext& pass, const ImDrawData& drawData, const Framebuffer& target);

    FontDescriptorLayout descriptorLayout;
    vk::UniqueSampler sampler;
    ImageWithView fontImage;
    vk::UniqueDescriptorPool descriptorPool;
    vk::DescriptorSet fontDescriptorSet;
    GraphicsPipeline pipeline;

private:
    // Pipeline, viewport, push block, buffers and font, as at the start of the pass and after an
    // ImDrawCallback_ResetRenderState.
    void bindState(vk::CommandBuffer cmd, const ImDrawData& drawData, const Framebuffer& target,
                   vk::Buffer geometry, vk::DeviceSize indexOffset);
};
