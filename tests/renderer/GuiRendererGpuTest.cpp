// The GUI renderer on lavapipe: hand-built ImGui draw lists drawn over a cleared swapchain-like
// target and read back, and the same lists drawn into a target smaller than they are.
#include "renderer/GuiRenderer.hpp"
#include "support/GpuTestContext.hpp"
#include "support/HeadlessGui.hpp"
#include "support/ImageTransfer.hpp"
#include "support/PassAllocators.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Draws hand-built ImGui draw lists with GuiRenderer on a real device and checks the colour bytes
// read back. The fixture builds the renderer's pipeline for a BGRA colour format and a D32 depth
// format, then runs one headless GUI frame. newList hands out lists that already clip to the 64 x
// 48 target and use the font texture; drawData wraps them in an ImDrawData; render clears a
// Target's colour image to grey and records the GUI pass after the clear. Each Target owns its own
// colour and depth images, so a test can draw into several sizes.
constexpr uint32_t width = 64;
constexpr uint32_t height = 48;
constexpr vk::Format colorFormat = vk::Format::eB8G8R8A8Unorm;
constexpr float background = 0.2f; // grey, 51 of 255

// A colour and depth attachment pair like the swapchain's framebuffer.
struct Target {
    Target(const test::GpuTestContext& gpu, uint32_t w, uint32_t h) {
        ImageDesc color;
        color.format = colorFormat;
        color.aspect = vk::ImageAspectFlagBits::eColor;
        color.width = w;
        color.height = h;
        color.usage = vk::ImageUsageFlagBits::eColorAttachment;
        colorImage = ImageWithView(gpu.device(), gpu.allocator(), color);
        // The depth description starts as a copy of the colour one, so both attachments always
        // share the extent; only format, aspect and usage are replaced.
        ImageDesc depth = color;
        depth.format = vk::Format::eD32Sfloat;
        depth.aspect = vk::ImageAspectFlagBits::eDepth;
        depth.usage = vk::ImageUsageFlagBits::eDepthStencilAttachment;
        depthImage = ImageWithView(gpu.device(), gpu.allocator(), depth);
        framebuffer = Framebuffer(vk::Extent2D(w, h));
        framebuffer.colorAttachments.push_back(ImageViewPair(colorImage, colorImage));
        framebuffer.depthAttachment = ImageViewPair(depthImage, depthImage);
    }

    void clear(vk::CommandBuffer cmd) {
        // The barrier moves the image into the transfer-destination layout that the clear names;
        // recording the clear without it would use the image in a layout it is not in.
        colorImage.barrier(cmd, ImageResourceState::TransferDst);
        cmd.clearColorImage(colorImage.getImage(), vk::ImageLayout::eTransferDstOptimal,
                            vk::ClearColorValue(std::array{background, background, background, 1.0f}),
                            colorImage.properties.fullRange());
    }

    ImageWithView colorImage;
    ImageWithView depthImage;
    Framebuffer framebuffer;
};

class GuiRendererGpuTest : public test::GpuTest {
protected:
    // The renderer is built from gui.io(), which works because gui is declared before renderer and
    // members are initialised in declaration order; swapping those two declarations would hand it
    // an unbuilt GUI.
    GuiRendererGpuTest() : renderer(gpu.device(), gpu.allocator(), gpu.queue(), gui.io()) {
        ShaderLoader loader;
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        // The formats must match those of every Target, or the pipeline would not fit the
        // framebuffer it draws into.
        renderer.pipeline = renderer.buildPipeline(gpu.device(), loader, colorFormat, vk::Format::eD32Sfloat);
        // Sets the shared data's white texel, which solid shapes sample.
        gui.frame(ImVec2(-1.0f, -1.0f), false, [] {});
    }

    std::unique_ptr<ImDrawList> newList() {
        auto list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        // The list is reset before anything is pushed, so its command and vertex buffers start
        // empty; the clip rectangle then covers the whole 64 x 48 target.
        list->_ResetForNewFrame();
        list->PushClipRect(ImVec2(0, 0), ImVec2(width, height));
        list->PushTextureID(gui.io().Fonts->TexID);
        return list;
    }

