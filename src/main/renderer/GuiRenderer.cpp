/*
 * Draws ImGui's per-frame draw data into a framebuffer with one Vulkan pipeline. The constructor
 * uploads the font atlas once and sets ImGui's texture id to a single descriptor set for it.
 * buildPipeline only returns a pipeline, and execute and bindState use the `pipeline` member, so a
 * built pipeline must be stored there first. Each execute packs every list's vertices and indices
 * into one transient buffer with vkCmdUpdateBuffer. Then, inside a dynamic rendering, it binds
 * state through bindState and issues one indexed draw per command, clipped by the scissor from
 * guiScissor.
 */
#include "renderer/GuiRenderer.hpp"

#include "backend/Buffer.hpp"
#include "backend/DebugNames.hpp"
#include "backend/StagingBuffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// vkCmdUpdateBuffer writes at most this many bytes per call.
constexpr vk::DeviceSize maxUpdateSize = 65536;

// The vertex input and index read of the draws.
const BufferResourceState GeometryRead{
    vk::PipelineStageFlagBits2::eVertexAttributeInput | vk::PipelineStageFlagBits2::eIndexInput,
    vk::AccessFlagBits2::eVertexAttributeRead | vk::AccessFlagBits2::eIndexRead};

// Adds 3 and clears the two low bits, giving the next multiple of 4: 10 becomes 13, then 12, while
// 60 stays 60.
vk::DeviceSize roundUpToFour(vk::DeviceSize size) {
    return (size + 3) & ~vk::DeviceSize(3);
}

// One pixel bound of a scissor: the display coordinate scaled into the framebuffer, inside it. NaN
// lands on the far edge, which leaves nothing to draw.
int32_t framebufferCoordinate(float display, float origin, float scale, uint32_t size) {
    // Scales first, then clamps to [0, size]. Example: a display 1280 wide on a 2560-pixel
    // framebuffer gives scale 2, so a clip edge at 700 with origin 0 maps to 1400, and one at 1500
    // maps to 3000, held at 2560.
    const float pixel = std::fmax(0.0f, std::fmin((display - origin) * scale, static_cast<float>(size)));
    // The value is never negative here, so truncation acts as flooring.
    return static_cast<int32_t>(pixel);
}

// Every vertex of every list, then every index, as one block of bytes laid out as `layout` says.
std::vector<std::byte> packGeometry(const ImDrawData& drawData, const GuiGeometryLayout& layout) {
    // The vector is zero-filled to the full layout size, so the padding after the vertices and
    // after the indices holds zero bytes.
    std::vector<std::byte> bytes(layout.size);
    std::byte* vertices = bytes.data();
    // Indices start at the padded offset, not right after the last vertex byte. Both cursors
    // advance list by list, so each list's data follows the previous list's inside its own region.
    std::byte* indices = bytes.data() + layout.indexOffset;
    for (int n = 0; n < drawData.CmdListsCount; ++n) {
        const ImDrawList& list = *drawData.CmdLists[n];
        const std::size_t vertexBytes = list.VtxBuffer.size_in_bytes();
        const std::size_t indexBytes = list.IdxBuffer.size_in_bytes();
        // An empty list is not copied from, since its Data pointer need not point anywhere.
        if (vertexBytes > 0) {
            std::memcpy(vertices, list.VtxBuffer.Data, vertexBytes);
        }
        if (indexBytes > 0) {
            std::memcpy(indices, list.IdxBuffer.Data, indexBytes);
        }
        vertices += vertexBytes;
        indices += indexBytes;
    }
    return bytes;
}

} // namespace

// Example: a display at (0, 0) sized 1280 x 720 gives scale (1/640, 1/360), so x = 0 maps to -1
// and x = 1280 maps to 1. With the display at x = 100, translate.x becomes -1 - 100/640, which
// again sends x = 100 to -1.
GuiPushConstants makeGuiPushConstants(ImVec2 displayPos, ImVec2 displaySize) {
    GuiPushConstants push;
    push.scale[0] = 2.0f / displaySize.x;
    push.scale[1] = 2.0f / displaySize.y;
    push.translate[0] = -1.0f - displayPos.x * push.scale[0];
    push.translate[1] = -1.0f - displayPos.y * push.scale[1];
    return push;
}

