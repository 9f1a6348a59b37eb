// Graphics pipelines drawing on lavapipe under validation, the way the passes use them: a depth-only
// pre-pass, then a colour pass that tests against its depth, with viewport and scissor applied at
// draw time. The colour target is read back.
#include "backend/Buffer.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "support/GpuTestContext.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Edge of the square colour and depth targets in pixels; the readback buffer holds size * size
// words, 4096 bytes for 32.
constexpr uint32_t size = 32;

using Vertex = std::array<float, 3>;
using Colour = std::array<float, 4>;

// Three triangles; the first two face the viewer (counter-clockwise on screen, y down).
const std::array<Vertex, 9> vertices{{
    // near: the top-left half of the target
    {-1, -1, 0.75f}, {-1, 1, 0.75f}, {1, -1, 0.75f},
    // far: the whole target
    {-1, -1, 0.25f}, {-1, 3, 0.25f}, {3, -1, 0.25f},
    // nearest of all, but clockwise: culled
    {-1, -1, 1.0f}, {3, -1, 1.0f}, {-1, 3, 1.0f},
}};

// Bytes R, G, B, A in memory load as one word with R in the low byte and A in the high byte, so
// red sets the low byte and green the second one.
constexpr uint32_t red = 0xFF0000FF; // RGBA8 texels read as little-endian words
constexpr uint32_t green = 0xFF00FF00;

class GraphicsPipelineGpuTest : public test::GpuTest {
protected:
    // Both attachments share the size, GPU-only memory and the rest of ImageDesc's defaults; only
    // format, aspect and usage differ between them.
    ImageDesc attachmentDesc(vk::Format format, vk::ImageAspectFlags aspect, vk::ImageUsageFlags usage) const {
        ImageDesc desc;
        desc.format = format;
        desc.aspect = aspect;
        desc.width = size;
        desc.height = size;
        desc.usage = usage;
        desc.memoryUsage = vma::MemoryUsage::eGpuOnly;
        return desc;
    }
};

