// Framebuffers turning attachments and a pass's parameters into the dynamic-rendering begin info,
// with attachments behind fake handles.
#include "backend/Framebuffer.hpp"
#include "support/DispatcherStubs.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using Load = vk::AttachmentLoadOp;
using Store = vk::AttachmentStoreOp;
using Resolve = vk::ResolveModeFlagBits;
using Layout = vk::ImageLayout;

// Supplies only the view handle, which is all that renderingInfo reads through getView.
struct FakeView : ImageViewBase {
    vk::ImageView handle;
    vk::ImageView getView() const override { return handle; }
};

// An attachment whose image and view are fake but valid handles.
struct FakeAttachment {
    // Adding 0x100 keeps the view handle apart from its own image handle and from every other
    // attachment's ids.
    explicit FakeAttachment(uintptr_t id) : image(test::fakeHandle<vk::Image>(id), {}) {
        view.handle = test::fakeHandle<vk::ImageView>(id + 0x100);
    }
    ImageViewPair pair() { return ImageViewPair(image, view); }
    vk::ImageView viewHandle() const { return view.handle; }

    UnmanagedImage image;
    FakeView view;
};

vk::ClearValue colour(float r, float g, float b, float a) {
    return vk::ClearColorValue(std::array<float, 4>{r, g, b, a});
}

// Mirrors what renderingInfo should produce for a present view: layout eAttachmentOptimal, with
// the resolve fields taken from a ResolveAttachment. Its default stands for "not resolved".
vk::RenderingAttachmentInfo expectedInfo(vk::ImageView view, Load load, Store store, const vk::ClearValue& clear,
                                         const ResolveAttachment& resolve = {}) {
    return vk::RenderingAttachmentInfo(view, Layout::eAttachmentOptimal, resolve.mode, resolve.view, resolve.layout,
                                       load, store, clear);
}

// Attachment infos hold a union and have no equality of their own: compared field by field.
void expectSameInfo(const vk::RenderingAttachmentInfo& actual, const vk::RenderingAttachmentInfo& expected,
                    bool depthStencil = false) {
    EXPECT_EQ(actual.sType, vk::StructureType::eRenderingAttachmentInfo);
    EXPECT_EQ(actual.pNext, nullptr);
    EXPECT_EQ(actual.imageView, expected.imageView);
    EXPECT_EQ(actual.imageLayout, expected.imageLayout);
    EXPECT_EQ(actual.resolveMode, expected.resolveMode);
    EXPECT_EQ(actual.resolveImageView, expected.resolveImageView);
    EXPECT_EQ(actual.resolveImageLayout, expected.resolveImageLayout);
    EXPECT_EQ(actual.loadOp, expected.loadOp);
    EXPECT_EQ(actual.storeOp, expected.storeOp);
    // The clear value is a union, so the right member is compared. Colours are compared through
    // their uint32 bits, which means 0.0f and -0.0f would count as different.
    if (depthStencil) {
        EXPECT_EQ(actual.clearValue.depthStencil, expected.clearValue.depthStencil);
    } else {
        EXPECT_EQ(actual.clearValue.color.uint32, expected.clearValue.color.uint32);
    }
}

class FramebufferTest : public ::testing::Test {
protected:
    // Each attachment gets a distinct id, so every view handle in a check identifies its
    // attachment.
    FakeAttachment colour0{0x10}, colour1{0x11}, colour2{0x12}, depth{0x20}, stencil{0x30};
    Framebuffer framebuffer{vk::Rect2D({0, 0}, {640, 360})};
};

