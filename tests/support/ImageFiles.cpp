/*
 * Produces image files as byte vectors for the decoder tests, in three ways. Well-formed PNG, JPEG
 * and Radiance HDR files come from stb_image_write, whose output callback appends to a vector.
 * Files with chosen settings come from libjpeg, writing into memory. Malformed or extreme files
 * are assembled by hand from JPEG segments and PNG chunks. The hand-made progressive JPEGs have
 * all-zero coefficients, so each scan's entropy data depends only on how many blocks the scan
 * covers, and craftedImages pairs each file with the reason a decoder must give for refusing it.
 */
#include "support/ImageFiles.hpp"

#include <stb_image_write.h>
#include <zlib.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace test {

namespace {

// The stb writers call this as often as they like, each time with `size` more bytes; `context` is
// the vector the encoder handed them, so the chunks build up in order.
void append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

// The stb writers return 0 on failure; that becomes an exception naming the writer, and otherwise
// the bytes gathered by `append` are returned.
std::vector<unsigned char> written(int result, std::vector<unsigned char> bytes, const char* writer) {
    if (result == 0) {
        throw std::runtime_error(std::string(writer) + " failed");
    }
    return bytes;
}

using Bytes = std::vector<unsigned char>;

void appendBytes(Bytes& to, std::span<const unsigned char> from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Writes the low `bytes` bytes of `value`, most significant first, and drops any higher bits:
// 0x0102 with bytes = 2 gives 0x01, 0x02.
void appendBigEndian(Bytes& to, uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        to.push_back(static_cast<unsigned char>(value >> shift));
    }
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) {
        appendBytes(bytes, part);
    }
    return bytes;
}

// Keeps the first size x share bytes, rounded down: 1000 bytes at 0.5 keep 500.
Bytes cut(const Bytes& bytes, double share) {
    return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(double(bytes.size()) * share));
}

// JPEG files put together marker by marker.
const Bytes kStartOfImage{0xFF, 0xD8};
const Bytes kEndOfImage{0xFF, 0xD9};
constexpr unsigned char kBaseline = 0xC0;
constexpr unsigned char kProgressive = 0xC2;

// The length field counts its own two bytes and the payload, but not the marker: a 65-byte payload
// is written as 0x00 0x43 (67).
Bytes jpegSegment(unsigned char marker, const Bytes& payload) {
    Bytes segment{0xFF, marker};
    appendBigEndian(segment, uint32_t(payload.size() + 2), 2);
    appendBytes(segment, payload);
    return segment;
}

// Payload byte 0x00 means 8-bit entries and table 0; 64 entries of 1 leave every coefficient
// unscaled.
Bytes quantisationTableOfOnes() {
    Bytes payload{0x00};
    payload.insert(payload.end(), 64, 1);
    return jpegSegment(0xDB, payload);
}

// A frame of these components, each quantised by table 0.
Bytes frame(unsigned char marker, uint32_t width, uint32_t height, std::span<const JpegComponent> components) {
    // Sample precision 8, then height before width, as a frame header orders them, then each
    // component's identifier, its sampling as h in the high nibble and v in the low one, and
    // quantisation table 0.
    Bytes payload{8};
    appendBigEndian(payload, height, 2);
    appendBigEndian(payload, width, 2);
    payload.push_back(static_cast<unsigned char>(components.size()));
    for (const JpegComponent& component : components) {
        appendBytes(payload, Bytes{component.id, static_cast<unsigned char>(component.h << 4 | component.v), 0});
    }
    return jpegSegment(marker, payload);
}

// `count` components numbered from 1, each sampled 1 x 1.
std::vector<JpegComponent> numberedComponents(int count) {
    std::vector<JpegComponent> components;
    for (int c = 1; c <= count; ++c) {
        components.push_back({static_cast<unsigned char>(c)});
    }
    return components;
}

Bytes greyFrame(unsigned char marker, uint32_t width, uint32_t height) {
    return frame(marker, width, height, numberedComponents(1));
}

