/*
 * Turns image files and caller-supplied pixel buffers into PlainImageData, the host copy of an
 * image that is waiting to be uploaded. loadFromFile reads the whole file into memory and hands it
 * to the PNG/JPEG or Radiance HDR decoder, chosen by the element type. It then allocates storage
 * with the channel count the format asks for and converts the decoded pixels into it through a
 * table of per-channel-count loops. Each object frees its malloc'd storage only while owned is
 * set, and moving an object passes ownership to the target.
 */
#include "backend/PlainImageData.hpp"

#include "backend/Buffer.hpp"
#include "backend/Logging.hpp"
#include "backend/RadianceHdr.hpp"

#include <vulkan/vulkan_format_traits.hpp>

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Written into a fourth destination channel that the source lacks; for float this is 255.0f, not
// 1.0f.
template <typename T>
constexpr T fullAlpha = T(255);

// One straight loop per (source, destination) channel count pair, so the choice is made once per
// image and not per pixel.
template <typename T, uint32_t Src, uint32_t Dst>
void convertPixels(const T* src, T* dst, std::size_t pixelCount) {
    // Example: with Src 3 and Dst 4, channels 0 to 2 are copied and channel 3 gets fullAlpha. With
    // Src 1 and Dst 3, red is copied and green and blue become 0. With Src 4 and Dst 2, the last
    // two source channels are dropped.
    for (std::size_t pixel = 0; pixel < pixelCount; ++pixel) {
        const T* in = src + pixel * Src;
        T* out = dst + pixel * Dst;
        for (uint32_t k = 0; k < Dst; ++k) {
            out[k] = k < Src ? in[k] : (k == 3 ? fullAlpha<T> : T(0));
        }
    }
}

// All 16 instantiations share this pointer type, so they fit in one array.
template <typename T>
using ConvertFunction = void (*)(const T*, T*, std::size_t);

// Entry (dst - 1) * 4 + (src - 1).
template <typename T, std::size_t... I>
constexpr std::array<ConvertFunction<T>, 16> makeConversionTable(std::index_sequence<I...>) {
    return {&convertPixels<T, I % 4 + 1, I / 4 + 1>...};
}

// Built once per element type at compile time.
template <typename T>
constexpr auto conversionTable = makeConversionTable<T>(std::make_index_sequence<16>());

template <typename T>
void convert(const T* src, uint32_t srcChannels, T* dst, uint32_t dstChannels, std::size_t pixelCount) {
    // A count of 0 would wrap to a huge unsigned index, and one above 4 would index past entry 15,
    // so both are refused before the lookup.
    if (srcChannels < 1 || srcChannels > 4 || dstChannels < 1 || dstChannels > 4) {
        logging::fatal(fmt::format("Cannot convert {} channels to {}: both counts must lie in 1 to 4",
                                   srcChannels, dstChannels),
                       logging::StackTrace());
    }
    conversionTable<T>[(dstChannels - 1) * 4 + (srcChannels - 1)](src, dst, pixelCount);
}

// Returns width * height * channels. The bound keeps that product times 4 within u64, so the byte
// size of 4-byte elements fits too. A channel count of 0 skips the check and yields 0.
uint64_t elementCount(uint32_t width, uint32_t height, uint32_t channels) {
    // Three u32 factors can overflow u64 only in theory; refuse rather than wrap.
    const uint64_t pixels = uint64_t(width) * height;
    if (channels != 0 && pixels > UINT64_MAX / channels / 4) {
        logging::fatal(fmt::format("Image of {} x {} x {} is too large", width, height, channels),
                       logging::StackTrace());
    }
    return pixels * channels;
}

template <typename T>
MallocPtr<T> allocatePixels(uint64_t count) {
    // malloc(0) may return null, which is accepted for an empty image; only a null for a non-zero
    // count throws.
    MallocPtr<T> pixels(static_cast<T*>(std::malloc(count * sizeof(T))));
    if (!pixels && count != 0) {
        throw std::bad_alloc();
    }
    return pixels;
}

uint32_t channelsFor(vk::Format format, uint32_t fallback) {
    // For example R8G8B8A8 gives 4; only UNDEFINED falls back to the caller's count.
    return format != vk::Format::eUndefined ? vk::componentCount(format) : fallback;
}

std::optional<std::vector<unsigned char>> readFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload does not throw; a missing file or an unreadable size makes the
    // function return nullopt.
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes(size);
    // A file that yields fewer bytes than its reported size fails here as well.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        return std::nullopt;
    }
    return bytes;
}

// What each instantiation reads: 8-bit PNG and JPEG, float Radiance HDR.
DecodedImage decodeFile(std::span<const unsigned char> bytes, const ImageLimits& limits, uint32_t storedChannels,
                        unsigned char*) {
    // The unused trailing pointer only selects the overload by element type; loadFromFile passes a
    // null T*.
    return decodePngOrJpeg(bytes, limits, storedChannels);
}

