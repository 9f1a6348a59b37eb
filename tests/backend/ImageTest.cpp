// Images on the CPU: creation arithmetic, and the commands the tracked-state helpers record on a fake
// command buffer through stub Vulkan functions.
#include "backend/Image.hpp"
#include "backend/ResourceState.hpp"
#include "support/DispatcherStubs.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// gtest uses this overload when a failed expectation prints an ImageResourceState, naming stage,
// access and layout instead of dumping bytes.
void PrintTo(const ImageResourceState& state, std::ostream* out) {
    *out << "{" << vk::to_string(state.stage) << ", " << vk::to_string(state.access) << ", "
         << vk::to_string(state.layout) << "}";
}

namespace {

using State = ImageResourceState;
using Layout = vk::ImageLayout;

TEST(ImageTest, FullMipChainCountsLevelsDownToOnePixelOfTheLargerSide) {
    struct Case {
        uint32_t width, height, levels;
    };
    // The count is one plus the floor of log2 of the larger side: 1600x900 gives 10 + 1 = 11,
    // 1x300 gives 8 + 1 = 9, and 7x5 gives 2 + 1 = 3.
    for (const auto& [width, height, levels] : {Case{1, 1, 1}, Case{1024, 512, 11}, Case{1600, 900, 11},
                                                Case{2048, 2048, 12}, Case{7, 5, 3}, Case{1, 300, 9}}) {
        SCOPED_TRACE(fmt::format("{} x {}", width, height));
        EXPECT_EQ(fullMipLevelCount(width, height), levels);
        ImageProperties properties;
        properties.width = width;
        properties.height = height;
        properties.mipLevels = fullMipChain;
        // resolveMipLevels replaces the fullMipChain request with the same count fullMipLevelCount
        // computes.
        EXPECT_EQ(resolveMipLevels(properties), levels);
    }
    // An explicit level count passes through unchanged, though 1024 wide would allow 11.
    ImageProperties explicitLevels;
    explicitLevels.width = 1024;
    explicitLevels.mipLevels = 4;
    EXPECT_EQ(resolveMipLevels(explicitLevels), 4u);
}

TEST(ImageTest, ConcurrentSharingNeedsTwoDistinctFamilies) {
    using Families = static_vector<uint32_t, 4>;
    struct Case {
        Families listed, shared;
    };
    // Duplicates are dropped keeping first-seen order, and fewer than two distinct families give
    // an empty list: {1, 0, 1} becomes {1, 0}, while {0, 0} and {2, 2, 2, 2} become empty.
    const Case cases[] = {{{}, {}},         {{0}, {}},           {{0, 0}, {}},
                          {{2, 2, 2, 2}, {}}, {{0, 1}, {0, 1}}, {{1, 0, 1}, {1, 0}},
                          {{3, 1, 2, 0}, {3, 1, 2, 0}}};
    for (const auto& [listed, shared] : cases) {
        SCOPED_TRACE(fmt::format("{}", listed));
        EXPECT_EQ(sharingQueueFamilies(listed), shared);
    }
}

TEST(ImageTest, ViewDescriptionOfACubeImageIsTwoDimensionalOverAllLayers) {
    ImageProperties cube;
    cube.format = vk::Format::eE5B9G9R9UfloatPack32;
    cube.aspect = vk::ImageAspectFlagBits::eColor;
    cube.width = 256;
    cube.height = 256;
    cube.mipLevels = 9;
    cube.arrayLayers = 6;
    // Six layers still get a 2D view type, not a cube; the range spans all 9 levels and all 6
    // layers, and depth is 1.
    const auto desc = makeImageViewDesc(cube);
    EXPECT_EQ(desc.format, cube.format);
    EXPECT_EQ(desc.viewType, vk::ImageViewType::e2D);
    EXPECT_EQ(std::tie(desc.width, desc.height, desc.depth), std::make_tuple(256u, 256u, 1u));
    EXPECT_EQ(desc.range, vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, 0, 9, 0, 6));

    ImageProperties volume;
    volume.type = vk::ImageType::e3D;
    EXPECT_EQ(makeImageViewDesc(volume).viewType, vk::ImageViewType::e3D);
}

// ------------------------------------------------------------------------------------------------
// Recorded commands