std::optional<vk::Rect2D> guiScissor(const ImVec4& clipRect, ImVec2 displayPos, ImVec2 displaySize,
                                     vk::Extent2D framebuffer) {
    const float scaleX = static_cast<float>(framebuffer.width) / displaySize.x;
    const float scaleY = static_cast<float>(framebuffer.height) / displaySize.y;
    const int32_t x0 = framebufferCoordinate(clipRect.x, displayPos.x, scaleX, framebuffer.width);
    const int32_t y0 = framebufferCoordinate(clipRect.y, displayPos.y, scaleY, framebuffer.height);
    const int32_t x1 = framebufferCoordinate(clipRect.z, displayPos.x, scaleX, framebuffer.width);
    const int32_t y1 = framebufferCoordinate(clipRect.w, displayPos.y, scaleY, framebuffer.height);
    // A clip rectangle wholly outside the framebuffer, or one thinner than a pixel after
    // truncation, ends up with x1 <= x0 or y1 <= y0. The command is then skipped rather than given
    // a zero-sized scissor.
    if (x1 <= x0 || y1 <= y0) {
        return std::nullopt;
    }
    // Both corners are clamped into the framebuffer, so the offset is never negative and the
    // extent never reaches past the framebuffer's edge.
    return vk::Rect2D({x0, y0}, {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)});
}

GuiGeometryLayout guiGeometryLayout(uint32_t vertexCount, uint32_t indexCount) {
    GuiGeometryLayout layout;
    // Vertices start at offset 0. Example: 3 vertices of 20 bytes give 60, already a multiple of
    // 4, and 5 indices of 2 bytes give 10, padded to 12, so indexOffset is 60 and size is 72.
    // Widening to DeviceSize before multiplying keeps large counts from wrapping in 32 bits.
    layout.indexOffset = roundUpToFour(vk::DeviceSize(vertexCount) * sizeof(ImDrawVert));
    layout.size = layout.indexOffset + roundUpToFour(vk::DeviceSize(indexCount) * sizeof(ImDrawIdx));
    return layout;
}

GuiRenderer::FontDescriptorLayout::FontDescriptorLayout(vk::Device device) {
    // Binding 0 holds one combined image sampler, seen by the fragment stage only; the constructor
    // writes the font atlas into it.
    create<vk::DescriptorType::eCombinedImageSampler>(device, {}, {0, 1, vk::ShaderStageFlagBits::eFragment});
    setDebugName(device, *layout, "gui_renderer_descriptor_layout");
}

GuiRenderer::GuiRenderer(vk::Device device, vma::Allocator allocator, const DeviceQueue& graphicsQueue, ImGuiIO& io)
    : descriptorLayout(device) {
    io.BackendRendererName = "velmora";
    // With this flag ImGui may split a large list into commands that carry a VtxOffset. execute
    // adds that offset to each draw's base vertex, so the 16-bit indices stay in range.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;

    // The sampler uses linear filtering and clamp-to-edge addressing, with anisotropy and
    // comparison off.
    sampler = device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, vk::Filter::eLinear, vk::Filter::eLinear, vk::SamplerMipmapMode::eLinear,
        vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge,
        vk::SamplerAddressMode::eClampToEdge, 0.0f, VK_FALSE, 1.0f, VK_FALSE, vk::CompareOp::eNever, 0.0f, 0.0f,
        vk::BorderColor::eFloatTransparentBlack, VK_FALSE));
    setDebugName(device, *sampler, "gui_font_sampler");

    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // ImGui returns 4 bytes per texel, which matches the R8G8B8A8 format set below.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImageDesc desc;
    desc.format = vk::Format::eR8G8B8A8Unorm;
    desc.aspect = vk::ImageAspectFlagBits::eColor;
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.usage = vk::ImageUsageFlagBits::eSampled;
    fontImage = ImageWithView(device, allocator, desc);
    setDebugName(device, fontImage.getImage(), "gui_font_image");
    setDebugName(device, fontImage.getView(), "gui_font_image_view");

    // A transient pool for the one-off upload command buffer; the pool is destroyed when the
    // constructor returns.
    const vk::UniqueCommandPool commandPool =
        device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eTransient, graphicsQueue.familyIndex});
    StagingBuffer staging(allocator, device, *commandPool);
    // The byte count is width * height * 4, computed in DeviceSize so large atlases don't overflow
    // int.
    const vk::Buffer texels = staging.stage(pixels, vk::DeviceSize(width) * height * 4);
    vk::Extent3D extent(0, 0, 0);
    fontImage.copyFromBuffer(staging.commandBuffer(), 0, extent, texels);
    // Uploaded on the queue that draws: no ownership to hand over.
    fontImage.barrier(staging.commandBuffer(), ImageResourceState::FragmentShaderRead);
    staging.submit(graphicsQueue.queue, vk::SubmitInfo());

    const vk::DescriptorPoolSize poolSize(vk::DescriptorType::eCombinedImageSampler, 1);
    // The pool has room for exactly one set holding one combined image sampler, the font set,
    // which lives as long as the pool.
    descriptorPool = device.createDescriptorPoolUnique({{}, 1, poolSize});
    setDebugName(device, *descriptorPool, "gui_descriptor_pool");
    fontDescriptorSet = device.allocateDescriptorSets({*descriptorPool, *descriptorLayout.layout}).front();
    const vk::DescriptorImageInfo fontInfo(*sampler, fontImage.getView(),
                                           ImageResourceState::FragmentShaderRead.layout);
    device.updateDescriptorSets(
        vk::WriteDescriptorSet(fontDescriptorSet, 0, 0, vk::DescriptorType::eCombinedImageSampler, fontInfo), {});
    // ImTextureID carries the raw VkDescriptorSet handle. bindState binds fontDescriptorSet for
    // every draw and never reads the commands' texture ids.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<VkDescriptorSet>(fontDescriptorSet)));
}