// Each parameter list has one entry and there are two slots. Slot 0 takes the entries, and slot 1,
// past the end of the lists, gets load, store, a zero clear and no resolve.
TEST_F(FramebufferTest, SlotsWithoutParameterEntriesAreLoadedStoredClearedToZeroAndNotResolved) {
    framebuffer.colorAttachments = {colour0.pair(), colour1.pair()};
    RenderingParams params;
    params.flags = vk::RenderingFlagBits::eContentsSecondaryCommandBuffers;
    params.layerCount = 1;
    params.viewMask = 0;
    params.enableColor = true;
    params.colorLoadOps = {Load::eClear};
    params.colorStoreOps = {Store::eDontCare};
    const ResolveAttachment resolve{Resolve::eAverage, test::fakeHandle<vk::ImageView>(0x99), Layout::eGeneral};
    params.colorResolves = {resolve};
    params.colorClearValues = {colour(1.0f, 0.5f, 0.25f, 1.0f)};

    const auto info = framebuffer.renderingInfo(params);
    EXPECT_EQ(info.flags, params.flags);
    EXPECT_EQ(info.renderArea, framebuffer.renderArea);
    EXPECT_EQ(info.layerCount, 1u);
    EXPECT_EQ(info.viewMask, 0u);
    ASSERT_EQ(info.colorAttachmentCount, 2u);
    // The returned info points into the framebuffer's own colorAttachmentInfos, so it stays valid
    // only while the framebuffer does.
    ASSERT_EQ(info.pColorAttachments, framebuffer.colorAttachmentInfos.data());
    expectSameInfo(info.pColorAttachments[0], expectedInfo(colour0.viewHandle(), Load::eClear, Store::eDontCare,
                                                           colour(1.0f, 0.5f, 0.25f, 1.0f), resolve));
    expectSameInfo(info.pColorAttachments[1],
                   expectedInfo(colour1.viewHandle(), Load::eLoad, Store::eStore, colour(0, 0, 0, 0)));
    EXPECT_EQ(info.pDepthAttachment, nullptr);
    EXPECT_EQ(info.pStencilAttachment, nullptr);
}

// An empty slot still counts toward colorAttachmentCount, but its info equals a
// default-constructed one (null view, undefined layout), even though a load op and clear value
// were given for it. Slot 0 gets eStore because colorStoreOps is empty.
TEST_F(FramebufferTest, AnEmptySlotTakesNoPartWithANullView) {
    framebuffer.colorAttachments = {colour0.pair(), ImageViewPair(), colour2.pair()};
    RenderingParams params;
    params.enableColor = true;
    params.colorLoadOps = {Load::eClear, Load::eClear, Load::eDontCare};
    params.colorClearValues = {colour(1, 1, 1, 1), colour(1, 1, 1, 1), colour(1, 1, 1, 1)};

    const auto info = framebuffer.renderingInfo(params);
    ASSERT_EQ(info.colorAttachmentCount, 3u);
    expectSameInfo(info.pColorAttachments[0],
                   expectedInfo(colour0.viewHandle(), Load::eClear, Store::eStore, colour(1, 1, 1, 1)));
    const vk::RenderingAttachmentInfo unused;
    expectSameInfo(info.pColorAttachments[1], unused);
    EXPECT_EQ(info.pColorAttachments[1].imageLayout, Layout::eUndefined);
    expectSameInfo(info.pColorAttachments[2],
                   expectedInfo(colour2.viewHandle(), Load::eDontCare, Store::eStore, colour(1, 1, 1, 1)));
}