RadianceHdr decodeFile(std::span<const unsigned char> bytes, const ImageLimits& limits, uint32_t storedChannels,
                       float*) {
    return decodeRadianceHdr(bytes, limits, storedChannels);
}

const unsigned char* pixelsOf(const DecodedImage& image) {
    return image.pixels.get();
}

const float* pixelsOf(const RadianceHdr& image) {
    return image.rgb.get();
}

uint32_t channelsOf(const DecodedImage& image) {
    return image.channels;
}

// Radiance HDR pixels are always stored as RGB.
uint32_t channelsOf(const RadianceHdr&) {
    return 3;
}

} // namespace

// The device's largest 2D image side, the limit's name and its largest buffer, as the decoders
// check them against a file's header.
ImageLimits textureImageLimits(vk::PhysicalDevice physicalDevice) {
    return {physicalDevice.getProperties().limits.maxImageDimension2D, "maxImageDimension2D",
            largestBuffer(deviceBufferLimits(physicalDevice))};
}

ImageLimits cubeFaceImageLimits(vk::PhysicalDevice physicalDevice) {
    return {physicalDevice.getProperties().limits.maxImageDimensionCube, "maxImageDimensionCube",
            largestBuffer(deviceBufferLimits(physicalDevice))};
}

void convertChannels(const unsigned char* src, uint32_t srcChannels, unsigned char* dst, uint32_t dstChannels,
                     std::size_t pixelCount) {
    convert(src, srcChannels, dst, dstChannels, pixelCount);
}

void convertChannels(const float* src, uint32_t srcChannels, float* dst, uint32_t dstChannels,
                     std::size_t pixelCount) {
    convert(src, srcChannels, dst, dstChannels, pixelCount);
}

// The pointer leaves the MallocPtr and is later freed with std::free by release(); data views
// elementCount elements of it.
template <typename T>
PlainImageData<T>::PlainImageData(MallocPtr<T> pixels, uint64_t elementCount, uint32_t width, uint32_t height,
                                  uint32_t channels, vk::Format format)
    : storage(pixels.release()), owned(true), width(width), height(height), channels(channels),
      data(storage, elementCount), format(format) {
    logging::check(channels != 0, "Channel count must be greater than zero");
}

template <typename T>
PlainImageData<T>::~PlainImageData() {
    release();
}

// The source is left with owned false and null storage, so its destructor frees nothing.
template <typename T>
PlainImageData<T>::PlainImageData(PlainImageData&& other) noexcept
    : storage(std::exchange(other.storage, nullptr)), owned(std::exchange(other.owned, false)),
      width(std::exchange(other.width, 0)), height(std::exchange(other.height, 0)),
      channels(std::exchange(other.channels, 0)), data(std::exchange(other.data, {})),
      format(std::exchange(other.format, vk::Format::eUndefined)) {}

template <typename T>
PlainImageData<T>& PlainImageData<T>::operator=(PlainImageData&& other) noexcept {
    // Without this guard, a self-move would free the storage before taking it back.
    if (this != &other) {
        release();
        storage = std::exchange(other.storage, nullptr);
        owned = std::exchange(other.owned, false);
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        channels = std::exchange(other.channels, 0);
        data = std::exchange(other.data, {});
        format = std::exchange(other.format, vk::Format::eUndefined);
    }
    return *this;
}

template <typename T>
void PlainImageData<T>::release() noexcept {
    // Borrowed storage is never freed. Resetting both members makes a second call do nothing.
    if (owned) {
        std::free(storage);
    }
    storage = nullptr;
    owned = false;
}

template <typename T>
PlainImageData<T> PlainImageData<T>::loadFromFile(vk::Format format, const std::filesystem::path& path,
                                                  const ImageLimits& limits)
    requires(std::same_as<T, unsigned char> || std::same_as<T, float>)
{
    const auto failed = [&path](std::string_view reason) {
        logging::fatal(fmt::format("Failed to load image '{}': {}", path.string(), reason), logging::StackTrace());
    };
    const auto bytes = readFile(path);
    if (!bytes) {
        failed("the file cannot be read");
    }
    // A storedChannels of 0 means the format is UNDEFINED and the file keeps its own channel
    // count.
    const auto decoded = decodeFile(*bytes, limits, channelsFor(format, 0), static_cast<T*>(nullptr));
    if (!decoded.error.empty()) {
        failed(decoded.error);
    }
    const uint32_t width = decoded.width;
    const uint32_t height = decoded.height;
    // Example: an RGB PNG loaded as R8G8B8A8 decodes to 3 channels, gets 4 here, and each pixel
    // gains alpha 255.
    const uint32_t channels = channelsFor(format, channelsOf(decoded));
    const uint64_t count = elementCount(width, height, channels);
    auto pixels = allocatePixels<T>(count);
    // Takes a pixel count, not an element count; convertChannels multiplies by the channel counts
    // itself.
    convertChannels(pixelsOf(decoded), channelsOf(decoded), pixels.get(), channels, uint64_t(width) * height);
    return PlainImageData(std::move(pixels), count, width, height, channels, format);
}