GraphicsPipeline GuiRenderer::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader,
                                            vk::Format colorFormat, vk::Format depthFormat) const {
    const ShaderModule vertex = shaderLoader.load(device, "resources/shaders/gui.vert");
    const ShaderModule fragment = shaderLoader.load(device, "resources/shaders/gui.frag");

    GraphicsPipelineConfig config;
    // One interleaved binding with ImGui's 20-byte stride. The attribute offsets are those pinned
    // by the header's static_asserts, and col's four bytes are read as normalized 0..1 values.
    config.vertexBindings = {{0, sizeof(ImDrawVert), vk::VertexInputRate::eVertex}};
    config.vertexAttributes = {{0, 0, vk::Format::eR32G32Sfloat, offsetof(ImDrawVert, pos)},
                               {1, 0, vk::Format::eR32G32Sfloat, offsetof(ImDrawVert, uv)},
                               {2, 0, vk::Format::eR8G8B8A8Unorm, offsetof(ImDrawVert, col)}};
    config.descriptorSetLayouts = {*descriptorLayout.layout};
    // Only the vertex stage reads the 16-byte block of scale and translate.
    config.pushConstantRanges = {{vk::ShaderStageFlagBits::eVertex, 0, sizeof(GuiPushConstants)}};
    config.colorAttachmentFormats = {colorFormat};
    config.depthAttachmentFormat = depthFormat;
    config.depthTestEnable = false;
    config.depthWriteEnable = false;
    config.depthClampEnable = false;
    // With no culling, triangles of either winding are drawn.
    config.cullMode = vk::CullModeFlagBits::eNone;
    // Colour blends as src * srcAlpha + dst * (1 - srcAlpha), and alpha as src + dst * (1 -
    // srcAlpha).
    config.colorBlendAttachments = {
        {VK_TRUE, vk::BlendFactor::eSrcAlpha, vk::BlendFactor::eOneMinusSrcAlpha, vk::BlendOp::eAdd,
         vk::BlendFactor::eOne, vk::BlendFactor::eOneMinusSrcAlpha, vk::BlendOp::eAdd,
         vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
             vk::ColorComponentFlagBits::eA}};
    GraphicsPipeline built =
        createGraphicsPipeline(device, config,
                               {{vertex.name, vertex.stage, *vertex.module},
                                {fragment.name, fragment.stage, *fragment.module}},
                               {});
    setDebugName(device, *built.pipeline, "gui");
    return built;
}

