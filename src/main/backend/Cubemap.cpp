/*
 * Packs Radiance HDR cube faces into E5B9G9R9 shared-exponent words and uploads them as a cube
 * image. loadPackedCubemapFaces loads each face as three-channel floats, checks its size against
 * the first face and packs it. The constructor joins the six packed faces into one array, copies
 * it through a staging buffer on the transfer queue into a six-layer image, and hands the image to
 * the main queue's family behind a semaphore. It then blocks on a fence, so its local pools,
 * semaphore and staging buffer can be destroyed when it returns.
 */
#include "backend/Cubemap.hpp"

#include "backend/Logging.hpp"
#include "backend/StagingBuffer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr vk::Format packedFormat = vk::Format::eE5B9G9R9UfloatPack32;

// Negative and NaN count as nothing; infinity as the brightest value the format holds.
float clampChannel(float value) {
    return value > 0.0f ? std::min(value, maxSharedExponentValue) : 0.0f;
}

// Face 0 must be square; every other face must have face 0's size, or it would not fit its layer.
void checkFaceSize(const CubemapFacePaths& paths, std::size_t face, const PlainImageData<float>& image,
                   uint32_t size) {
    if (face == 0 && image.width != image.height) {
        logging::fatal(fmt::format("Cube map face '{}' is {} x {}: faces must be square", paths[face], image.width,
                                   image.height),
                       logging::StackTrace());
    }
    if (image.width != size || image.height != size) {
        logging::fatal(fmt::format("Cube map face '{}' is {} x {}, expected {} x {} like '{}'", paths[face],
                                   image.width, image.height, size, size, paths[0]),
                       logging::StackTrace());
    }
}

PlainImageData<unsigned int> packFace(const PlainImageData<float>& image) {
    // Computed in 64 bits so that the texel count and the byte size of a large face cannot
    // overflow 32 bits.
    const uint64_t texelCount = uint64_t(image.width) * image.height;
    MallocPtr<unsigned int> words(static_cast<unsigned int*>(std::malloc(texelCount * sizeof(unsigned int))));
    if (!words) {
        throw std::bad_alloc();
    }
    const float* rgb = image.data.data();
    for (uint64_t texel = 0; texel < texelCount; ++texel) {
        words[texel] = packSharedExponent(rgb[3 * texel], rgb[3 * texel + 1], rgb[3 * texel + 2]);
    }
    // One word holds all four components of the format.
    return PlainImageData<unsigned int>(std::move(words), texelCount, image.width, image.height, 4, packedFormat);
}

// A command pool whose buffers live for one upload.
vk::UniqueCommandPool createTransientPool(vk::Device device, uint32_t familyIndex) {
    return device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eTransient, familyIndex});
}

} // namespace

uint32_t packSharedExponent(float r, float g, float b) {
    const float red = clampChannel(r);
    const float green = clampChannel(g);
    const float blue = clampChannel(b);
    const float largest = std::max({red, green, blue});
    // Guards log2 of zero, which is minus infinity; any texel this dark packs to 0.
    if (largest < 1e-20f) {
        return 0;
    }
    // The exponent puts largest / 2^exponent in [0.5, 1), so the largest mantissa lands in [256,
    // 511]; -15 is the smallest exponent the biased 5-bit field holds. Example: largest 1.0 gives
    // floor(log2 1) + 1 = 1, scale 2^8 = 256, mantissa 256 and stored exponent 16, which decodes
    // as 256 * 2^(16 - 15 - 9) = 1.0.
    const int exponent = std::max(-15, static_cast<int>(std::floor(std::log2(largest))) + 1);
    const auto scale = static_cast<float>(std::exp2(static_cast<double>(9 - exponent)));
    // A mantissa rounded up to 512 is held at 511 rather than raising the exponent.
    const auto mantissa = [scale](float channel) {
        return std::min(static_cast<uint32_t>(std::floor(channel * scale + 0.5f)), 511u);
    };
    return (static_cast<uint32_t>(exponent + 15) << 27) | (mantissa(blue) << 18) | (mantissa(green) << 9) |
           mantissa(red);
}

CubemapFacePaths cubemapFacePaths(const std::filesystem::path& directory) {
    CubemapFacePaths paths;
    const char* const names[] = {"px.hdr", "nx.hdr", "py.hdr", "ny.hdr", "pz.hdr", "nz.hdr"};
    for (std::size_t face = 0; face < paths.size(); ++face) {
        paths[face] = (directory / names[face]).string();
    }
    return paths;
}

