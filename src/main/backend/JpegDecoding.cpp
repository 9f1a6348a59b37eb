#include "backend/JpegDecoding.hpp"

#include "backend/JpegScans.hpp"

#include <fmt/format.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// libjpeg reports errors by longjmp. Each setjmp below sits in a small function whose frame, like
// every frame a longjmp can skip (libjpeg's own and its callbacks), holds nothing with a destructor;
// the C++ code around them owns libjpeg's structs and the pixel memory.

namespace {

using decoding::allocatePixels;
using decoding::failure;
using decoding::libraryFailure;
using decoding::sizeProblem;

// libjpeg's warnings, each told apart: damage refuses the file, the others are passed over as other
// readers pass over them. A warning not listed here is damage.
struct JpegWarning {
    int code;
    bool damage;
};
constexpr JpegWarning kJpegWarnings[] = {
    {JWRN_ADOBE_XFORM, false},      // an Adobe transform code it does not know: YCbCr assumed for 3
                                    // components, YCCK for 4
    {JWRN_JFIF_MAJOR, false},       // a JFIF revision other than 1 (2.01), read as 1's fields
    {JWRN_ARITH_BAD_CODE, true},    // corrupt arithmetic-coded data
    {JWRN_BOGUS_PROGRESSION, true}, // a coefficient refined that was never sent, or sent twice
    {JWRN_EXTRANEOUS_DATA, true},   // stray bytes before a marker
    {JWRN_HIT_MARKER, true},        // a scan's data ends before its blocks do
    {JWRN_HUFF_BAD_CODE, true},     // corrupt Huffman-coded data
    {JWRN_JPEG_EOF, true},          // the file ends before the image does
    {JWRN_MUST_RESYNC, true},       // a restart marker missing or out of order
    {JWRN_NOT_SEQUENTIAL, true},    // a sequential file's scan with progressive parameters
    {JWRN_TOO_MUCH_DATA, true},     // more rows asked for than the image has
    {JWRN_BOGUS_ICC, true},         // a broken colour profile
};

// libjpeg's decompressor for one decode, and its reason when it fails.
struct JpegDecode {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    char error[JMSG_LENGTH_MAX];
    uint64_t memoryLeft = 0; // beside the pixels, for libjpeg's working memory
};

void describeTooManyScans(JpegDecode& decode) {
    std::snprintf(decode.error, sizeof(decode.error), "the file has more than %d scans", kMaxJpegScans);
}

[[noreturn]] void jpegFail(j_common_ptr common) {
    auto* decode = static_cast<JpegDecode*>(common->client_data);
    if (common->err->msg_code == JERR_NO_BACKING_STORE) {
        // What libjpeg says when its working memory would pass max_memory_to_use.
        std::snprintf(decode->error, sizeof(decode->error),
                      "libjpeg needs more than the %llu bytes the device's largest buffer leaves beside the pixels",
                      static_cast<unsigned long long>(decode->memoryLeft));
    } else {
        (*common->err->format_message)(common, decode->error);
    }
    std::longjmp(decode->failed, 1);
}

// A warning of damage (data cut short, corrupt data) fails the decode like an error; trace
// messages are dropped.
void jpegMessage(j_common_ptr common, int level) {
    if (level < 0 && jpegWarningIsDamage(common->err->msg_code)) {
        jpegFail(common);
    }
}

// Called before each piece of input is consumed, and so after each scan's header is read. The scans
// are counted from the bytes before decoding starts (countJpegScans); libjpeg's own count holds here.
void jpegProgress(j_common_ptr common) {
    auto* decode = static_cast<JpegDecode*>(common->client_data);
    if (decode->info.input_scan_number > kMaxJpegScans) {
        describeTooManyScans(*decode);
        std::longjmp(decode->failed, 1);
    }
}

class JpegReader {
public:
    JpegReader() : decode() {
        decode.info.err = jpeg_std_error(&decode.errors);
        decode.errors.error_exit = jpegFail;
        decode.errors.emit_message = jpegMessage;
        decode.info.client_data = &decode;
        decode.progress.progress_monitor = jpegProgress;
    }
    // Frees nothing for a decompressor never created: its memory manager is still null.
    ~JpegReader() { jpeg_destroy_decompress(&decode.info); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    JpegDecode decode;
};

// Reads the markers up to the first scan.
bool readJpegHeader(JpegDecode& decode, const unsigned char* bytes, unsigned long size) {
    if (setjmp(decode.failed)) {
        return false;
    }
    jpeg_create_decompress(&decode.info);
    // Creating the decompressor clears every field but the error handler and the client data.
    decode.info.progress = &decode.progress;
    jpeg_mem_src(&decode.info, bytes, size);
    jpeg_read_header(&decode.info, TRUE);
    return true;
}

// The bytes of the coefficients libjpeg keeps between scans, whole rows of each component's
// sampling; none for a file of one scan, which it decodes a row of blocks at a time.
uint64_t jpegCoefficientBytes(const jpeg_decompress_struct& info) {
    uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto roundUp = [](uint64_t value, uint64_t step) { return (value + step - 1) / step * step; };
        bytes += roundUp(component.width_in_blocks, uint64_t(component.h_samp_factor)) *
                 roundUp(component.height_in_blocks, uint64_t(component.v_samp_factor)) * kJpegBlockBytes;
    }
    return bytes;
}

// Why libjpeg's coefficients and the decoded pixels (pixelBytes, within maxBytes) together cannot be
// held within `limits`, or "".
std::string jpegMemoryProblem(jpeg_decompress_struct& info, uint64_t pixelBytes, const ImageLimits& limits) {
    const uint64_t coefficientBytes = jpeg_has_multiple_scans(&info) ? jpegCoefficientBytes(info) : 0;
    if (coefficientBytes > limits.maxBytes - pixelBytes) {
        return fmt::format("the image's {} x {} pixels keep {} bytes of coefficients between scans, {} bytes with "
                           "the pixels, more than the device's largest buffer of {}",
                           info.image_width, info.image_height, coefficientBytes, coefficientBytes + pixelBytes,
                           limits.maxBytes);
    }
    return {};
}

// a * b / 255, rounded.
unsigned char product255(unsigned a, unsigned b) {
    const unsigned product = a * b + 128;
    return static_cast<unsigned char>((product + (product >> 8)) >> 8);
}

// CMYK to RGB as Adobe's files store CMYK, inverted (255 for no ink): each colour times black / 255.
// Photoshop and libjpeg mark every CMYK and YCCK file they write with Adobe's APP14 marker; a file
// without it does not say which convention it follows, and is read by the same one.
void cmykToRgb(const unsigned char* cmyk, unsigned char* rgb, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        rgb[0] = product255(cmyk[0], cmyk[3]);
        rgb[1] = product255(cmyk[1], cmyk[3]);
        rgb[2] = product255(cmyk[2], cmyk[3]);
    }
}