void GuiRenderer::execute(const PassContext& pass, const ImDrawData& drawData, const Framebuffer& target) {
    const vk::CommandBuffer cmd = pass.cmd;
    // Nothing is uploaded or drawn without vertices, indices and a positive display size. The size
    // check also keeps makeGuiPushConstants and guiScissor from dividing by zero. The rendering is
    // still begun and ended.
    const bool drawable = drawData.TotalVtxCount > 0 && drawData.TotalIdxCount > 0 && drawData.DisplaySize.x > 0.0f &&
                          drawData.DisplaySize.y > 0.0f;

    // vkCmdUpdateBuffer is not allowed while rendering: the geometry goes in first.
    UnmanagedBuffer geometry;
    GuiGeometryLayout layout;
    if (drawable) {
        layout = guiGeometryLayout(static_cast<uint32_t>(drawData.TotalVtxCount),
                                   static_cast<uint32_t>(drawData.TotalIdxCount));
        // Allocated from the pass's per-frame transient allocator. The buffer is filled by
        // updateBuffer, so it needs TransferDst, and it is then read as both vertex and index
        // buffer at different offsets.
        geometry = pass.transientBufferAllocator.allocate(layout.size, vk::BufferUsageFlagBits::eVertexBuffer |
                                                                           vk::BufferUsageFlagBits::eIndexBuffer |
                                                                           vk::BufferUsageFlagBits::eTransferDst);
        // The barrier to TransferWrite comes before the writes and the one to GeometryRead after
        // them, so the draws read finished data.
        geometry.barrier(cmd, BufferResourceState::TransferWrite);
        const std::vector<std::byte> bytes = packGeometry(drawData, layout);
        // Writes go in 64 KiB chunks. Every chunk size stays a multiple of 4, because both 65536
        // and layout.size are. Example: 150000 bytes go as 65536, 65536 and 18928.
        for (vk::DeviceSize offset = 0; offset < layout.size; offset += maxUpdateSize) {
            const vk::DeviceSize size = std::min(maxUpdateSize, layout.size - offset);
            cmd.updateBuffer(geometry.getBuffer(), offset, size, bytes.data() + offset);
        }
        geometry.barrier(cmd, GeometryRead);
    }

    // The attachments are moved into attachment use before the rendering begins, because the draws
    // blend with what the colour attachment already holds.
    target.colorAttachments[0].image().barrier(cmd, ImageResourceState::ColorAttachmentRead,
                                               ImageResourceState::ColorAttachmentReadWrite);
    // A depth attachment is optional; without one, the rendering has no depth/stencil attachment.
    if (target.depthAttachment.isValid()) {
        target.depthAttachment.image().barrier(cmd, ImageResourceState::DepthAttachmentReadWrite,
                                               ImageResourceState::DepthAttachmentWrite);
    }
    RenderingParams params;
    params.enableColor = true;
    params.enableDepthStencil = target.depthAttachment.isValid();
    cmd.beginRendering(target.renderingInfo(params));
    if (drawable) {
        // bindState needs the geometry buffer, so it is called only when there is geometry.
        bindState(cmd, drawData, target, geometry.getBuffer(), layout.indexOffset);
        // These are running offsets of the current list's first vertex and first index in the
        // shared buffer; each command of the list indexes relative to them.
        uint32_t firstVertex = 0;
        uint32_t firstIndex = 0;
        for (int n = 0; n < drawData.CmdListsCount; ++n) {
            const ImDrawList& list = *drawData.CmdLists[n];
            for (const ImDrawCmd& command : list.CmdBuffer) {
                // The reset callback restores what bindState sets, and the loop then moves on.
                if (command.UserCallback == ImDrawCallback_ResetRenderState) {
                    bindState(cmd, drawData, target, geometry.getBuffer(), layout.indexOffset);
                    continue;
                }
                // Any other callback runs on the CPU while recording, and the state it leaves is
                // not restored here.
                if (command.UserCallback != nullptr) {
                    command.UserCallback(&list, &command);
                    continue;
                }
                const auto scissor =
                    guiScissor(command.ClipRect, drawData.DisplayPos, drawData.DisplaySize, target.renderArea.extent);
                // Commands that are clipped away or have no indices are skipped.
                if (!scissor || command.ElemCount == 0) {
                    continue;
                }
                cmd.setScissorWithCount(*scissor);
                // The first index is the list's first index plus the command's IdxOffset, and the
                // vertex offset is added to every 16-bit index. Example: a second list after one
                // of 300 vertices and 600 indices, with IdxOffset 30 and VtxOffset 0, draws from
                // index 630 with base vertex 300.
                cmd.drawIndexed(command.ElemCount, 1, firstIndex + command.IdxOffset,
                                static_cast<int32_t>(firstVertex + command.VtxOffset), 0);
            }
            // The offsets advance past the whole list, skipped commands included, because
            // packGeometry laid the lists back to back.
            firstVertex += static_cast<uint32_t>(list.VtxBuffer.Size);
            firstIndex += static_cast<uint32_t>(list.IdxBuffer.Size);
        }
    }
    cmd.endRendering();
}

void GuiRenderer::bindState(vk::CommandBuffer cmd, const ImDrawData& drawData, const Framebuffer& target,
                            vk::Buffer geometry, vk::DeviceSize indexOffset) {
    // Viewport and scissor are applied through the pipeline's config. The full render area set as
    // scissor here is replaced per draw in execute.
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.pipeline);
    // ImGui's y axis points down, as Vulkan's framebuffer coordinates do: the viewport is not flipped.
    pipeline.config.viewports = {target.viewport(false)};
    pipeline.config.scissors = {target.renderArea};
    pipeline.config.apply(cmd);
    // The font atlas is the only texture the panels use.
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *pipeline.layout, 0, fontDescriptorSet, {});
    const GuiPushConstants push = makeGuiPushConstants(drawData.DisplayPos, drawData.DisplaySize);
    cmd.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eVertex, 0, sizeof(push), &push);
    // Vertices start at offset 0 of the geometry buffer and indices at indexOffset, as 16-bit
    // values that match sizeof(ImDrawIdx).
    cmd.bindVertexBuffers(0, geometry, vk::DeviceSize(0));
    cmd.bindIndexBuffer(geometry, indexOffset, vk::IndexType::eUint16);
}
