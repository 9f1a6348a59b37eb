#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// 16-bit samples cut to their high 8 bits, and the channel counts below.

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

// Whether libjpeg's warning of this message code tells of damage, which refuses the file: every
// warning but an unknown JFIF revision and an unknown Adobe transform code, and every code libjpeg
// may add.
bool jpegWarningIsDamage(int code);

// The frame components (their indices in the frame) that a JPEG scan's component selectors name,
// as libjpeg matches them, or none when libjpeg refuses the scan. Identifiers may repeat in a frame:
// selector i takes the first component of its identifier among the frame's first four whose index is
// i or more (libjpeg looks for a scan slot still empty at the component's index). A selector that
// finds none, or a component taken twice, refuses the scan.
std::optional<std::vector<int>> jpegScanComponents(std::span<const int> frameIds, std::span<const int> selectors);

// The pixels of a PNG or JPEG file held in memory, 8 bits a channel, or the reason why there are
// none.
struct DecodedImage {
    MallocPtr<unsigned char> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::string error; // printable, empty on success
};

// Decodes PNG (told by its signature) with libpng and JPEG with libjpeg-turbo; other data is
// "unknown image type". The header is read first: an image whose size imageSizeProblem refuses,
// counted at `storedChannels` bytes a pixel (0: the file's own count), is refused before any
// pixel is decoded, and so is a PNG whose data left cannot hold its rows and a JPEG whose memory or
// scans cost more than the limits allow (below).
//   PNG:  grey stays 1 channel, grey with alpha 2, RGB 3, RGBA 4; palette images become RGB, and
//         a transparency chunk adds an alpha channel to palette, grey and RGB images; samples of
//         fewer than 8 bits are spread to 8, those of 16 bits cut to their high byte.
//   JPEG: grey is 1 channel, every colour JPEG 3 (RGB). CMYK files, and YCCK ones, which libjpeg
//         turns into CMYK, become RGB as Adobe's files store CMYK, inverted: each colour times
//         black / 255. A file without Adobe's marker is read the same way, since nothing in it
//         says which convention it follows. Only Huffman-coded baseline and progressive files are
//         read (libjpeg refuses the other processes; arithmetic coding is refused here). A file
//         of several scans (progressive, or a scan a component) keeps its coefficients until the
//         last: with the pixels they must fit in maxBytes, and libjpeg is held to what the pixels
//         leave. Every scan passes over all blocks of its components: a file of far more scans than
//         encoders write (kMaxJpegScans), or whose scans together pass over more than 5 times the
//         blocks maxBytes holds coefficients for, is refused. A warning of damage (data cut short,
//         corrupt data, stray bytes) refuses the file like an error; the others (a JFIF revision or
//         an Adobe transform code libjpeg does not know) do not.
DecodedImage decodePngOrJpeg(std::span<const unsigned char> bytes, const ImageLimits& limits,
                             uint32_t storedChannels);
