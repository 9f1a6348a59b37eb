#include "backend/ImageDecoding.hpp"

#include <fmt/format.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <utility>
#include <vector>

// Both libraries report errors by longjmp. Each setjmp below sits in a small function whose frame,
// like every frame a longjmp can skip (the libraries' own and their callbacks), holds nothing with
// a destructor; the C++ code around them owns the libraries' structs and the pixel memory.

namespace {

constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The start-of-image marker and the first byte of the next marker.
constexpr unsigned char kJpegSignature[] = {0xFF, 0xD8, 0xFF};

bool startsWith(std::span<const unsigned char> bytes, std::span<const unsigned char> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

DecodedImage failure(std::string reason) {
    DecodedImage image;
    image.error = std::move(reason);
    return image;
}

// A library's reason may quote bytes of the file.
DecodedImage libraryFailure(const char* reason, std::size_t capacity) {
    return failure(printableText(std::string_view(reason, strnlen(reason, capacity)), capacity));
}

// The size check both decoders make between the header and the pixels. The decoded pixels have
// the file's channel count before they are stored at theirs: both must fit.
std::string sizeProblem(uint32_t width, uint32_t height, uint32_t fileChannels, uint32_t storedChannels,
                        const ImageLimits& limits) {
    return imageSizeProblem(width, height, std::max(fileChannels, storedChannels), limits);
}

MallocPtr<unsigned char> allocatePixels(uint32_t width, uint32_t height, uint32_t channels) {
    const std::size_t size = std::size_t(width) * height * channels;
    MallocPtr<unsigned char> pixels(static_cast<unsigned char*>(std::malloc(size)));
    if (!pixels) {
        throw std::bad_alloc();
    }
    return pixels;
}

// ------------------------------------------------------------------------------------------------
// PNG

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

// ------------------------------------------------------------------------------------------------
// JPEG

// A scan of end-of-band runs passes over every block in a few hundred bytes (60 ms at 16384 x 16384
// pixels), and libjpeg bounds their count by the file's size alone; its own files have 6 to 18.
constexpr int kMaxJpegScans = 100;

// A file of several scans (progressive, or one component a scan) keeps every coefficient of every
// component until its last scan: 64 of 2 bytes a block.
constexpr uint64_t kJpegBlockBytes = sizeof(JBLOCK);

// Each scan passes over every block of its components, however few bytes it has. A file within the
// limits keeps its coefficients and its pixels in the largest buffer, so it has fewer blocks than
// maxBytes / kJpegBlockBytes: 0.73 of them for CMYK, 0.67 for grey. libjpeg's scripts pass over
// each block at most 6 times (2 DC and 4 AC scans a component of grey, RGB and CMYK files), and so
// do the scans mozjpeg chooses from its candidates: a CMYK file at the memory limit makes 4.4 passes
// over maxBytes / kJpegBlockBytes blocks, the others fewer. The scans of a file may make 5: 84
// million blocks with 2 GiB. The worst file within that bound (20 scans refining all 63
// coefficients of 16384 x 16384 grey pixels) decodes in about 7 s on this machine, where one scan
// of that image takes 3 to 4 s.
constexpr uint64_t kMaxJpegPassesOverTheLargestBuffer = 5;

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

// The blocks a scan of these frame components (their indices in comp_info) passes over: all of one
// component's, or for several the whole MCUs, each of every component's h x v blocks.
uint64_t jpegScanBlocks(const jpeg_decompress_struct& info, std::span<const int> components) {
    if (components.size() == 1) {
        const jpeg_component_info& single = info.comp_info[components[0]];
        return uint64_t(single.width_in_blocks) * single.height_in_blocks;
    }
    uint64_t blocksInMcu = 0;
    for (const int c : components) {
        blocksInMcu += uint64_t(info.comp_info[c].h_samp_factor) * info.comp_info[c].v_samp_factor;
    }
    const uint64_t mcuWidth = uint64_t(info.max_h_samp_factor) * DCTSIZE;
    const uint64_t mcuHeight = uint64_t(info.max_v_samp_factor) * DCTSIZE;
    return (info.image_width + mcuWidth - 1) / mcuWidth * ((info.image_height + mcuHeight - 1) / mcuHeight) *
           blocksInMcu;
}

// The scans of a JPEG and the blocks they pass over together, counted from the scans' headers in
// the bytes before libjpeg decodes any, so that a file of too many costs nothing. Segments are
// passed over by their lengths, and what lies between them (the entropy-coded data, in which 0xFF
// is followed by 0 or a restart marker) up to the next marker: a stray byte that libjpeg refuses
// is passed over too, so no scan libjpeg reads is missed. Counting ends past kMaxJpegScans.
struct JpegScans {
    int count = 0;
    uint64_t blocks = 0;
};

JpegScans countJpegScans(const jpeg_decompress_struct& info, std::span<const unsigned char> bytes) {
    constexpr unsigned char kStartOfScan = 0xDA;
    constexpr unsigned char kEndOfImage = 0xD9;
    // Markers without a length: restart markers, the start of the image and TEM.
    const auto standsAlone = [](unsigned char marker) { return (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01; };
    std::vector<int> frameIds(std::size_t(info.num_components));
    for (int c = 0; c < info.num_components; ++c) {
        frameIds[std::size_t(c)] = info.comp_info[c].component_id;
    }
    JpegScans scans;
    auto at = bytes.begin() + 2; // after the start-of-image marker
    while (scans.count <= kMaxJpegScans) {
        at = std::find(at, bytes.end(), 0xFF);
        at = std::find_if(at, bytes.end(), [](unsigned char byte) { return byte != 0xFF; });
        if (at == bytes.end() || *at == kEndOfImage) {
            break;
        }
        const unsigned char marker = *at++;
        // 0: a 0xFF byte of entropy-coded data.
        if (marker == 0x00 || standsAlone(marker)) {
            continue;
        }
        if (bytes.end() - at < 2) {
            break;
        }
        const std::size_t length = std::size_t(at[0]) << 8 | at[1];
        const std::size_t present = std::min<std::size_t>(length, std::size_t(bytes.end() - at));
        if (marker == kStartOfScan && present >= 3) {
            // The component count, then an identifier and the tables' numbers for each.
            const std::size_t count = std::min<std::size_t>(at[2], (present - 3) / 2);
            std::vector<int> selectors(count);
            for (std::size_t i = 0; i < count; ++i) {
                selectors[i] = at[3 + 2 * i];
            }
            ++scans.count;
            // A scan libjpeg refuses passes over nothing.
            if (const auto components = jpegScanComponents(frameIds, selectors)) {
                scans.blocks += jpegScanBlocks(info, *components);
            }
        }
        at += std::ptrdiff_t(present);
    }
    return scans;
}

// Why scans that pass over these many blocks cost more than the limits allow, or "".
std::string jpegScanProblem(const JpegScans& scans, const ImageLimits& limits) {
    const uint64_t bufferBlocks = limits.maxBytes / kJpegBlockBytes;
    if (scans.blocks > kMaxJpegPassesOverTheLargestBuffer * bufferBlocks) {
        return fmt::format("the file's {} scans pass over {} blocks, more than {} times the {} blocks whose "
                           "coefficients the device's largest buffer holds",
                           scans.count, scans.blocks, kMaxJpegPassesOverTheLargestBuffer, bufferBlocks);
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

} // namespace

bool jpegWarningIsDamage(int code) {
    const auto* warning = std::find_if(std::begin(kJpegWarnings), std::end(kJpegWarnings),
                                       [code](const JpegWarning& w) { return w.code == code; });
    return warning == std::end(kJpegWarnings) || warning->damage;
}

std::optional<std::vector<int>> jpegScanComponents(std::span<const int> frameIds, std::span<const int> selectors) {
    const std::span<const int> searched = frameIds.first(std::min<std::size_t>(frameIds.size(), MAX_COMPS_IN_SCAN));
    std::vector<int> components;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        int found = -1;
        for (std::size_t c = i; c < searched.size() && found < 0; ++c) {
            if (searched[c] == selectors[i]) {
                found = int(c);
            }
        }
        if (found < 0 || std::find(components.begin(), components.end(), found) != components.end()) {
            return std::nullopt;
        }
        components.push_back(found);
    }
    return components;
}

std::string imageSizeProblem(uint32_t width, uint32_t height, uint32_t pixelBytes, const ImageLimits& limits) {
    if (width == 0 || height == 0) {
        return fmt::format("the image is {} x {} pixels: it has none", width, height);
    }
    if (std::max(width, height) > limits.maxDimension) {
        return fmt::format("the image is {} x {} pixels, more than the device's {} of {}", width, height,
                           limits.maxDimensionName, limits.maxDimension);
    }
    const uint64_t pixels = uint64_t(width) * height;
    if (pixelBytes != 0 && pixels > SIZE_MAX / pixelBytes) {
        return fmt::format("the image's {} x {} pixels of {} bytes are more bytes than memory can count", width,
                           height, pixelBytes);
    }
    if (const uint64_t bytes = pixels * pixelBytes; bytes > limits.maxBytes) {
        return fmt::format("the image's {} x {} pixels of {} bytes make {} bytes, more than the device's largest "
                           "buffer of {}",
                           width, height, pixelBytes, bytes, limits.maxBytes);
    }
    return {};
}

std::string printableText(std::string_view text, std::size_t limit) {
    std::string result(text.substr(0, limit));
    std::replace_if(result.begin(), result.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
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
    return failure("unknown image type");
}
