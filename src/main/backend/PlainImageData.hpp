#pragma once

#include <vulkan/vulkan.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Releases memory that came from the C allocator.
struct FreeDeleter {
    void operator()(void* pointer) const noexcept { std::free(pointer); }
};

// Pixel memory from malloc; PlainImageData releases it with free.
template <typename T>
using MallocPtr = std::unique_ptr<T[], FreeDeleter>;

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

    // Decodes an image file: PNG or JPEG (by stb_image) into 8-bit channels, Radiance HDR into
    // float channels. The channel count is the component count of `format`, or the file's own when
    // `format` is UNDEFINED. A missing file, a file of another kind or one that does not decode is
    // fatal: "Failed to load image '<path>': <reason>".
    static PlainImageData loadFromFile(vk::Format format, const std::filesystem::path& path)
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

// stb_image's reason for its last failure, made printable (some reasons quote raw file bytes).
std::string imageDecodeFailureReason();

// Text from a file, fit for a message: at most `limit` characters, the unprintable ones as '?'.
std::string printableText(std::string_view text, std::size_t limit = 64);

// The pixels of a PNG or JPEG file held in memory, decoded by stb_image with the file's own
// channel count, or the reason why there are none. Other data is refused before stb_image sees
// it: it would take it for one of its other formats, and its Radiance reader loops for ever on
// data that is cut short.
struct DecodedImage {
    // Releases pixels that stb_image allocated.
    struct Deleter {
        void operator()(unsigned char* pixels) const noexcept;
    };
    std::unique_ptr<unsigned char, Deleter> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::string error; // printable, empty on success
};
DecodedImage decodePngOrJpeg(std::span<const unsigned char> bytes);

extern template class PlainImageData<unsigned char>;
extern template class PlainImageData<float>;
extern template class PlainImageData<unsigned int>;
