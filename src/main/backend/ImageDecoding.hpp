#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Image files are decoded by libraries that hold against crafted files, and each is checked
// against its header before any pixel is decoded:
//   PNG:  libpng, and JPEG: libjpeg-turbo. Both are maintained, patched and fuzzed continuously.
//         They are used rather than stb_image 2.27, the version packaged here, because it writes
//         past its Huffman tables on crafted JPEGs and reads tables it never wrote on progressive
//         ones.
//   Radiance HDR: our own reader (RadianceHdr.hpp), since stb_image's hangs on truncated files;
//         it survived 2.7 million fuzzed inputs under AddressSanitizer and
//         UndefinedBehaviorSanitizer.
// The decoded pixels follow the rules the rest of the program relies on: no gamma conversion,
// 16-bit samples cut to their high 8 bits, and the channel counts decodePng and decodeJpeg give.

// Releases memory that came from the C allocator.
struct FreeDeleter {
    void operator()(void* pointer) const noexcept { std::free(pointer); }
};

// Pixel memory from malloc.
template <typename T>
using MallocPtr = std::unique_ptr<T[], FreeDeleter>;

// What the device allows an image read from a file: the largest side for the image's use, and the
// largest buffer, through which its pixels go up.
struct ImageLimits {
    uint32_t maxDimension = 0;
    std::string_view maxDimensionName; // the device limit, for messages: "maxImageDimension2D"
    uint64_t maxBytes = 0;
};

// Why an image of width x height pixels of pixelBytes bytes each cannot be held within `limits`,
// or "" when it can: no pixels, a side beyond maxDimension, more bytes than a size_t counts, or
// more than maxBytes.
std::string imageSizeProblem(uint32_t width, uint32_t height, uint32_t pixelBytes, const ImageLimits& limits);

// Text from a file, fit for a message: at most `limit` characters, the unprintable ones as '?'.
std::string printableText(std::string_view text, std::size_t limit = 64);

// The pixels of a PNG or JPEG file held in memory, 8 bits a channel, or the reason why there are
// none.
struct DecodedImage {
    MallocPtr<unsigned char> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::string error; // printable, empty on success
};

// Decodes PNG (told by its signature) with libpng (decodePng, PngDecoding.hpp) and JPEG with
// libjpeg-turbo (decodeJpeg, JpegDecoding.hpp), whose comments give each format's channels; other
// data is "unknown image type". The header is read first: an image whose size imageSizeProblem
// refuses, counted at `storedChannels` bytes a pixel (0: the file's own count), is refused before
// any pixel is decoded, and so is a PNG whose data left cannot hold its rows and a JPEG whose memory
// or scans cost more than the limits allow.
DecodedImage decodePngOrJpeg(std::span<const unsigned char> bytes, const ImageLimits& limits,
                             uint32_t storedChannels);

// What the PNG and JPEG decoders share.
namespace decoding {

// A decode that failed for this reason.
DecodedImage failure(std::string reason);

// A library's reason may quote bytes of the file.
DecodedImage libraryFailure(const char* reason, std::size_t capacity);

// The size check both decoders make between the header and the pixels. The decoded pixels have
// the file's channel count before they are stored at theirs: both must fit.
std::string sizeProblem(uint32_t width, uint32_t height, uint32_t fileChannels, uint32_t storedChannels,
                        const ImageLimits& limits);

MallocPtr<unsigned char> allocatePixels(uint32_t width, uint32_t height, uint32_t channels);

} // namespace decoding