    ImDrawData drawData(const std::vector<ImDrawList*>& lists, ImVec2 displaySize) {
        ImDrawData data;
        data.Valid = true;
        // CmdLists points into the caller's vector, so that vector must outlive the returned data;
        // the const_cast only satisfies ImDrawData's non-const pointer type.
        data.CmdLists = const_cast<ImDrawList**>(lists.data());
        data.CmdListsCount = static_cast<int>(lists.size());
        for (const ImDrawList* list : lists) {
            data.TotalVtxCount += list->VtxBuffer.Size;
            data.TotalIdxCount += list->IdxBuffer.Size;
        }
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = displaySize;
        // A display origin of 0 and a scale of 1 make ImGui's coordinates equal framebuffer
        // pixels, which the probe coordinates rely on.
        data.FramebufferScale = ImVec2(1, 1);
        return data;
    }

    void render(Target& target, const ImDrawData& data) {
        // 4 << 20 is 4 MiB for the pass's allocations, room for the list of more than sixteen
        // thousand quads.
        const test::PassAllocators frame(gpu, 4 << 20);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            target.clear(cmd);
            renderer.execute(frame.into(cmd), data, target.framebuffer);
        });
    }

    test::HeadlessGui gui{ImVec2(width, height)};
    GuiRenderer renderer;
};

TEST_F(GuiRendererGpuTest, QuadsAreDrawnInTheirColoursAndOnlyInsideTheirClipRectangles) {
    // One list: an opaque red quad, a half transparent blue one and a triangle (an odd index count).
    auto shapes = newList();
    // A rectangle from 8 to 24 fills pixels 8 to 23, so the probes expect red at 8 and 23 and grey
    // at 24 and 7.
    shapes->AddRectFilled(ImVec2(8, 8), ImVec2(24, 24), IM_COL32(255, 0, 0, 255));
    shapes->AddRectFilled(ImVec2(30, 4), ImVec2(40, 14), IM_COL32(0, 0, 255, 128));
    shapes->AddTriangleFilled(ImVec2(44, 4), ImVec2(60, 4), ImVec2(60, 20), IM_COL32(255, 255, 0, 255));
    // Another: a green quad cut by its clip rectangle, and a white one whose clip rectangle reaches
    // far past the framebuffer.
    auto clipped = newList();
    // ImGui cuts the 10..50 by 26..46 quad to its clip rectangle, which leaves pixels 20 to 39
    // across and 30 to 39 down green.
    clipped->PushClipRect(ImVec2(20, 30), ImVec2(40, 40));
    clipped->AddRectFilled(ImVec2(10, 26), ImVec2(50, 46), IM_COL32(0, 255, 0, 255));
    clipped->PopClipRect();
    // Only 52..63 across and 36..47 down of this quad lie in the 64 x 48 target; the scissor must
    // be clamped to it, not rejected.
    clipped->PushClipRect(ImVec2(-100, -100), ImVec2(1000, 1000));
    clipped->AddRectFilled(ImVec2(52, 36), ImVec2(80, 60), IM_COL32(255, 255, 255, 255));
    clipped->PopClipRect();
    // A list too long for 16-bit indices: ImGui starts its last quad at a vertex offset.
    auto many = newList();
    many->Flags |= ImDrawListFlags_AllowVtxOffset;
    // 16400 quads of four vertices are 65600 vertices, more than 16-bit indices reach, so ImGui
    // opens a new command with a vertex offset; alpha 1 of 255 keeps pixel (0, 47) within one of
    // grey.
    for (int i = 0; i < 16400; ++i) {
        many->AddRectFilled(ImVec2(0, 47), ImVec2(1, 48), IM_COL32(0, 0, 0, 1));
    }
    many->AddRectFilled(ImVec2(2, 40), ImVec2(6, 44), IM_COL32(255, 0, 255, 255));
    ASSERT_GT(many->CmdBuffer.back().VtxOffset, 0u);

    const std::vector<ImDrawList*> lists{shapes.get(), clipped.get(), many.get()};
    Target target(gpu, width, height);
    render(target, drawData(lists, ImVec2(width, height)));
    const auto texels = test::readImage(gpu, target.colorImage, 0, 4);

    // B, G, R, A of a pixel.
    const auto pixel = [&](int x, int y) {
        // Texels are read row by row, four bytes each, with rows exactly width texels long.
        const std::byte* texel = texels.data() + (std::size_t(y) * width + x) * 4;
        return std::array<int, 4>{int(texel[0]), int(texel[1]), int(texel[2]), int(texel[3])};
    };
    const auto near = [](std::array<int, 4> actual, std::array<int, 4> expected) {
        for (int c = 0; c < 4; ++c) {
            // One step of tolerance per channel absorbs rounding in blending and conversion.
            if (std::abs(actual[c] - expected[c]) > 1) {
                return false;
            }
        }
        return true;
    };
    const std::array<int, 4> grey{51, 51, 51, 255};
    const std::array<int, 4> red{0, 0, 255, 255};
    const std::array<int, 4> green{0, 255, 0, 255};
    const std::array<int, 4> white{255, 255, 255, 255};
    // Blended by its alpha over the background: 128/255 of blue.
    const std::array<int, 4> blueOverGrey{153, 25, 25, 255};
    struct Probe {
        int x, y;
        std::array<int, 4> expected;
        std::string what;
    };
    const Probe probes[] = {
        {8, 8, red, "red quad, first pixel"},
        {23, 23, red, "red quad, last pixel"},
        {24, 16, grey, "right of the red quad"},
        {16, 7, grey, "above the red quad"},
        {35, 9, blueOverGrey, "half transparent quad"},
        {58, 6, {0, 255, 255, 255}, "triangle"},
        {46, 18, grey, "beside the triangle"},
        {20, 30, green, "clipped quad, first pixel inside the clip rectangle"},
        {39, 39, green, "clipped quad, last pixel inside"},
        {15, 35, grey, "clipped quad left of its clip rectangle"},
        {45, 35, grey, "clipped quad right of it"},
        {30, 28, grey, "clipped quad above it"},
        {30, 42, grey, "clipped quad below it"},
        {63, 47, white, "quad past the framebuffer, its corner pixel"},
        {52, 36, white, "quad past the framebuffer, its first pixel"},
        {4, 42, {255, 0, 255, 255}, "the quad after the vertex offset"},
    };
    // EXPECT rather than ASSERT, so every failing probe is reported with its bytes.
    for (const auto& p : probes) {
        const auto actual = pixel(p.x, p.y);
        EXPECT_TRUE(near(actual, p.expected)) << p.what << " at " << p.x << ", " << p.y << ": " << actual[0] << " "
                                              << actual[1] << " " << actual[2] << " " << actual[3];
    }
}