// The blocks a scan of the components at these indices in the frame passes over: all of one
// component's, whose size follows its sampling, or for several the whole MCUs.
uint32_t scanBlocks(uint32_t width, uint32_t height, std::span<const JpegComponent> components,
                    std::span<const unsigned char> indices) {
    // Example: components {4x4, 1x1, 1x1} at 16384 x 16384, scanning index 0 alone: samples =
    // (16384 x 4 + 3) / 4 = 16384, so 2048 blocks each way, 4194304 in all; index 1 alone gives
    // 4096 samples and 512 x 512 blocks.
    unsigned maxH = 1;
    unsigned maxV = 1;
    for (const JpegComponent& component : components) {
        maxH = std::max<unsigned>(maxH, component.h);
        maxV = std::max<unsigned>(maxV, component.v);
    }
    const auto blocksAcross = [](uint32_t pixels, unsigned sampling, unsigned maxSampling) {
        const uint32_t samples = (pixels * sampling + maxSampling - 1) / maxSampling;
        return (samples + 7) / 8;
    };
    // A one-component scan is not interleaved, so it covers only that component's own blocks,
    // rounded up from its samples and not padded out to whole MCUs.
    if (indices.size() == 1) {
        const JpegComponent& component = components[indices[0]];
        return blocksAcross(width, component.h, maxH) * blocksAcross(height, component.v, maxV);
    }
    uint32_t blocksInMcu = 0;
    for (const unsigned char index : indices) {
        blocksInMcu += uint32_t(components[index].h) * components[index].v;
    }
    // An interleaved scan covers whole MCUs of 8 x maxH by 8 x maxV pixels, rounded up at the
    // edges, and each MCU holds h x v blocks of every component in the scan.
    const uint32_t mcusAcross = (width + 8 * maxH - 1) / (8 * maxH);
    const uint32_t mcusDown = (height + 8 * maxV - 1) / (8 * maxV);
    return mcusAcross * mcusDown * blocksInMcu;
}

// One code, of length 1, for symbol 0: a DC difference of 0, or an AC table's end of block. The
// first byte is the class (DC 0x00, AC 0x10) plus the table number.
Bytes oneCodeHuffmanTable(unsigned char classAndNumber) {
    // The payload is the class and number byte, sixteen counts of codes by length (one of length
    // 1, then fifteen zeros), and then the single symbol 0.
    Bytes payload{classAndNumber, 1};
    payload.insert(payload.end(), 15, 0);
    payload.push_back(0);
    return jpegSegment(0xC4, payload);
}

// A scan of the one component: DC table number << 4 | AC table number, spectral range 0 to `end`.
Bytes greyScan(unsigned char tables, unsigned char end) {
    // One component with identifier 1, then the table byte, Ss = 0, Se = `end` and a zero Ah/Al
    // byte.
    return jpegSegment(0xDA, Bytes{1, 1, tables, 0, end, 0});
}

// A grey JPEG of this size whose scan holds 16 bytes of zero bits: blocks of one grey.
Bytes greyJpegOfAlmostNoData(unsigned char frame, uint32_t width, uint32_t height) {
    // With one-bit codes, a baseline block takes two zero bits (DC difference, end of block) and a
    // progressive DC block takes one, so the 16 bytes cover only 64 or 128 blocks. A decoder that
    // accepts the size runs out of data long before the frame is filled.
    return concat({kStartOfImage, quantisationTableOfOnes(), greyFrame(frame, width, height),
                   oneCodeHuffmanTable(0x00), oneCodeHuffmanTable(0x10), greyScan(0x00, frame == kBaseline ? 63 : 0),
                   Bytes(16, 0), kEndOfImage});
}

// Entropy-coded data: bits from the most significant, a 0xFF byte followed by a stuffed zero, the
// last byte filled up with ones.
class EntropyCodedBits {
public:
    // Takes the low `count` bits of `bits`, highest first, and hands each full byte to
    // pushPending.
    void put(uint32_t bits, int count) {
        for (int bit = count - 1; bit >= 0; --bit) {
            pending = (pending << 1) | ((bits >> bit) & 1);
            if (++pendingCount == 8) {
                pushPending();
            }
        }
    }
    // Pads with one bits up to a byte boundary (3 pending bits get 5 ones). The buffer is moved
    // out, so finish is called once.
    Bytes finish() {
        while (pendingCount != 0) {
            put(1, 1);
        }
        return std::move(bytes);
    }

private:
    void pushPending() {
        bytes.push_back(static_cast<unsigned char>(pending));
        if (pending == 0xFF) {
            bytes.push_back(0);
        }
        pending = 0;
        pendingCount = 0;
    }

