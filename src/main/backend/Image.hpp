#pragma once

#include "backend/MemoryAllocator.hpp"
#include "backend/StaticVector.hpp"

#include <vulkan/vulkan.hpp>

#include <cstdint>

// The last use of an image: pipeline stage, memory access and layout. In a requested state, an
// UNDEFINED layout keeps the image's current layout. Default-constructed: the state of a new image.
struct ImageResourceState {
    vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eTopOfPipe;
    vk::AccessFlags2 access = vk::AccessFlagBits2::eNone;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;

    bool operator==(const ImageResourceState&) const = default;

    static const ImageResourceState TransferDst;
    static const ImageResourceState TransferSrc;
    static const ImageResourceState ComputeExecution; // execution dependency only, layout kept
    static const ImageResourceState ComputeStorageWrite;
    static const ImageResourceState ComputeStorageRead;
    static const ImageResourceState ComputeStorageReadWrite;
    static const ImageResourceState ComputeSampledRead;
    static const ImageResourceState FragmentShaderRead;
    // Colour attachments go in with ColorAttachmentRead and are remembered as ColorAttachmentReadWrite;
    // depth attachments go in with DepthAttachmentReadWrite and are remembered as DepthAttachmentWrite.
    static const ImageResourceState ColorAttachmentRead;
    static const ImageResourceState ColorAttachmentReadWrite;
    static const ImageResourceState DepthAttachmentWrite;
    static const ImageResourceState DepthAttachmentReadWrite;
    static const ImageResourceState ColorAttachmentWrite;
    static const ImageResourceState Present;
};

// In a creation request, asks for every level down to 1 x 1.
inline constexpr uint32_t fullMipChain = VK_REMAINING_MIP_LEVELS;

// What every image knows about itself; also the head of its creation description.
struct ImageProperties {
    vk::Format format = vk::Format::eUndefined;
    vk::ImageAspectFlags aspect;
    vk::ImageType type = vk::ImageType::e2D;
    vk::SampleCountFlagBits samples = vk::SampleCountFlagBits::e1;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t mipLevels = 1; // fullMipChain in a creation request
    uint32_t arrayLayers = 1;

    // Every level and layer, for whole-image barriers.
    vk::ImageSubresourceRange fullRange() const {
        return {aspect, 0, mipLevels, 0, arrayLayers};
    }
};

struct ImageDesc : ImageProperties {
    vk::ImageUsageFlags usage; // TRANSFER_SRC and TRANSFER_DST are always added
    vk::ImageCreateFlags flags;
    vma::MemoryUsage memoryUsage = vma::MemoryUsage::eAuto;
    vk::MemoryPropertyFlags requiredFlags;
    vk::MemoryPropertyFlags preferredFlags;
    // Empty: one family owns the image at a time. Otherwise shared by these families (see
    // sharingQueueFamilies).
    static_vector<uint32_t, 4> queueFamilies;
};

struct ImageViewDesc {
    vk::Format format = vk::Format::eUndefined;
    vk::ImageViewType viewType = vk::ImageViewType::e2D;
    // The viewed image's extent, carried along for the view's users.
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    vk::ImageSubresourceRange range;
};

// floor(log2(max(width, height))) + 1: the levels down to 1 x 1. The depth does not count.
uint32_t fullMipLevelCount(uint32_t width, uint32_t height);

// The requested levels, with fullMipChain resolved.
uint32_t resolveMipLevels(const ImageProperties& properties);

// A view of every level and layer, of the view type matching the image type.
ImageViewDesc makeImageViewDesc(const ImageProperties& properties);

// The tracked synchronization state shared by every kind of image.
class ImageResource {
public:
    ImageResource() = default;
    virtual ~ImageResource() = default;

    // The state moves with the image; the source starts again from a new image's state.
    ImageResource(ImageResource&& other) noexcept;
    ImageResource& operator=(ImageResource&& other) noexcept;
    ImageResource(const ImageResource&) = delete;
    ImageResource& operator=(const ImageResource&) = delete;

    // One barrier from the tracked state to `dst` over `range`, then `final` is remembered as the
    // last use (its layout only when not UNDEFINED). Always recorded, even when nothing changes.
    void barrier(vk::Image image, const vk::ImageSubresourceRange& range, vk::CommandBuffer cmd,
                 const ImageResourceState& dst, const ImageResourceState& final);

    // Hands the image from one queue family to another: the release on `src`, the acquire on `dst`,
    // layout kept. The caller submits `src` first and orders the two with a semaphore. Between equal
    // families there is nothing to hand over: one plain barrier on `src`. The tracked state stays the
    // last use before the release.
    void transferOwnership(vk::Image image, const vk::ImageSubresourceRange& range, vk::CommandBuffer src,
                           vk::CommandBuffer dst, uint32_t srcFamily, uint32_t dstFamily);

