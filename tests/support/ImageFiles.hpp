#pragma once

#include "backend/ImageDecoding.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// Image files as bytes, written by stb_image_write, for the tests of the decoders. Each throws
// std::runtime_error when the writer fails.
std::vector<unsigned char> encodePng(int width, int height, int channels, std::span<const unsigned char> pixels);
std::vector<unsigned char> encodeJpeg(int width, int height, int channels, std::span<const unsigned char> pixels);
// Three floats a texel; widths from 8 to 32767 get run-length encoded rows.
std::vector<unsigned char> encodeRadianceHdr(int width, int height, std::span<const float> rgb);

// One scan of a progressive JPEG: coefficients ss to se of every block (0 to 0: the DC ones) of the
// components it names by their index in the frame (none named: every component, as a DC scan may),
// sent down to bit al; ah is the bit the scan before sent them down to, 0 in a first scan.
struct ProgressiveScan {
    unsigned char ss = 0;
    unsigned char se = 0;
    unsigned char ah = 0;
    unsigned char al = 0;
    std::vector<unsigned char> components = {};
};

// How encodeJpegWithLibjpeg writes a file, beyond libjpeg's defaults.
struct LibjpegOptions {
    bool ycck = false;        // CMYK stored as YCCK
    bool adobeMarker = true;  // libjpeg writes one with every CMYK and YCCK file
    int adobeTransform = -1;  // the transform code the Adobe marker gives, when not libjpeg's own
    unsigned char jfifMajor = 1; // the JFIF revision of grey and colour files
    unsigned char jfifMinor = 1;
    bool progressive = false;            // libjpeg's own progressive script
    std::vector<ProgressiveScan> scans = {}; // or this one
};
// A JPEG written by libjpeg at quality 100 from pixels of 1 (grey), 3 (RGB, stored as YCbCr with
// chroma halved both ways) or 4 (CMYK as Adobe files store it) channels.
std::vector<unsigned char> encodeJpegWithLibjpeg(int width, int height, int channels,
                                                 std::span<const unsigned char> pixels,
                                                 const LibjpegOptions& options = {});

// Pictures of varied values, so that the encoders above use more than their shortest forms.
std::vector<unsigned char> variedPixels(int width, int height, int channels);
std::vector<float> variedTexels(int width, int height); // three floats a texel

// PNG files put together chunk by chunk, for the kinds stb_image_write does not write.
std::vector<unsigned char> pngChunk(std::string_view type, std::span<const unsigned char> data);
struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned char bitDepth = 8;
    unsigned char colourType = 0; // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    unsigned char interlace = 0;  // 1: Adam7
};
// The signature, the header, `chunks` (PLTE, tRNS), the raw rows (each led by its filter byte)
// compressed into one IDAT chunk, and the end chunk.
std::vector<unsigned char> pngFile(const PngHeader& header, std::span<const unsigned char> rows,
                                   std::span<const unsigned char> chunks = {});

// A component of a JPEG's frame: its identifier, which scans name it by, and its sampling factors.
struct JpegComponent {
    unsigned char id = 1;
    unsigned char h = 1;
    unsigned char v = 1;
};

// A progressive JPEG of width x height pixels whose coefficients are all zero (mid grey), of
// `components` components numbered from 1 and sampled alike (1: grey, 4: CMYK, no marker saying
// otherwise), sent in `scans`: a DC scan takes a bit a block, an AC scan one end-of-band run (15
// bits) for every 32767 blocks.
std::vector<unsigned char> progressiveJpeg(uint32_t width, uint32_t height, int components,
                                           std::span<const ProgressiveScan> scans);
// The same with the frame's components given: a scan names each of its components by that
// component's identifier and passes over the blocks of the component at that index.
std::vector<unsigned char> progressiveJpeg(uint32_t width, uint32_t height,
                                           std::span<const JpegComponent> components,
                                           std::span<const ProgressiveScan> scans);
// 1 + 882 x `components` scans, each passing over every block of its components: the DC scan of
// all, then every AC coefficient alone, first down to bit 13 (the highest libjpeg allows), then a
// bit a scan, each step for every component in turn.
std::vector<ProgressiveScan> everyAcBitInItsOwnScan(int components = 1);

// `jpeg` with two segments after its start-of-image marker that a reader must pass over by their
// lengths: a comment whose bytes look like markers (0xFF and a scan's start, 0xFF and the image's
// end), and an APP1 segment holding an EXIF-style thumbnail, a whole JPEG with a scan of its own.
std::vector<unsigned char> withMarkersInsideSegments(std::span<const unsigned char> jpeg);

// What the tests hold images to: the 2D limits of a device like this machine's.
inline constexpr ImageLimits kTextureLimits{16384, "maxImageDimension2D", uint64_t(1) << 31};

// A file every decoder must refuse, within a second, with this reason (held to kTextureLimits).
struct CraftedImage {
    std::string name;
    std::vector<unsigned char> bytes;
    std::string reason;
};
// Huffman tables of more than 256 codes, a table used before it is defined, sizes beyond the
// limits, big sizes with almost no data, coefficients that with the pixels pass the limits, many
// scans over every block (also behind segments holding markers, and naming components by a
// repeated identifier), stray bytes, files cut short at several points, a wrong signature.
std::vector<CraftedImage> craftedImages();

} // namespace test