std::array<PlainImageData<unsigned int>, 6> loadPackedCubemapFaces(const CubemapFacePaths& facePaths,
                                                                   const ImageLimits& limits) {
    std::array<PlainImageData<unsigned int>, 6> faces;
    uint32_t size = 0;
    for (std::size_t face = 0; face < faces.size(); ++face) {
        // Each float face lives for one iteration only, so at most one unpacked face is in memory
        // at a time.
        const auto image = PlainImageData<float>::loadFromFile(vk::Format::eR32G32B32Sfloat, facePaths[face], limits);
        if (face == 0) {
            size = image.width;
        }
        checkFaceSize(facePaths, face, image, size);
        faces[face] = packFace(image);
    }
    return faces;
}

Cubemap::Cubemap(vma::Allocator allocator, vk::Device device, DeviceQueue transferQueue, DeviceQueue mainQueue,
                 const CubemapFacePaths& facePaths)
    : allocator(allocator), device(device) {
    // Every face is loaded and checked before the first Vulkan call. The layers follow one another,
    // each tightly packed, as the copy reads them.
    std::vector<uint32_t> texels;
    uint32_t size = 0;
    {
        // The packed faces live only inside this block and are freed once copied, leaving texels
        // as the only copy before the upload.
        const auto faces = loadPackedCubemapFaces(facePaths, cubeFaceImageLimits(allocator.getPhysicalDevice()));
        size = faces[0].width;
        const std::size_t faceTexels = faces[0].data.size();
        texels.assign(faces.size() * faceTexels, 0u);
        for (std::size_t face = 0; face < faces.size(); ++face) {
            // Layer n starts at n * faceTexels words; every face has the same count, because
            // checkFaceSize held them all to face 0's size.
            std::memcpy(texels.data() + face * faceTexels, faces[face].data.data(), faces[face].data.size_bytes());
        }
    }

    const vk::UniqueCommandPool mainPool = createTransientPool(device, mainQueue.familyIndex);
    // Each queue gets its own pool, since a command buffer may only be submitted to a queue of its
    // pool's family.
    const vk::UniqueCommandPool transferPool = createTransientPool(device, transferQueue.familyIndex);
    // Takes the acquiring half of the hand-over and the move to the shaders' layout.
    const vk::CommandBuffer mainCommands =
        device.allocateCommandBuffers({*mainPool, vk::CommandBufferLevel::ePrimary, 1}).front();
    mainCommands.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));

    // Declared after transferPool, so it is destroyed before the pool it was given.
    StagingBuffer staging(allocator, device, *transferPool);
    const vk::Buffer source = staging.stage(texels.data(), texels.size() * sizeof(uint32_t));

    ImageDesc desc;
    desc.format = packedFormat;
    desc.aspect = vk::ImageAspectFlagBits::eColor;
    desc.width = size;
    desc.height = size;
    desc.arrayLayers = 6;
    desc.usage = vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eSampled;
    desc.flags = vk::ImageCreateFlagBits::eCubeCompatible;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    image = Image(allocator, desc);

    vk::Extent3D extent(0, 0, 0);
    image.copyFromBuffer(staging.commandBuffer(), 0, extent, source);
    // Records the releasing half on the staging command buffer and the acquiring half on
    // mainCommands, both for the full subresource range.
    image.transferOwnership(image.getImage(), image.properties.fullRange(), staging.commandBuffer(), mainCommands,
                            transferQueue.familyIndex, mainQueue.familyIndex);
    image.barrier(mainCommands, ImageResourceState::FragmentShaderRead);
    mainCommands.end();

    const vk::UniqueFence ready = device.createFenceUnique({});
    const vk::UniqueSemaphore copied = device.createSemaphoreUnique({});
    // Returns once the copy has run, so the acquiring submission's early wait stage is enough.
    staging.submit(transferQueue.queue, vk::SubmitInfo({}, {}, {}, *copied));
    const vk::PipelineStageFlags waitStage = vk::PipelineStageFlagBits::eTopOfPipe;
    // The main submission waits on copied, so the acquire and the layout change run only after the
    // transfer queue's release.
    mainQueue.queue.submit(vk::SubmitInfo(*copied, waitStage, mainCommands), *ready);
    // Loops until the fence is signalled, so the local pools, semaphore and staging buffer are
    // destroyed only after the GPU has finished with them.
    while (device.waitForFences(*ready, VK_TRUE, UINT64_MAX) == vk::Result::eTimeout) {
    }

    ImageViewDesc viewDesc = makeImageViewDesc(image.properties);
    // eCube makes the six layers one cube for sampling; the rest of the view description comes
    // from the image's properties.
    viewDesc.viewType = vk::ImageViewType::eCube;
    view = ImageView(device, image.getImage(), viewDesc);
}
