#pragma once

#include "backend/ImageDecoding.hpp"

#include <vulkan/vulkan.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

// The pixels of one image in host memory, interleaved, row by row, waiting to be uploaded. Pixel
// (x, y) channel c is data[(y * width + x) * channels + c]. Move-only; a moved-from or default
// object has every member zero.
//   unsigned char: 8-bit channels (glTF images, generated ORM and normal images, blue noise)
//   float:         32-bit float channels (Radiance HDR faces)
//   unsigned int:  packed words (shared-exponent cube faces); no loader and no conversion
template <typename T>
class PlainImageData {
public:
    PlainImageData() = default;
    // Takes the pixels over; they must come from malloc. Logs a CHK line for 0 channels.
    PlainImageData(MallocPtr<T> pixels, uint64_t elementCount, uint32_t width, uint32_t height,
                   uint32_t channels, vk::Format format);
    ~PlainImageData();

    PlainImageData(PlainImageData&& other) noexcept;
    PlainImageData& operator=(PlainImageData&& other) noexcept;
    PlainImageData(const PlainImageData&) = delete;
    PlainImageData& operator=(const PlainImageData&) = delete;

    // Decodes an image file (ImageDecoding.hpp): PNG or JPEG into 8-bit channels, Radiance HDR into
    // float channels. The channel count is the component count of `format`, or the file's own when
    // `format` is UNDEFINED. A missing file, a file of another kind, one whose header declares a
    // size beyond `limits` (refused before any pixel is decoded) or one that does not decode is
    // fatal: "Failed to load image '<path>': <reason>".
    static PlainImageData loadFromFile(vk::Format format, const std::filesystem::path& path,
                                       const ImageLimits& limits)
        requires(std::same_as<T, unsigned char> || std::same_as<T, float>);

    // New storage of width x height x channels, converted from `pixels` (srcChannels per pixel)
    // when given; format UNDEFINED.
    static PlainImageData fromPixels(uint32_t width, uint32_t height, uint32_t channels,
                                     uint32_t srcChannels, const T* pixels)
        requires std::same_as<T, unsigned char>;

    // New storage with the component count of `format` (srcChannels when UNDEFINED), converted
    // from `pixels` when given, else uninitialised.
    static PlainImageData create(vk::Format format, uint32_t width, uint32_t height,
                                 uint32_t srcChannels = 0, const T* pixels = nullptr)
        requires std::same_as<T, unsigned char>;

    // For every pixel: dst channel channelMap[k] := this image's channel k; negative entries skip
    // their source channel, unnamed destination channels keep their values.
    void copyChannelsTo(PlainImageData& dst, std::span<const int> channelMap) const
        requires std::same_as<T, unsigned char>;

    // For every pixel: channel channelIndices[k] := values[k].
    void fillChannels(std::span<const uint32_t> channelIndices, std::span<const T> values)
        requires std::same_as<T, unsigned char>;

    T* storage = nullptr;
    bool owned = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::span<T> data;
    vk::Format format = vk::Format::eUndefined;

private:
    void release() noexcept;
};

// Converts pixelCount pixels from srcChannels to dstChannels (each 1 to 4): channel k is copied
// when the source has it, otherwise 0 for green and blue and full alpha (255) for alpha. A grey
// source is not spread over red, green and blue.
void convertChannels(const unsigned char* src, uint32_t srcChannels, unsigned char* dst, uint32_t dstChannels,
                     std::size_t pixelCount);
void convertChannels(const float* src, uint32_t srcChannels, float* dst, uint32_t dstChannels,
                     std::size_t pixelCount);

// What this device allows the images it samples as 2D textures (glTF images, the noise texture)
// and the faces of its cube maps.
ImageLimits textureImageLimits(vk::PhysicalDevice physicalDevice);
ImageLimits cubeFaceImageLimits(vk::PhysicalDevice physicalDevice);
// What every Vulkan 1.3 device allows a 2D texture: the least maxImageDimension2D, and the least
// maxMemoryAllocationSize and maxBufferSize.
inline constexpr ImageLimits kAnyDeviceTextureImageLimits{4096, "maxImageDimension2D", uint64_t(1) << 30};

extern template class PlainImageData<unsigned char>;
extern template class PlainImageData<float>;
extern template class PlainImageData<unsigned int>;