    uint32_t pending = 0;
    int pendingCount = 0;
    Bytes bytes;
};

// An AC table of end-of-band runs: symbol r << 4 starts a run of 2^r blocks plus the r bits after
// it. The longest runs (r = 14) get the code 0, the others 5-bit codes 10000 + r.
constexpr int kLongestEndOfBandRun = 32767;

Bytes endOfBandRunHuffmanTable(unsigned char number) {
    // Counts: one code of length 1, none of lengths 2 to 4, fourteen of length 5, eleven zeros for
    // lengths 6 to 16. Then the symbols in code order: 0xE0 (r = 14) first, then r = 0 to 13.
    // Canonical codes make the lone 1-bit code 0 and the 5-bit codes 10000 upwards.
    Bytes payload{static_cast<unsigned char>(0x10 | number), 1, 0, 0, 0, 14};
    payload.insert(payload.end(), 11, 0);
    payload.push_back(0xE0);
    for (unsigned char run = 0; run < 14; ++run) {
        payload.push_back(static_cast<unsigned char>(run << 4));
    }
    return jpegSegment(0xC4, payload);
}

void putEndOfBandRun(EntropyCodedBits& bits, uint32_t blocks) {
    // r is the highest set bit of `blocks`. For example, 32767 gives r = 14: code 0, then 14 bits
    // of 32767 - 16384, 15 bits in all; 5 gives r = 2: 10010, then 01. `blocks` must be at least
    // 1, and zeroScanData never passes 0.
    const int r = std::bit_width(blocks) - 1;
    if (r == 14) {
        bits.put(0, 1);
    } else {
        bits.put(0x10 + uint32_t(r), 5);
    }
    bits.put(blocks - (uint32_t(1) << r), r);
}

// The data of a scan over `blocks` blocks whose coefficients are all zero.
Bytes zeroScanData(const ProgressiveScan& scan, uint32_t blocks) {
    EntropyCodedBits bits;
    // Ss = 0 covers a DC first scan and a DC refinement; both take exactly one zero bit a block.
    if (scan.ss == 0) {
        // A DC difference of 0 (the DC table's one code), or a refinement bit of 0.
        for (uint32_t block = 0; block < blocks; ++block) {
            bits.put(0, 1);
        }
    } else {
        // One run can count at most 2^15 - 1 blocks, so larger scans are split: 4194304 blocks
        // become 128 runs of 32767 and one of 128.
        for (uint32_t left = blocks; left > 0;) {
            const uint32_t run = std::min<uint32_t>(left, kLongestEndOfBandRun);
            putEndOfBandRun(bits, run);
            left -= run;
        }
    }
    return bits.finish();
}

// A PNG of 1 x 1 pixels whose text chunk, before the image data, claims 2^30 bytes and holds 8.
Bytes textChunkClaimingAGigabyte() {
    const Bytes text{'T', 'i', 't', 'l', 'e', 0, 'a', 'b'};
    // The chunk goes after the 8-byte signature and the 25-byte IHDR chunk (length, type, 13
    // bytes, CRC), ahead of IDAT. Only the length's top byte changes, to 0x40, which makes 2^30.
    // The CRC was computed over the real 8 bytes and still matches them.
    Bytes file = pngFile({1, 1}, Bytes{0, 0});
    Bytes chunk = pngChunk("tEXt", text);
    chunk[0] = 0x40; // the length
    file.insert(file.begin() + 8 + 25, chunk.begin(), chunk.end());
    return file;
}

} // namespace