template <typename T>
PlainImageData<T> PlainImageData<T>::fromPixels(uint32_t width, uint32_t height, uint32_t channels,
                                                uint32_t srcChannels, const T* pixels)
    requires std::same_as<T, unsigned char>
{
    const uint64_t count = elementCount(width, height, channels);
    auto storage = allocatePixels<T>(count);
    if (pixels != nullptr) {
        // Without pixels the storage stays uninitialised.
        convertChannels(pixels, srcChannels, storage.get(), channels, uint64_t(width) * height);
    }
    return PlainImageData(std::move(storage), count, width, height, channels, vk::Format::eUndefined);
}

template <typename T>
PlainImageData<T> PlainImageData<T>::create(vk::Format format, uint32_t width, uint32_t height,
                                            uint32_t srcChannels, const T* pixels)
    requires std::same_as<T, unsigned char>
{
    const uint32_t channels = channelsFor(format, srcChannels);
    const uint64_t count = elementCount(width, height, channels);
    auto storage = allocatePixels<T>(count);
    if (pixels != nullptr) {
        // srcChannels must lie in 1 to 4 here, or convert stops with a fatal error; with UNDEFINED
        // it also sets the stored count.
        convertChannels(pixels, srcChannels, storage.get(), channels, uint64_t(width) * height);
    }
    return PlainImageData(std::move(storage), count, width, height, channels, format);
}

template <typename T>
void PlainImageData<T>::copyChannelsTo(PlainImageData& dst, std::span<const int> channelMap) const
    requires std::same_as<T, unsigned char>
{
    if (width != dst.width || height != dst.height) {
        // Every check runs before any pixel is written, so a rejected map leaves dst untouched.
        logging::fatal("Texture dimensions do not match", logging::StackTrace());
    }
    if (channelMap.size() > channels) {
        // One map entry per source channel at most; fewer entries leave the remaining source
        // channels unread.
        logging::fatal("Too many channels specified", logging::StackTrace());
    }
    for (const int target : channelMap) {
        // Negative entries need no bound because they are skipped below.
        if (target >= 0 && uint32_t(target) >= dst.channels) {
            logging::fatal(fmt::format("Channel {} does not exist in an image of {} channels", target,
                                       dst.channels),
                           logging::StackTrace());
        }
    }
    const uint64_t pixelCount = uint64_t(width) * height;
    for (uint64_t pixel = 0; pixel < pixelCount; ++pixel) {
        const T* in = storage + pixel * channels;
        T* out = dst.storage + pixel * dst.channels;
        for (std::size_t k = 0; k < channelMap.size(); ++k) {
            if (channelMap[k] >= 0) {
                // Example: map {2, -1, 0} on a 3-channel source writes source channel 0 to dst
                // channel 2, skips channel 1, and writes channel 2 to dst channel 0.
                out[channelMap[k]] = in[k];
            }
        }
    }
}

template <typename T>
void PlainImageData<T>::fillChannels(std::span<const uint32_t> channelIndices, std::span<const T> values)
    requires std::same_as<T, unsigned char>
{
    if (values.size() < channelIndices.size()) {
        // Extra values beyond the named channels are ignored.
        logging::fatal(fmt::format("{} channels named but only {} values given", channelIndices.size(),
                                   values.size()),
                       logging::StackTrace());
    }
    for (const uint32_t channel : channelIndices) {
        if (channel >= channels) {
            logging::fatal(fmt::format("Channel {} does not exist in an image of {} channels", channel, channels),
                           logging::StackTrace());
        }
    }
    const uint64_t pixelCount = uint64_t(width) * height;
    for (uint64_t pixel = 0; pixel < pixelCount; ++pixel) {
        T* out = storage + pixel * channels;
        for (std::size_t k = 0; k < channelIndices.size(); ++k) {
            // Example: indices {3} with values {255} makes every pixel opaque in a 4-channel
            // image.
            out[channelIndices[k]] = values[k];
        }
    }
}

// These match the extern declarations in the header; a member whose requires clause fails for a
// type is not instantiated for it.
template class PlainImageData<unsigned char>;
template class PlainImageData<float>;
template class PlainImageData<unsigned int>;