TEST_F(GraphicsPipelineGpuTest, DepthPrePassThenColourPassDrawTheVisibleTriangles) {
    // The shader sources go into a scratch directory and loader.baseDirectory points at it, so
    // load finds them by file name.
    test::TemporaryDirectory dir;
    dir.write("position.vert", R"(#version 460
layout(location = 0) in vec3 position;
invariant gl_Position; // the colour pass tests for equal depth against the pre-pass
void main() { gl_Position = vec4(position, 1.0); }
)");
    dir.write("flat.frag", R"(#version 460
layout(push_constant) uniform Push { vec4 colour; } push;
layout(location = 0) out vec4 outColour;
void main() { outColour = push.colour; }
)");
    const vk::Device device = gpu.device();
    ShaderLoader loader;
    loader.baseDirectory = dir.path();
    const ShaderModule vertexShader = loader.load(device, "position.vert");
    const ShaderModule fragmentShader = loader.load(device, "flat.frag");
    // ShaderStage holds the bare module handle, so vertexShader and fragmentShader have to stay
    // alive while the pipelines below are created.
    const ShaderStage vertexStage{vertexShader.name, vertexShader.stage, *vertexShader.module};
    const ShaderStage fragmentStage{fragmentShader.name, fragmentShader.stage, *fragmentShader.module};

    ImageWithView colour(device, gpu.allocator(),
                         attachmentDesc(vk::Format::eR8G8B8A8Unorm, vk::ImageAspectFlagBits::eColor,
                                        vk::ImageUsageFlagBits::eColorAttachment));
    ImageWithView depth(device, gpu.allocator(),
                        attachmentDesc(vk::Format::eD32Sfloat, vk::ImageAspectFlagBits::eDepth,
                                       vk::ImageUsageFlagBits::eDepthStencilAttachment));
    // One render area of size by size, shared by both passes: colour as the only colour
    // attachment, depth as the depth attachment.
    Framebuffer framebuffer(vk::Extent2D{size, size});
    framebuffer.colorAttachments = {ImageViewPair(colour, colour)};
    framebuffer.depthAttachment = ImageViewPair(depth, depth);

    GraphicsPipelineConfig shared;
    // One binding of 12-byte vertices advanced per vertex, and location 0 reading all three floats
    // from offset 0 of it.
    shared.vertexBindings = {{0, sizeof(Vertex), vk::VertexInputRate::eVertex}};
    shared.vertexAttributes = {{0, 0, vk::Format::eR32G32B32Sfloat, 0}};
    shared.depthAttachmentFormat = depth.properties.format;

    GraphicsPipelineConfig depthOnly = shared;
    // The default config carries one blend attachment; the pre-pass has no colour formats, so it
    // must carry no blend attachments either.
    depthOnly.colorBlendAttachments.clear();
    GraphicsPipeline prePass = createGraphicsPipeline(device, depthOnly, {vertexStage}, {});

    GraphicsPipelineConfig colourConfig = shared;
    // 16 bytes for the fragment stage, matching the vec4 colour that flat.frag reads.
    colourConfig.pushConstantRanges = {{vk::ShaderStageFlagBits::eFragment, 0, sizeof(Colour)}};
    colourConfig.colorAttachmentFormats = {colour.properties.format};
    colourConfig.depthCompareOp = vk::CompareOp::eGreaterOrEqual; // the pre-pass wrote the visible depths
    // The colour pass only tests against the pre-pass depths, so drawing the far triangle cannot
    // change them partway through the pass.
    colourConfig.depthWriteEnable = false;
    GraphicsPipeline colourPass = createGraphicsPipeline(device, colourConfig, {vertexStage, fragmentStage}, {});

    Buffer vertexBuffer(gpu.allocator(),
                        {sizeof(vertices),
                         vk::BufferUsageFlagBits::eVertexBuffer | vk::BufferUsageFlagBits::eTransferDst,
                         {},
                         vma::MemoryUsage::eAuto,
                         {},
                         {}, {}});
    gpu.upload(vertexBuffer.getBuffer(), vertices.data(), sizeof(vertices));
    Buffer pixels(gpu.allocator(), {size * size * sizeof(uint32_t),
                                    vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc,
                                    {},
                                    vma::MemoryUsage::eAuto,
                                    {},
                                    {}, {}});

    // Viewport and scissor are dynamic with count in these pipelines, so each draw writes the
    // framebuffer's area into the stored config and apply records it before the pipeline is bound.
    const auto draw = [&](vk::CommandBuffer cmd, GraphicsPipeline& pipeline) {
        pipeline.config.viewports = {framebuffer.viewport(false)};
        pipeline.config.scissors = {framebuffer.renderArea};
        pipeline.config.apply(cmd);
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.pipeline);
        cmd.bindVertexBuffers(0, vertexBuffer.getBuffer(), vk::DeviceSize{0});
    };
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        RenderingParams depthParams;
        depthParams.enableDepthStencil = true;
        depthParams.depthLoadOp = vk::AttachmentLoadOp::eClear; // reverse depth: 0 is farthest
        // Each pass is preceded by barriers on the images it uses; the test context turns any
        // synchronization hazard between the passes into a test failure.
        depth.barrier(cmd, ImageResourceState::DepthAttachmentReadWrite, ImageResourceState::DepthAttachmentWrite);
        cmd.beginRendering(framebuffer.renderingInfo(depthParams));
        draw(cmd, prePass);
        cmd.draw(3, 1, 0, 0); // only the near triangle: where it is not, the far one is visible
        cmd.endRendering();

        RenderingParams colourParams;
        colourParams.enableColor = true;
        colourParams.enableDepthStencil = true;
        colourParams.colorLoadOps = {vk::AttachmentLoadOp::eClear};
        colourParams.colorClearValues = {vk::ClearColorValue(std::array<float, 4>{0, 0, 0, 0})};
        colour.barrier(cmd, ImageResourceState::ColorAttachmentRead, ImageResourceState::ColorAttachmentReadWrite);
        depth.barrier(cmd, ImageResourceState::DepthAttachmentReadWrite, ImageResourceState::DepthAttachmentWrite);
        cmd.beginRendering(framebuffer.renderingInfo(colourParams));
        draw(cmd, colourPass);
        const std::array<Colour, 3> colours{{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}};
        // Triangle i uses vertices 3i to 3i+2 and colour i: red passes GreaterOrEqual where the
        // pre-pass wrote 0.75, green passes only over the cleared depth, and the clockwise blue
        // one is culled.
        for (uint32_t triangle = 0; triangle < 3; ++triangle) {
            cmd.pushConstants(*colourPass.layout, vk::ShaderStageFlagBits::eFragment, 0, sizeof(Colour),
                              colours[triangle].data());
            cmd.draw(3, 1, triangle * 3, 0);
        }
        cmd.endRendering();

        // The copy reads the colour image, so it moves from attachment use to the transfer-source
        // layout named in the copy.
        colour.barrier(cmd, ImageResourceState::TransferSrc);
        // Row length and image height of 0 pack the rows tightly, so texel (x, y) lands at word y
        // * size + x.
        const vk::BufferImageCopy region(0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                                         {size, size, 1});
        cmd.copyImageToBuffer(colour.getImage(), vk::ImageLayout::eTransferSrcOptimal, pixels.getBuffer(), region);
    });

    // TransferDst on the pixel buffer is what copyImageToBuffer needs in order to write into it.
    const auto texels = gpu.readbackValues<uint32_t>(pixels.getBuffer(), size * size);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            // Pixel centres on the near triangle's edge go either way.
            if (x + y != size - 1) {
                // ASSERT stops at the first wrong pixel. For size 32, pixel (0, 0) has its centre
                // at NDC (-0.97, -0.97), inside the near triangle, so it must be red; centres
                // where x + y = 31 fall exactly on its edge.
                ASSERT_EQ(texels[y * size + x], x + y < size - 1 ? red : green) << "at " << x << ", " << y;
            }
        }
    }
}

} // namespace