std::vector<unsigned char> encodePng(int width, int height, int channels, std::span<const unsigned char> pixels) {
    std::vector<unsigned char> bytes;
    // The row stride width x channels means the pixels are tightly packed rows.
    const int result = stbi_write_png_to_func(append, &bytes, width, height, channels, pixels.data(), width * channels);
    return written(result, std::move(bytes), "stbi_write_png_to_func");
}

std::vector<unsigned char> encodeJpeg(int width, int height, int channels, std::span<const unsigned char> pixels) {
    std::vector<unsigned char> bytes;
    // Quality 90; stb's JPEG writer takes no stride, so the rows must be packed.
    const int result = stbi_write_jpg_to_func(append, &bytes, width, height, channels, pixels.data(), 90);
    return written(result, std::move(bytes), "stbi_write_jpg_to_func");
}

std::vector<unsigned char> encodeRadianceHdr(int width, int height, std::span<const float> rgb) {
    std::vector<unsigned char> bytes;
    const int result = stbi_write_hdr_to_func(append, &bytes, width, height, 3, rgb.data());
    return written(result, std::move(bytes), "stbi_write_hdr_to_func");
}

std::vector<unsigned char> variedPixels(int width, int height, int channels) {
    std::vector<unsigned char> pixels(std::size_t(width) * height * channels);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(i * 37 % 251);
    }
    return pixels;
}

std::vector<float> variedTexels(int width, int height) {
    std::vector<float> rgb(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        // The values step by 1/7 from 0 to 4 and repeat every 29 floats, so many exceed 1, which
        // an HDR file must hold.
        rgb[i] = float(i % 29) / 7.0f;
    }
    return rgb;
}


std::vector<unsigned char> encodeJpegWithLibjpeg(int width, int height, int channels,
                                                 std::span<const unsigned char> pixels,
                                                 const LibjpegOptions& options) {
    // libjpeg's own error handling ends the process; a writer given whole rows and a sound script
    // never needs it.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // in_color_space must be set before jpeg_set_defaults, which picks the stored colour space
    // from it; jpeg_set_colorspace then overrides that choice.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    if (options.ycck) {
        jpeg_set_colorspace(&info, JCS_YCCK);
    }
    jpeg_set_quality(&info, 100, TRUE);
    info.JFIF_major_version = options.jfifMajor;
    info.JFIF_minor_version = options.jfifMinor;
    // libjpeg's own Adobe marker is kept only when the options want one and give no transform of
    // their own; a custom transform gets its own APP14 below.
    info.write_Adobe_marker = options.adobeMarker && options.adobeTransform < 0 && info.write_Adobe_marker;
    std::vector<jpeg_scan_info> script;
    for (const ProgressiveScan& scan : options.scans) {
        jpeg_scan_info& step = script.emplace_back();
        // An empty component list means every channel, in frame order.
        step.comps_in_scan = scan.components.empty() ? channels : int(scan.components.size());
        for (int c = 0; c < step.comps_in_scan; ++c) {
            step.component_index[c] = scan.components.empty() ? c : scan.components[std::size_t(c)];
        }
        step.Ss = scan.ss;
        step.Se = scan.se;
        step.Ah = scan.ah;
        step.Al = scan.al;
    }
    if (!script.empty()) {
        // info.scan_info points into `script`, which lives until the function returns, past
        // jpeg_finish_compress. A given script takes precedence over `progressive`.
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    } else if (options.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    // Extra markers must be written after jpeg_start_compress and before the first scanline.
    if (options.adobeTransform >= 0) {
        // Adobe's APP14 marker: "Adobe", version 100, two words of flags, the transform code.
        const unsigned char adobe[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0,
                                       static_cast<unsigned char>(options.adobeTransform)};
        jpeg_write_marker(&info, JPEG_APP0 + 14, adobe, sizeof(adobe));
    }
    while (info.next_scanline < info.image_height) {
        // libjpeg takes non-const rows; `pixels` must hold width x height x channels bytes, and
        // the row starts at next_scanline x width x channels.
        JSAMPROW row = const_cast<unsigned char*>(pixels.data()) + std::size_t(info.next_scanline) * width * channels;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated `buffer`; its bytes are copied out before it is freed.
    std::vector<unsigned char> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::vector<unsigned char> pngChunk(std::string_view type, std::span<const unsigned char> data) {
    Bytes chunk;
    // The length counts only the data, while the CRC covers the type and the data, so it starts 4
    // bytes in, past the length.
    appendBigEndian(chunk, uint32_t(data.size()), 4);
    chunk.insert(chunk.end(), type.begin(), type.end());
    appendBytes(chunk, data);
    appendBigEndian(chunk, uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))), 4);
    return chunk;
}