struct BarrierRecord {
    // The command buffer each barrier went into, which tells release from acquire when an
    // ownership transfer uses two buffers.
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    State src, dst; // the layouts are the barrier's old and new layouts
    // Families default to VK_QUEUE_FAMILY_IGNORED, the value a barrier carries when ownership does
    // not change.
    uint32_t srcFamily = VK_QUEUE_FAMILY_IGNORED;
    uint32_t dstFamily = VK_QUEUE_FAMILY_IGNORED;
    vk::ImageSubresourceRange range;

    // Defaulted equality compares every field, so one EXPECT_EQ checks a whole barrier.
    bool operator==(const BarrierRecord&) const = default;
};

// Prints a record on failure with both states, both families, and level and layer ranges as
// base+count.
void PrintTo(const BarrierRecord& barrier, std::ostream* out) {
    *out << "barrier on " << barrier.cmd << " ";
    PrintTo(barrier.src, out);
    *out << " -> ";
    PrintTo(barrier.dst, out);
    *out << " families " << barrier.srcFamily << " -> " << barrier.dstFamily << " levels "
         << barrier.range.baseMipLevel << "+" << barrier.range.levelCount << " layers " << barrier.range.baseArrayLayer
         << "+" << barrier.range.layerCount;
}

// Source and destination mip levels with the far corners of both regions; the near corners are
// checked to be zero, so these are the region sizes.
struct BlitRecord {
    uint32_t srcLevel, dstLevel;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    bool operator==(const BlitRecord&) const = default;
};