// Colour attachments count only when enableColor is on. With colour on and no attachments, the
// count is 0 but the pointer is still set. The depth pointer needs both the switch and an
// attachment. No case has a stencil attachment, so the stencil pointer is always null.
TEST_F(FramebufferTest, ColourAndDepthTakePartOnlyWhenSwitchedOnAndPresent) {
    struct Case {
        const char* name;
        bool colourAttachments, depthAttachment, enableColor, enableDepthStencil;
        uint32_t colourCount;
        bool colourPointer, depthPointer;
    };
    const Case cases[] = {
        {"colour on without colour attachments", false, true, true, true, 0, true, true},
        {"colour off", true, true, false, true, 0, false, true},
        {"depth/stencil off drops the depth attachment", true, true, true, false, 1, true, false},
        {"depth/stencil on without a depth attachment", true, false, true, true, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Framebuffer target(vk::Extent2D(64, 64));
        if (c.colourAttachments) {
            target.colorAttachments = {colour0.pair()};
        }
        if (c.depthAttachment) {
            target.depthAttachment = depth.pair();
        }
        RenderingParams params;
        params.enableColor = c.enableColor;
        params.enableDepthStencil = c.enableDepthStencil;
        const auto info = target.renderingInfo(params);
        EXPECT_EQ(info.colorAttachmentCount, c.colourCount);
        EXPECT_EQ(info.pColorAttachments != nullptr, c.colourPointer);
        EXPECT_EQ(info.pDepthAttachment != nullptr, c.depthPointer);
        EXPECT_EQ(info.pStencilAttachment, nullptr);
    }
}

// enableColor false drops colour even though colour ops were given. Depth and stencil point at the
// framebuffer's own infos and share one clear value, built from 0.25 and 7. Only the depth
// attachment gets the resolve.
TEST_F(FramebufferTest, DepthOnlyFramebufferTakesTheDepthAndStencilOperations) {
    Framebuffer shadowMap(vk::Extent2D(1024, 1024));
    shadowMap.depthAttachment = depth.pair();
    shadowMap.stencilAttachment = stencil.pair();
    RenderingParams params;
    params.enableColor = false;
    params.enableDepthStencil = true;
    params.colorLoadOps = {Load::eDontCare};
    params.colorStoreOps = {Store::eDontCare};
    params.depthLoadOp = Load::eClear;
    params.depthStoreOp = Store::eStore;
    params.stencilLoadOp = Load::eDontCare;
    params.stencilStoreOp = Store::eNone;
    params.depthClearValue = 0.25f;
    params.stencilClearValue = 7;
    params.depthResolve = {Resolve::eSampleZero, test::fakeHandle<vk::ImageView>(0x98), Layout::eAttachmentOptimal};

    const auto info = shadowMap.renderingInfo(params);
    EXPECT_EQ(info.renderArea, vk::Rect2D({0, 0}, {1024, 1024}));
    EXPECT_EQ(info.colorAttachmentCount, 0u);
    EXPECT_EQ(info.pColorAttachments, nullptr);
    ASSERT_EQ(info.pDepthAttachment, &shadowMap.depthAttachmentInfo);
    ASSERT_EQ(info.pStencilAttachment, &shadowMap.stencilAttachmentInfo);
    const vk::ClearValue clear(vk::ClearDepthStencilValue(0.25f, 7));
    expectSameInfo(*info.pDepthAttachment,
                   expectedInfo(depth.viewHandle(), Load::eClear, Store::eStore, clear, params.depthResolve), true);
    expectSameInfo(*info.pStencilAttachment,
                   expectedInfo(stencil.viewHandle(), Load::eDontCare, Store::eNone, clear), true);
}

// The viewport always starts at (0, 0), even for an area offset to (32, 16). Flipping moves y to
// the height and negates it: 900 gives y 900 and height -900. The depth range is always 0 to 1.
TEST_F(FramebufferTest, ViewportCoversTheRenderAreaFromTheOriginAndMayFlipY) {
    struct Case {
        vk::Rect2D area;
        bool flipY;
        vk::Viewport viewport;
    };
    for (const auto& [area, flipY, viewport] :
         {Case{{{0, 0}, {1600, 900}}, true, {0, 900, 1600, -900, 0, 1}},
          Case{{{0, 0}, {1600, 900}}, false, {0, 0, 1600, 900, 0, 1}},
          Case{{{32, 16}, {100, 50}}, true, {0, 50, 100, -50, 0, 1}},
          Case{{{32, 16}, {100, 50}}, false, {0, 0, 100, 50, 0, 1}}}) {
        SCOPED_TRACE(fmt::format("{}x{} at ({}, {}), flip {}", area.extent.width, area.extent.height, area.offset.x,
                                 area.offset.y, flipY));
        EXPECT_EQ(Framebuffer(area).viewport(flipY), viewport);
    }
}

// The colour list holds 32 entries, and the 33rd push_back throws std::out_of_range. renderingInfo
// reports all 32.
TEST_F(FramebufferTest, AttachmentListsHoldAtMostThirtyTwoEntries) {
    const auto pair = colour0.pair();
    framebuffer.colorAttachments.clear();
    for (int i = 0; i < 32; ++i) {
        framebuffer.colorAttachments.push_back(pair);
    }
    EXPECT_THROW(framebuffer.colorAttachments.push_back(pair), std::out_of_range);
    RenderingParams params;
    params.enableColor = true;
    EXPECT_EQ(framebuffer.renderingInfo(params).colorAttachmentCount, 32u);
}

} // namespace