std::vector<unsigned char> pngFile(const PngHeader& header, std::span<const unsigned char> rows,
                                   std::span<const unsigned char> chunks) {
    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes fields;
    appendBigEndian(fields, header.width, 4);
    appendBigEndian(fields, header.height, 4);
    // Compression method and filter method are always 0; interlace comes from the header.
    appendBytes(fields, Bytes{header.bitDepth, header.colourType, 0, 0, header.interlace});
    appendBytes(file, pngChunk("IHDR", fields));
    appendBytes(file, chunks);
    // compressBound gives the worst-case size; the vector is then shrunk to what compress wrote.
    // Empty `rows` still yield a zlib stream, which is how the 16-bit RGBA case comes to 65 bytes.
    uLongf size = compressBound(uLong(rows.size()));
    Bytes compressed(size);
    if (compress(compressed.data(), &size, rows.data(), uLong(rows.size())) != Z_OK) {
        throw std::runtime_error("compress failed");
    }
    compressed.resize(size);
    appendBytes(file, pngChunk("IDAT", compressed));
    appendBytes(file, pngChunk("IEND", {}));
    return file;
}

std::vector<unsigned char> progressiveJpeg(uint32_t width, uint32_t height, int components,
                                           std::span<const ProgressiveScan> scans) {
    return progressiveJpeg(width, height, numberedComponents(components), scans);
}

std::vector<unsigned char> progressiveJpeg(uint32_t width, uint32_t height,
                                           std::span<const JpegComponent> components,
                                           std::span<const ProgressiveScan> scans) {
    // Every scan uses DC table 0 (the one-code table) and AC table 0 (the end-of-band-run table).
    Bytes file = concat({kStartOfImage, quantisationTableOfOnes(), frame(kProgressive, width, height, components),
                         oneCodeHuffmanTable(0x00), endOfBandRunHuffmanTable(0)});
    for (const ProgressiveScan& scan : scans) {
        // An empty list means every component, in frame order, as in a DC scan of all.
        std::vector<unsigned char> indices = scan.components;
        if (indices.empty()) {
            for (std::size_t c = 0; c < components.size(); ++c) {
                indices.push_back(static_cast<unsigned char>(c));
            }
        }
        Bytes header{static_cast<unsigned char>(indices.size())};
        for (const unsigned char index : indices) {
            // The component's identifier, then DC and AC table 0.
            appendBytes(header, Bytes{components[index].id, 0x00});
        }
        // Ah goes in the high nibble and Al in the low one.
        appendBytes(header, Bytes{scan.ss, scan.se, static_cast<unsigned char>(scan.ah << 4 | scan.al)});
        appendBytes(file, jpegSegment(0xDA, header));
        // The scan's data is computed from the blocks its components cover, so it always matches
        // the frame's size.
        appendBytes(file, zeroScanData(scan, scanBlocks(width, height, components, indices)));
    }
    appendBytes(file, kEndOfImage);
    return file;
}

std::vector<ProgressiveScan> everyAcBitInItsOwnScan(int components) {
    constexpr unsigned char kLowestFirstBit = 13;
    std::vector<ProgressiveScan> oneComponent;
    for (unsigned char k = 1; k < 64; ++k) {
        // Each coefficient k gets 14 scans: a first scan down to bit 13, then refinements from bit
        // b to b - 1 for b = 13 down to 1. With 63 AC coefficients that makes 882 a component.
        oneComponent.push_back({k, k, 0, kLowestFirstBit});
        for (unsigned char bit = kLowestFirstBit; bit > 0; --bit) {
            oneComponent.push_back({k, k, bit, static_cast<unsigned char>(bit - 1)});
        }
    }
    // The DC scan of all components comes first, because AC scans of a component may only follow
    // its DC first scan.
    std::vector<ProgressiveScan> scans{{0, 0, 0, 0}};
    for (const ProgressiveScan& step : oneComponent) {
        for (int c = 0; c < components; ++c) {
            ProgressiveScan scan = step;
            scan.components = {static_cast<unsigned char>(c)};
            scans.push_back(scan);
        }
    }
    return scans;
}