// An image behind a fake handle, and every barrier, blit and copy recorded for it.
class ImageCommandsTest : public ::testing::Test {
protected:
    // Each stub checks the arguments the helpers must pass, then appends to its own record list
    // and to commands, which keeps the order across kinds of call.
    void SetUp() override {
        using D = vk::DispatchLoaderDynamic;
        stubs.set<&D::vkCmdPipelineBarrier2>([this](VkCommandBuffer cmd, const VkDependencyInfo* info) {
            EXPECT_EQ(info->dependencyFlags, 0u);
            EXPECT_EQ(info->memoryBarrierCount + info->bufferMemoryBarrierCount, 0u);
            // ASSERT_EQ returns from the lambda, so a call with the wrong barrier count records
            // nothing and the later size checks fail.
            ASSERT_EQ(info->imageMemoryBarrierCount, 1u);
            const auto& b = info->pImageMemoryBarriers[0];
            EXPECT_EQ(b.image, static_cast<VkImage>(handle));
            barriers.push_back({cmd,
                                {vk::PipelineStageFlags2(b.srcStageMask), vk::AccessFlags2(b.srcAccessMask),
                                 Layout(b.oldLayout)},
                                {vk::PipelineStageFlags2(b.dstStageMask), vk::AccessFlags2(b.dstAccessMask),
                                 Layout(b.newLayout)},
                                b.srcQueueFamilyIndex,
                                b.dstQueueFamilyIndex,
                                b.subresourceRange});
            commands.push_back("barrier");
        });
        // Mip blits read and write the same image, the source level in TransferSrc and the
        // destination level in TransferDst, with linear filtering.
        stubs.set<&D::vkCmdBlitImage>([this](VkCommandBuffer, VkImage src, VkImageLayout srcLayout, VkImage dst,
                                             VkImageLayout dstLayout, uint32_t count, const VkImageBlit* regions,
                                             VkFilter filter) {
            EXPECT_EQ(src, static_cast<VkImage>(handle));
            EXPECT_EQ(dst, static_cast<VkImage>(handle));
            EXPECT_EQ(srcLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            EXPECT_EQ(dstLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            EXPECT_EQ(filter, VK_FILTER_LINEAR);
            ASSERT_EQ(count, 1u);
            const auto& r = regions[0];
            for (const auto& layers : {r.srcSubresource, r.dstSubresource}) {
                EXPECT_EQ(layers.baseArrayLayer, 0u);
                EXPECT_EQ(layers.layerCount, image.properties.arrayLayers);
            }
            EXPECT_EQ(r.srcOffsets[0].x + r.srcOffsets[0].y + r.srcOffsets[0].z, 0);
            EXPECT_EQ(r.dstOffsets[0].x + r.dstOffsets[0].y + r.dstOffsets[0].z, 0);
            EXPECT_EQ(r.srcOffsets[1].z, 1);
            EXPECT_EQ(r.dstOffsets[1].z, 1);
            blits.push_back({r.srcSubresource.mipLevel, r.dstSubresource.mipLevel, r.srcOffsets[1].x,
                             r.srcOffsets[1].y, r.dstOffsets[1].x, r.dstOffsets[1].y});
            commands.push_back("blit");
        });
        stubs.set<&D::vkCmdCopyBufferToImage>([this](VkCommandBuffer, VkBuffer source, VkImage target,
                                                     VkImageLayout layout, uint32_t count,
                                                     const VkBufferImageCopy* regions) {
            // The copy must come from the fixture's buffer into the image in TransferDst, one
            // region per call.
            EXPECT_EQ(source, static_cast<VkBuffer>(buffer));
            EXPECT_EQ(target, static_cast<VkImage>(handle));
            EXPECT_EQ(layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            ASSERT_EQ(count, 1u);
            copies.push_back(regions[0]);
            commands.push_back("copy");
        });

        // A 5x3, three-level, two-layer image: its levels are 5x3, 2x1 and 1x1, so halving is
        // uneven.
        image.properties.format = vk::Format::eR8G8B8A8Unorm;
        image.properties.aspect = vk::ImageAspectFlagBits::eColor;
        image.properties.width = 5;
        image.properties.height = 3;
        image.properties.mipLevels = 3;
        image.properties.arrayLayers = 2;
    }

    vk::ImageSubresourceRange levels(uint32_t base, uint32_t count) const {
        return {vk::ImageAspectFlagBits::eColor, base, count, 0, 2};
    }
    vk::ImageSubresourceRange whole() const { return levels(0, 3); }

    test::DispatcherStubs stubs;
    // Distinct fake handles only; cmd and otherCmd differ so a test can see which buffer each
    // barrier landed in.
    const vk::Image handle = test::fakeHandle<vk::Image>(0x1e0);
    const vk::Buffer buffer = test::fakeHandle<vk::Buffer>(0xbf);
    const VkCommandBuffer cmd = test::fakeHandle<vk::CommandBuffer>(0xc0);
    const VkCommandBuffer otherCmd = test::fakeHandle<vk::CommandBuffer>(0xc1);
    // UnmanagedImage wraps a handle with no allocation behind it; its properties are filled in
    // SetUp.
    UnmanagedImage image{handle, {}};

    // commands holds the order of calls across all stubs; the other three hold their arguments.
    std::vector<std::string> commands;
    std::vector<BarrierRecord> barriers;
    std::vector<BlitRecord> blits;
    std::vector<VkBufferImageCopy> copies;
};

TEST_F(ImageCommandsTest, BarrierGoesFromTheTrackedStateToTheRequestedOneAndRemembersTheFinalOne) {
    // Expected state when an execution-only dependency follows ComputeSampledRead: compute stage,
    // no access, and the tracked layout kept.
    const State computeSampledLayoutKept{vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eNone,
                                         Layout::eShaderReadOnlyOptimal};
    // tracked is the state before the call, dst and final the barrier's arguments, recordedDst the
    // barrier's destination and remembered the state stored afterwards.
    struct Case {
        const char* name;
        State tracked, dst, final;
        State recordedDst, remembered;
    };
    // In the colour case the barrier's destination is ColorAttachmentRead while the image
    // remembers ColorAttachmentReadWrite, the final state passed.
    const Case cases[] = {
        {"first use discards the contents", State{}, State::TransferDst, State::TransferDst, State::TransferDst,
         State::TransferDst},
        {"colour attachment", State::TransferDst, State::ColorAttachmentRead, State::ColorAttachmentReadWrite,
         State::ColorAttachmentRead, State::ColorAttachmentReadWrite},
        {"depth attachment", State{}, State::DepthAttachmentReadWrite, State::DepthAttachmentWrite,
         State::DepthAttachmentReadWrite, State::DepthAttachmentWrite},
        {"execution only keeps the layout", State::ComputeSampledRead, State::ComputeExecution,
         State::ComputeExecution, computeSampledLayoutKept, computeSampledLayoutKept},
        {"unchanged state is still recorded", State::FragmentShaderRead, State::FragmentShaderRead,
         State::FragmentShaderRead, State::FragmentShaderRead, State::FragmentShaderRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared across cases, so records are cleared each time.
        barriers.clear();
        image.state = c.tracked;
        image.barrier(cmd, c.dst, c.final);
        EXPECT_EQ(image.state, c.remembered);
        ASSERT_EQ(barriers.size(), 1u);
        EXPECT_EQ(barriers[0], (BarrierRecord{cmd, c.tracked, c.recordedDst, VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED, whole()}));
    }
}

// After a barrier with a separate final state, the next barrier starts from that final state, not
// from the destination the first barrier recorded.
TEST_F(ImageCommandsTest, NextBarrierStartsFromTheRememberedFinalState) {
    image.barrier(cmd, State::ColorAttachmentRead, State::ColorAttachmentReadWrite);
    image.barrier(cmd, State::FragmentShaderRead);
    ASSERT_EQ(barriers.size(), 2u);
    EXPECT_EQ(barriers[1].src, State::ColorAttachmentReadWrite);
    EXPECT_EQ(barriers[1].dst, State::FragmentShaderRead);
    EXPECT_EQ(image.state, State::FragmentShaderRead);
}

TEST_F(ImageCommandsTest, CopyFromBufferFillsZeroExtentComponentsFromLevelZero) {
    struct Case {
        uint32_t mipLevel;
        vk::Extent3D requested, used;
    };
    // Zero components come from level 0, not from the level copied: at level 1, {2, 0, 0} becomes
    // {2, 3, 1}, keeping level 0's height of 3 though level 1 is one row high.
    for (const auto& [mipLevel, requested, used] :
         {Case{0, {0, 0, 0}, {5, 3, 1}}, Case{1, {2, 0, 0}, {2, 3, 1}}, Case{2, {1, 1, 1}, {1, 1, 1}}}) {
        SCOPED_TRACE(mipLevel);
        commands.clear();
        barriers.clear();
        copies.clear();
        vk::Extent3D extent = requested;
        image.copyFromBuffer(cmd, mipLevel, extent, buffer);
        EXPECT_EQ(extent, used);
        // One barrier, then one copy; the barrier covers every level and layer, not only the
        // copied level.
        EXPECT_EQ(commands, (std::vector<std::string>{"barrier", "copy"}));
        EXPECT_EQ(barriers.at(0).dst, State::TransferDst);
        EXPECT_EQ(barriers.at(0).range, whole());
        const auto& region = copies.at(0);
        // Zero offset, row length and image height: the buffer is read tightly packed from its
        // start.
        EXPECT_EQ(region.bufferOffset + region.bufferRowLength + region.bufferImageHeight, 0u);
        EXPECT_EQ(vk::ImageSubresourceLayers(region.imageSubresource),
                  vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, mipLevel, 0, 2));
        EXPECT_EQ(vk::Offset3D(region.imageOffset), vk::Offset3D(0, 0, 0));
        EXPECT_EQ(vk::Extent3D(region.imageExtent), used);
        EXPECT_EQ(image.state, State::TransferDst);
    }
}

// Expected order for three levels: one barrier of the whole image into TransferDst, then for each
// level a barrier of that level into TransferSrc followed by a blit from it into the next, and a
// last barrier for level 2.
TEST_F(ImageCommandsTest, MipChainBlitsEachLevelFromTheOneAboveByIntegerHalving) {
    image.state = State::TransferDst; // after the upload
    image.generateMipmaps(cmd);
    EXPECT_EQ(commands, (std::vector<std::string>{"barrier", "barrier", "blit", "barrier", "blit", "barrier"}));
    // Each destination size is the source integer-halved with a floor of one: 5x3 to 2x1, then 2x1
    // to 1x1.
    EXPECT_EQ(blits, (std::vector<BlitRecord>{{0, 1, 5, 3, 2, 1}, {1, 2, 2, 1, 1, 1}}));
    ASSERT_EQ(barriers.size(), 4u);
    // The first barrier is recorded even though the tracked state is already TransferDst.
    EXPECT_EQ(barriers[0], (BarrierRecord{cmd, State::TransferDst, State::TransferDst, VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED, whole()}));
    for (uint32_t level = 0; level < 3; ++level) {
        // Each level goes from TransferDst to TransferSrc over a range of one level, while the
        // tracked state covers the whole image.
        EXPECT_EQ(barriers[level + 1], (BarrierRecord{cmd, State::TransferDst, State::TransferSrc,
                                                      VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                      levels(level, 1)}));
    }
    EXPECT_EQ(image.state, State::TransferSrc);
}

TEST_F(ImageCommandsTest, MipChainOfASingleLevelOnlyMakesItABlitSource) {
    // With one level no blit is recorded, but the image still goes into TransferDst and then level
    // 0 into TransferSrc, starting from the default state.
    image.properties.mipLevels = 1;
    image.generateMipmaps(cmd);
    EXPECT_TRUE(blits.empty());
    ASSERT_EQ(barriers.size(), 2u);
    EXPECT_EQ(barriers[0].dst, State::TransferDst);
    EXPECT_EQ(barriers[1].dst, State::TransferSrc);
    EXPECT_EQ(barriers[1].range, levels(0, 1));
    EXPECT_EQ(image.state, State::TransferSrc);
}

TEST_F(ImageCommandsTest, OwnershipTransferReleasesAndAcquiresWithoutChangingTheTrackedState) {
    // The hand-over state has no stage or access and keeps TransferDst as both old and new layout,
    // so ownership moves with no layout transition.
    const State handOver{vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone, Layout::eTransferDstOptimal};
    struct Case {
        uint32_t srcFamily, dstFamily;
        std::vector<BarrierRecord> recorded;
    };
    // Between different families the release goes into cmd and the acquire into otherCmd, both
    // naming families 0 and 2.
    const Case cases[] = {
        {0, 2, {{cmd, handOver, handOver, 0, 2, whole()}, {otherCmd, handOver, handOver, 0, 2, whole()}}},
        // Nothing changes hands within one family: one plain barrier.
        {1, 1, {{cmd, handOver, handOver, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, whole()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}", c.srcFamily, c.dstFamily));
        barriers.clear();
        // The barrier's layout comes from the tracked state, reset here for each case.
        image.state = State::TransferDst;
        image.transferOwnership(handle, whole(), cmd, otherCmd, c.srcFamily, c.dstFamily);
        EXPECT_EQ(barriers, c.recorded);
        EXPECT_EQ(image.state, State::TransferDst);
    }
}

// ------------------------------------------------------------------------------------------------
// Ownership of handles and states

TEST(ImageTest, MovingAnUnmanagedImageTakesHandleAndStateAndResetsTheSource) {
    ImageProperties properties;
    properties.width = 640;
    UnmanagedImage source(test::fakeHandle<vk::Image>(0x77), properties);
    source.state = State::Present;

    // Moving takes handle, state and properties, and resets the source to an invalid handle and
    // the default state.
    UnmanagedImage moved(std::move(source));
    EXPECT_EQ(moved.getImage(), test::fakeHandle<vk::Image>(0x77));
    EXPECT_EQ(moved.state, State::Present);
    EXPECT_EQ(moved.properties.width, 640u);
    EXPECT_FALSE(source.isValid());
    EXPECT_EQ(source.state, State{});

    // A default-constructed image is invalid; move assignment behaves like the move constructor.
    UnmanagedImage assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.isValid());
    EXPECT_EQ(assigned.state, State::Present);
    EXPECT_FALSE(moved.isValid());
    EXPECT_EQ(moved.state, State{});
}

// Supplies only a view handle, so pair validity can be tested with no device; a default handle
// counts as invalid in the checks below.
struct FakeView : ImageViewBase {
    vk::ImageView handle;
    vk::ImageView getView() const override { return handle; }
};

TEST(ImageTest, PairsAreValidOnlyWithAValidImageAndAValidView) {
    UnmanagedImage validImage(test::fakeHandle<vk::Image>(1), {});
    UnmanagedImage emptyImage;
    FakeView validView;
    validView.handle = test::fakeHandle<vk::ImageView>(2);
    FakeView emptyView;

    // A pair is valid only with both objects present and both valid.
    EXPECT_FALSE(ImageViewPair().isValid());
    EXPECT_TRUE(ImageViewPair(validImage, validView).isValid());
    EXPECT_FALSE(ImageViewPair(validImage, emptyView).isValid());
    EXPECT_FALSE(ImageViewPair(emptyImage, validView).isValid());
    ImageViewPair halfSet;
    // Setting only the image pointer leaves the view unset, which is not valid.
    halfSet.imagePtr = &validImage;
    EXPECT_FALSE(halfSet.isValid());

    // An empty ImageWithView is invalid as an image and as a view, yet its transient pair still
    // points at the object itself through both bases.
    ImageWithView empty;
    EXPECT_FALSE(empty.transientPair().isValid());
    EXPECT_FALSE(static_cast<const ImageBase&>(empty).isValid());
    EXPECT_FALSE(static_cast<const ImageViewBase&>(empty).isValid());
    const auto pair = empty.transientPair();
    EXPECT_EQ(&pair.image(), static_cast<ImageBase*>(&empty));
    EXPECT_EQ(&pair.view(), static_cast<ImageViewBase*>(&empty));
}

} // namespace