// Starts decompressing. A progressive file is read whole here, so one that is cut short or corrupt
// fails before the pixels are allocated.
bool startJpegDecompress(JpegDecode& decode) {
    if (setjmp(decode.failed)) {
        return false;
    }
    jpeg_start_decompress(&decode.info);
    return true;
}

// Decodes every row into `pixels` (rowBytes a row), a CMYK one through `cmykRow` first, then
// reads on to the end of the image, so that a file cut short anywhere is refused.
bool readJpegRows(JpegDecode& decode, unsigned char* pixels, std::size_t rowBytes, unsigned char* cmykRow) {
    if (setjmp(decode.failed)) {
        return false;
    }
    jpeg_decompress_struct& info = decode.info;
    while (info.output_scanline < info.output_height) {
        unsigned char* row = pixels + std::size_t(info.output_scanline) * rowBytes;
        JSAMPROW target = cmykRow != nullptr ? cmykRow : row;
        if (jpeg_read_scanlines(&info, &target, 1) != 1) {
            std::snprintf(decode.error, sizeof(decode.error), "row %u cannot be read", info.output_scanline);
            return false;
        }
        if (cmykRow != nullptr) {
            cmykToRgb(cmykRow, row, info.output_width);
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

DecodedImage decodeJpeg(std::span<const unsigned char> bytes, const ImageLimits& limits, uint32_t storedChannels) {
    JpegReader reader;
    JpegDecode& decode = reader.decode;
    if (!readJpegHeader(decode, bytes.data(), bytes.size())) {
        return libraryFailure(decode.error, sizeof(decode.error));
    }
    jpeg_decompress_struct& info = decode.info;
    // Arithmetic coding, which few writers use, is refused, so that crafted files reach only
    // libjpeg's Huffman decoders. libjpeg itself refuses the lossless and hierarchical processes.
    if (info.arith_code) {
        return failure("arithmetic-coded JPEG files are not read");
    }
    DecodedImage image;
    bool cmyk = false;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        image.channels = 1;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        info.out_color_space = JCS_RGB;
        image.channels = 3;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // libjpeg turns YCCK into CMYK.
        info.out_color_space = JCS_CMYK;
        image.channels = 3;
        cmyk = true;
        break;
    default:
        return failure(fmt::format("{} components of an unknown colour space", info.num_components));
    }
    image.width = info.image_width;
    image.height = info.image_height;
    if (std::string problem = sizeProblem(image.width, image.height, image.channels, storedChannels, limits);
        !problem.empty()) {
        return failure(std::move(problem));
    }
    // Within maxBytes, as the size check above made sure.
    const uint64_t pixelBytes = uint64_t(image.width) * image.height * image.channels;
    if (std::string problem = jpegMemoryProblem(info, pixelBytes, limits); !problem.empty()) {
        return failure(std::move(problem));
    }
    const JpegScans scans = countJpegScans(info, bytes);
    if (scans.count > kMaxJpegScans) {
        describeTooManyScans(decode);
        return libraryFailure(decode.error, sizeof(decode.error));
    }
    if (std::string problem = jpegScanProblem(scans, limits); !problem.empty()) {
        return failure(std::move(problem));
    }
    // libjpeg holds its own working memory (the coefficients, its rows and tables) to what is left;
    // 0 would be no limit.
    decode.memoryLeft = std::max<uint64_t>(limits.maxBytes - pixelBytes, 1);
    info.mem->max_memory_to_use = long(std::min<uint64_t>(decode.memoryLeft, LONG_MAX));
    if (!startJpegDecompress(decode)) {
        return libraryFailure(decode.error, sizeof(decode.error));
    }
    image.pixels = allocatePixels(image.width, image.height, image.channels);
    std::vector<unsigned char> cmykRow(cmyk ? std::size_t(image.width) * 4 : 0);
    if (!readJpegRows(decode, image.pixels.get(), std::size_t(image.width) * image.channels,
                      cmyk ? cmykRow.data() : nullptr)) {
        return libraryFailure(decode.error, sizeof(decode.error));
    }
    return image;
}

bool jpegWarningIsDamage(int code) {
    const auto* warning = std::find_if(std::begin(kJpegWarnings), std::end(kJpegWarnings),
                                       [code](const JpegWarning& w) { return w.code == code; });
    return warning == std::end(kJpegWarnings) || warning->damage;
}
