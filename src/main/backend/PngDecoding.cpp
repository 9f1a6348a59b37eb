#include "backend/PngDecoding.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

// libpng reports errors by longjmp. Each setjmp below sits in a small function whose frame, like
// every frame a longjmp can skip (libpng's own and its callbacks), holds nothing with a destructor;
// the C++ code around them owns libpng's structs and the pixel memory.

namespace {

using decoding::allocatePixels;
using decoding::failure;
using decoding::libraryFailure;
using decoding::sizeProblem;

// The bytes libpng reads, and its reason when it fails.
struct PngSource {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    char error[200] = {};
};

void pngError(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->error, sizeof(source->error), "%s", message);
    png_longjmp(png, 1);
}

// libpng warns of what it reads past (an ancillary chunk with a bad CRC, which it drops, and benign
// errors): such a file is still read.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, std::size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->position) {
        png_error(png, "the data ends before the image does");
    }
    std::memcpy(out, source->bytes + source->position, count);
    source->position += count;
}

// libpng's structs for one decode.
class PngReader {
public:
    explicit PngReader(PngSource& source)
        : png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngError, pngWarning)) {
        if (png != nullptr) {
            info = png_create_info_struct(png);
            png_set_read_fn(png, &source, pngRead);
            // The device's limits, checked after the header, are the ones that speak.
            png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
            // Only the chunks decoding needs are kept (IHDR, PLTE, tRNS, IDAT, IEND); the others
            // are passed over in small pieces, since libpng would allocate and clear a text chunk's
            // whole claimed length, a gigabyte for a file of 300 bytes.
            png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        }
    }
    ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Reads the chunks before the image data.
bool readPngHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    return true;
}

// The channel count the transformations of readPngPixels give.
uint32_t pngChannels(png_structp png, png_infop info) {
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY:
        return transparency ? 2 : 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_PALETTE:
    case PNG_COLOR_TYPE_RGB:
        return transparency ? 4 : 3;
    default:
        return 4;
    }
}

// Deflate packs at most 1032 bytes into one (runs of 258 bytes in two bits), so the data after the
// header bounds the image it can hold. Returns why it cannot hold this one, or "".
std::string pngDataProblem(png_structp png, png_infop info, std::size_t bytesLeft) {
    constexpr uint64_t kDeflateMaxRatio = 1032;
    const uint64_t rowBytes =
        (uint64_t(png_get_image_width(png, info)) * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8;
    const uint32_t height = png_get_image_height(png, info);
    const uint64_t capacity = std::min<uint64_t>(bytesLeft, UINT64_MAX / kDeflateMaxRatio) * kDeflateMaxRatio;
    if (height > capacity / rowBytes) {
        return fmt::format("{} rows of {} bytes cannot be packed into the {} bytes left", height, rowBytes, bytesLeft);
    }
    return {};
}

// Decodes the image into `rows`, then reads the chunks after it, so that a file cut short anywhere
// is refused.
bool readPngPixels(png_structp png, png_infop info, png_bytepp rows, std::size_t rowBytes) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != rowBytes) {
        png_error(png, "the rows decode to an unexpected size");
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

} // namespace

DecodedImage decodePng(std::span<const unsigned char> bytes, const ImageLimits& limits, uint32_t storedChannels) {
    PngSource source;
    source.bytes = bytes.data();
    source.size = bytes.size();
    PngReader reader(source);
    if (reader.png == nullptr || reader.info == nullptr) {
        throw std::bad_alloc();
    }
    if (!readPngHeader(reader.png, reader.info)) {
        return libraryFailure(source.error, sizeof(source.error));
    }
    DecodedImage image;
    image.width = png_get_image_width(reader.png, reader.info);
    image.height = png_get_image_height(reader.png, reader.info);
    image.channels = pngChannels(reader.png, reader.info);
    if (std::string problem = sizeProblem(image.width, image.height, image.channels, storedChannels, limits);
        !problem.empty()) {
        return failure(std::move(problem));
    }
    // Checked before the pixels are allocated, so that a header claiming much costs nothing.
    if (std::string problem = pngDataProblem(reader.png, reader.info, source.size - source.position);
        !problem.empty()) {
        return failure(std::move(problem));
    }
    image.pixels = allocatePixels(image.width, image.height, image.channels);
    const std::size_t rowBytes = std::size_t(image.width) * image.channels;
    std::vector<png_bytep> rows(image.height);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = image.pixels.get() + y * rowBytes;
    }
    if (!readPngPixels(reader.png, reader.info, rows.data(), rowBytes)) {
        return libraryFailure(source.error, sizeof(source.error));
    }
    return image;
}
