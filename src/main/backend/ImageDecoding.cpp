/*
 * Decides by the leading bytes whether data is PNG or JPEG and hands it to that decoder, and holds
 * the helpers both decoders share: building a failed result, making a library's message printable,
 * checking an image's size against the device limits and allocating its pixels. imageSizeProblem
 * returns the first problem it finds, or an empty string when there is none.
 */
#include "backend/ImageDecoding.hpp"

#include "backend/JpegDecoding.hpp"
#include "backend/PngDecoding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The start-of-image marker and the first byte of the next marker.
constexpr unsigned char kJpegSignature[] = {0xFF, 0xD8, 0xFF};

// Data shorter than the signature never matches, so a truncated header ends as "unknown image
// type".
bool startsWith(std::span<const unsigned char> bytes, std::span<const unsigned char> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

} // namespace

namespace decoding {

DecodedImage failure(std::string reason) {
    DecodedImage image;
    image.error = std::move(reason);
    return image;
}

DecodedImage libraryFailure(const char* reason, std::size_t capacity) {
    // strnlen stops at `capacity`, so a message buffer without a terminator is not read past its
    // end.
    return failure(printableText(std::string_view(reason, strnlen(reason, capacity)), capacity));
}

std::string sizeProblem(uint32_t width, uint32_t height, uint32_t fileChannels, uint32_t storedChannels,
                        const ImageLimits& limits) {
    // Checked at the larger count: a 3-channel file stored at 4 channels is measured at 4 bytes a
    // pixel.
    return imageSizeProblem(width, height, std::max(fileChannels, storedChannels), limits);
}

MallocPtr<unsigned char> allocatePixels(uint32_t width, uint32_t height, uint32_t channels) {
    // This product fits in size_t only when the sizes passed the size check first.
    const std::size_t size = std::size_t(width) * height * channels;
    MallocPtr<unsigned char> pixels(static_cast<unsigned char*>(std::malloc(size)));
    if (!pixels) {
        throw std::bad_alloc();
    }
    return pixels;
}

} // namespace decoding

std::string imageSizeProblem(uint32_t width, uint32_t height, uint32_t pixelBytes, const ImageLimits& limits) {
    if (width == 0 || height == 0) {
        return fmt::format("the image is {} x {} pixels: it has none", width, height);
    }
    if (std::max(width, height) > limits.maxDimension) {
        return fmt::format("the image is {} x {} pixels, more than the device's {} of {}", width, height,
                           limits.maxDimensionName, limits.maxDimension);
    }
    const uint64_t pixels = uint64_t(width) * height;
    // Tests for overflow before multiplying. A pixelBytes of 0 skips the division and then counts
    // as 0 bytes.
    if (pixelBytes != 0 && pixels > SIZE_MAX / pixelBytes) {
        return fmt::format("the image's {} x {} pixels of {} bytes are more bytes than memory can count", width,
                           height, pixelBytes);
    }
    if (const uint64_t bytes = pixels * pixelBytes; bytes > limits.maxBytes) {
        // For example, 4096 x 4096 pixels of 4 bytes make 67108864 bytes.
        return fmt::format("the image's {} x {} pixels of {} bytes make {} bytes, more than the device's largest "
                           "buffer of {}",
                           width, height, pixelBytes, bytes, limits.maxBytes);
    }
    return {};
}

std::string printableText(std::string_view text, std::size_t limit) {
    std::string result(text.substr(0, limit));
    // Turns into '?' every byte outside space to tilde, including those above 127, whether char is
    // signed or not.
    std::replace_if(result.begin(), result.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    // "..." is added only when the text was cut. A 70-character text with the limit of 64 gives 64
    // characters, then "...".
    return text.size() > limit ? result + "..." : result;
}

DecodedImage decodePngOrJpeg(std::span<const unsigned char> bytes, const ImageLimits& limits,
                             uint32_t storedChannels) {
    if (startsWith(bytes, kPngSignature)) {
        return decodePng(bytes, limits, storedChannels);
    }
    if (startsWith(bytes, kJpegSignature)) {
        return decodeJpeg(bytes, limits, storedChannels);
    }
    return decoding::failure("unknown image type");
}