std::vector<unsigned char> withMarkersInsideSegments(std::span<const unsigned char> jpeg) {
    const Bytes comment{'a', 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9, 0xFF, 0xFF, 'z'};
    const Bytes thumbnail = concat({Bytes{'E', 'x', 'i', 'f', 0, 0}, encodeJpeg(8, 8, 3, variedPixels(8, 8, 3))});
    // The first two bytes are taken to be the start-of-image marker; the new segments go right
    // after it, then the rest of `jpeg` unchanged.
    Bytes file(jpeg.begin(), jpeg.begin() + 2);
    appendBytes(file, jpegSegment(0xFE, comment));
    appendBytes(file, jpegSegment(0xE1, thumbnail));
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    return file;
}

std::vector<CraftedImage> craftedImages() {
    const std::string beyondTheLimit = ", more than the device's maxImageDimension2D of 16384";
    // One row: a filter byte of 0, then 16385 grey samples of 0.
    Bytes wideRow(1 + 16385, 0);
    // libjpeg takes a coefficient sent down to bit 0 as never sent, so it may be sent again.
    std::vector<ProgressiveScan> oneCoefficientAgainAndAgain(10000, {1, 1, 0, 0});
    // The first scan becomes the DC scan, which every AC scan of the component must follow.
    oneCoefficientAgainAndAgain.front() = {0, 0, 0, 0};
    const std::vector<ProgressiveScan> onlyDc{{0, 0, 0, 0}};
    const auto aHundredScans = [](int components) {
        std::vector<ProgressiveScan> scans = everyAcBitInItsOwnScan(components);
        // The DC scan and the first 99 AC scans of coefficient 1 onward.
        scans.resize(100);
        return scans;
    };
    // Every scan names identifier 1, and libjpeg takes the first component of that identifier: the
    // DC scan and 99 AC scans pass over its 2048 x 2048 blocks. (A scan of all three would hold more
    // blocks in an MCU than libjpeg allows.)
    const JpegComponent sameIdentifiers[] = {{1, 4, 4}, {1, 1, 1}, {1, 1, 1}};
    std::vector<ProgressiveScan> firstComponentOnly = aHundredScans(1);
    // The first scan is the DC scan, which named every component; limiting it to index 0 keeps
    // every scan on the first component's 2048 x 2048 blocks.
    firstComponentOnly.front().components = {0};
    const std::string beyondTheBlocks =
        " blocks, more than 5 times the 16777216 blocks whose coefficients the device's largest buffer holds";
    // Block counts in the reasons: grey at 16384 is 2048 x 2048 = 4194304 blocks a scan, 419430400
    // over 100 scans. CMYK at 8192 has 1024 x 1024 blocks a component: the DC scan covers 4 x
    // 1048576 and 99 AC scans 1048576 each, 108003328 in all. 16 counts of 17 make 272 codes.
    std::vector<CraftedImage> files = {
        {"a JPEG whose Huffman counts add up to 272",
         concat({kStartOfImage, jpegSegment(0xC4, concat({Bytes{0x00}, Bytes(16, 17)}))}),
         "Bogus Huffman table definition"},
        {"a progressive JPEG whose scan uses a Huffman table defined after it",
         concat({kStartOfImage, quantisationTableOfOnes(), greyFrame(kProgressive, 8, 8), greyScan(0x30, 0),
                 Bytes{0x00}, oneCodeHuffmanTable(0x03), kEndOfImage}),
         "Huffman table 0x03 was not defined"},
        {"a JPEG claiming 30000 x 20000 pixels", greyJpegOfAlmostNoData(kBaseline, 30000, 20000),
         "the image is 30000 x 20000 pixels" + beyondTheLimit},
        {"a progressive JPEG claiming 17 x 64258 pixels", greyJpegOfAlmostNoData(kProgressive, 17, 64258),
         "the image is 17 x 64258 pixels" + beyondTheLimit},
        {"a JPEG claiming 16384 x 16384 pixels", greyJpegOfAlmostNoData(kBaseline, 16384, 16384),
         "Corrupt JPEG data: premature end of data segment"},
        {"a progressive JPEG claiming 16384 x 16384 pixels", greyJpegOfAlmostNoData(kProgressive, 16384, 16384),
         "Corrupt JPEG data: premature end of data segment"},
        {"a PNG one pixel wider than the limit", pngFile({16385, 1}, wideRow),
         "the image is 16385 x 1 pixels" + beyondTheLimit},
        {"a 16-bit RGBA PNG of 16384 x 16384 pixels in 65 bytes", pngFile({16384, 16384, 16, 6}, {}),
         "16384 rows of 131072 bytes cannot be packed into the 24 bytes left"},
        {"a PNG whose text chunk claims a gigabyte", textChunkClaimingAGigabyte(),
         "the data ends before the image does"},
        {"a progressive JPEG of 2048 x 2048 pixels in 10000 scans, one coefficient sent again and again",
         progressiveJpeg(2048, 2048, 1, oneCoefficientAgainAndAgain), "the file has more than 100 scans"},
        {"a progressive grey JPEG of 16384 x 16384 pixels in 100 scans",
         progressiveJpeg(16384, 16384, 1, aHundredScans(1)),
         "the file's 100 scans pass over 419430400" + beyondTheBlocks},
        {"a progressive grey JPEG of 16384 x 16384 pixels in 100 scans, behind segments holding markers",
         withMarkersInsideSegments(progressiveJpeg(16384, 16384, 1, aHundredScans(1))),
         "the file's 100 scans pass over 419430400" + beyondTheBlocks},
        {"a progressive CMYK JPEG of 8192 x 8192 pixels in 100 scans", progressiveJpeg(8192, 8192, 4, aHundredScans(4)),
         "the file's 100 scans pass over 108003328" + beyondTheBlocks},
        {"a progressive JPEG of 16384 x 16384 pixels in 100 scans, its three components all numbered 1 and the "
         "first sampled 4 x 4",
         progressiveJpeg(16384, 16384, sameIdentifiers, firstComponentOnly),
         "the file's 100 scans pass over 419430400" + beyondTheBlocks},
        {"a progressive CMYK JPEG of 16384 x 16384 pixels, its coefficients and pixels beyond the limit",
         progressiveJpeg(16384, 16384, 4, onlyDc),
         "the image's 16384 x 16384 pixels keep 2147483648 bytes of coefficients between scans, 2952790016 bytes "
         "with the pixels, more than the device's largest buffer of 2147483648"},
        {"a GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}, "unknown image type"},
    };
    // Small real files, 16 x 16 RGB, for the stray-bytes case and the truncated cases.
    const auto pixels = variedPixels(16, 16, 3);
    const Bytes png = encodePng(16, 16, 3, pixels);
    const Bytes jpeg = encodeJpeg(16, 16, 3, pixels);
    Bytes strayBytes = jpeg;
    const unsigned char startOfScan[] = {0xFF, 0xDA};
    // The two bytes go just before the first start-of-scan marker.
    strayBytes.insert(std::search(strayBytes.begin(), strayBytes.end(), startOfScan, startOfScan + 2), {0x12, 0x34});
    files.push_back({"a JPEG with stray bytes before its scan", strayBytes,
                     "Corrupt JPEG data: 2 extraneous bytes before marker 0xda"});
    // Each share cuts both files at 10, 50 and 90 percent of their length, and the share also
    // names the case.
    for (const double share : {0.1, 0.5, 0.9}) {
        const std::string at = " cut at " + std::to_string(int(share * 100)) + " %";
        files.push_back({"a PNG" + at, cut(png, share), "the data ends before the image does"});
        files.push_back({"a JPEG" + at, cut(jpeg, share), "Premature end of JPEG file"});
    }
    return files;
}

} // namespace test