// Panels larger than the window, down to a window of one pixel: the scissors stay inside it (the
// validation layer would report one outside), and nothing but the draws is touched.
TEST_F(GuiRendererGpuTest, PanelsLargerThanTheWindowDrawInsideIt) {
    auto panel = newList();
    panel->PushClipRect(ImVec2(0, 0), ImVec2(300, 550));
    panel->AddRectFilled(ImVec2(0, 0), ImVec2(300, 550), IM_COL32(255, 0, 0, 255));
    // Without intersecting the enclosing rectangle, this clip rectangle lies wholly beyond both
    // targets, so the green quad must be dropped rather than drawn with an out-of-range scissor.
    panel->PushClipRect(ImVec2(280, 500), ImVec2(300, 550));
    panel->AddRectFilled(ImVec2(0, 0), ImVec2(300, 550), IM_COL32(0, 255, 0, 255));
    const std::vector<ImDrawList*> lists{panel.get()};
    for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{7u, 5u}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        Target target(gpu, w, h);
        // The display size equals the target size, so the 300 x 550 red panel's scissor is clamped
        // to the whole target.
        render(target, drawData(lists, ImVec2(float(w), float(h))));
        const auto texels = test::readImage(gpu, target.colorImage, 0, 4);
        for (uint32_t i = 0; i < w * h; ++i) {
            // In BGRA, byte 2 is red and byte 1 green.
            EXPECT_EQ(int(texels[4 * i + 2]), 255) << "red everywhere, the clipped green nowhere";
            EXPECT_EQ(int(texels[4 * i + 1]), 0);
        }
    }
}

TEST_F(GuiRendererGpuTest, NothingToDrawLeavesTheTargetAsItWas) {
    const std::vector<ImDrawList*> none;
    Target target(gpu, width, height);
    render(target, drawData(none, ImVec2(width, height)));
    const auto texels = test::readImage(gpu, target.colorImage, 0, 4);
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        // Only the blue byte is checked; 51 means the clear survived the empty pass.
        ASSERT_EQ(int(texels[i]), 51);
    }
}

} // namespace