    ImageResourceState state;
};

struct ImageBase : ImageResource {
    ImageBase() = default;
    explicit ImageBase(const ImageProperties& properties) : properties(properties) {}

    virtual vk::Image getImage() const = 0;
    virtual bool isValid() const = 0;

    using ImageResource::barrier;
    // Whole-image barriers.
    void barrier(vk::CommandBuffer cmd, const ImageResourceState& dst, const ImageResourceState& final);
    void barrier(vk::CommandBuffer cmd, const ImageResourceState& target);

    // Copies tightly packed texels (the layers one after another) into one mip level, all layers.
    // Zero components of `extent` become level 0's size and are handed back. Leaves the image in
    // TransferDst.
    void copyFromBuffer(vk::CommandBuffer cmd, uint32_t mipLevel, vk::Extent3D& extent, vk::Buffer buffer);

    // Fills levels 1.. of a 2D image from level 0 by linear blits, every layer; the format must
    // support linear blits. Leaves every level in TransferSrc.
    void generateMipmaps(vk::CommandBuffer cmd);

    ImageProperties properties;
};

// An image and its memory, owned.
struct Image : ImageBase {
    Image() = default;
    // Errors: the Vulkan result exception "vma::Allocator::createImage".
    Image(vma::Allocator allocator, const ImageDesc& desc);

    vk::Image getImage() const override { return *image; }
    bool isValid() const override { return bool(image); }

    // Declared in this order so that the memory is freed before the image is destroyed.
    vma::UniqueImage image;
    vma::UniqueAllocation allocation;
};

// An image owned elsewhere (the swapchain's).
struct UnmanagedImage : ImageBase {
    UnmanagedImage() = default;
    UnmanagedImage(vk::Image image, const ImageProperties& properties) : ImageBase(properties), image(image) {}

    UnmanagedImage(UnmanagedImage&& other) noexcept;
    UnmanagedImage& operator=(UnmanagedImage&& other) noexcept;

    vk::Image getImage() const override { return image; }
    bool isValid() const override { return bool(image); }

    vk::Image image;
};

struct ImageViewBase {
    virtual ~ImageViewBase() = default;
    virtual vk::ImageView getView() const = 0;
    virtual bool isValid() const { return bool(getView()); }
};

// An owned view.
struct ImageView : ImageViewBase {
    ImageView() = default;
    // Identity swizzles. Errors: the Vulkan result exception "vk::Device::createImageViewUnique".
    ImageView(vk::Device device, vk::Image image, const ImageViewDesc& desc);

    vk::ImageView getView() const override { return *view; }

    ImageViewDesc desc;
    vk::UniqueImageView view;
};

class TransientImageViewPair;

// An owned image with an owned view of it: attachments and renderer-owned images. Destroys the
// view, then the memory, then the image.
struct ImageWithView : Image, ImageView {
    ImageWithView() = default;
    // A level count of VK_REMAINING_MIP_LEVELS in `viewDesc` becomes the real count of levels from
    // the view's base level on.
    ImageWithView(vk::Device device, vma::Allocator allocator, const ImageDesc& desc, const ImageViewDesc& viewDesc);
    // With a view of every level and layer.
    ImageWithView(vk::Device device, vma::Allocator allocator, const ImageDesc& desc);

    bool isValid() const override { return bool(image) && bool(view); }

    TransientImageViewPair transientPair();
};

// An image and a view owned elsewhere, as attachments and passes take them. Must not outlive them.
struct ImageViewPairBase {
    virtual ~ImageViewPairBase() = default;
    // Only meaningful when isValid().
    virtual ImageBase& image() const = 0;
    virtual ImageViewBase& view() const = 0;
    virtual bool isValid() const = 0;
};

class ImageViewPair : public ImageViewPairBase {
public:
    ImageViewPair() = default;
    ImageViewPair(ImageBase& image, ImageViewBase& view) : imagePtr(&image), viewPtr(&view) {}

    ImageBase& image() const override { return *imagePtr; }
    ImageViewBase& view() const override { return *viewPtr; }
    bool isValid() const override {
        return imagePtr != nullptr && imagePtr->isValid() && viewPtr != nullptr && viewPtr->isValid();
    }

    ImageBase* imagePtr = nullptr;
    ImageViewBase* viewPtr = nullptr;
};

// The two parts of an ImageWithView, always bound.
class TransientImageViewPair : public ImageViewPairBase {
public:
    ImageBase& image() const override { return *imagePtr; }
    ImageViewBase& view() const override { return *viewPtr; }
    bool isValid() const override { return imagePtr->isValid() && viewPtr->isValid(); }

private:
    friend struct ImageWithView;
    TransientImageViewPair(ImageBase& image, ImageViewBase& view) : imagePtr(&image), viewPtr(&view) {}

    ImageBase* imagePtr;
    ImageViewBase* viewPtr;
};
