#include "backend/ImageDecoding.hpp"
#include "backend/JpegDecoding.hpp"
#include "backend/JpegScans.hpp"
#include "backend/PlainImageData.hpp"
#include "support/ChildFatalMessage.hpp"
#include "support/FatalMessage.hpp"
#include "support/ImageFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Image = PlainImageData<unsigned char>;
using test::kTextureLimits;

std::vector<unsigned char> bytes(const Image& image) {
    return {image.data.begin(), image.data.end()};
}

Image makeImage(uint32_t width, uint32_t height, uint32_t channels, std::vector<unsigned char> pixels) {
    return Image::fromPixels(width, height, channels, channels, pixels.data());
}

// 2 x 1 pixels with distinct values in every channel: pixel p channel c = 10 * (p + 1) + c.
std::vector<unsigned char> twoPixels(int channels) {
    std::vector<unsigned char> pixels;
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < channels; ++c) {
            pixels.push_back(static_cast<unsigned char>(10 * (p + 1) + c));
        }
    }
    return pixels;
}

TEST(PlainImageDataTest, LoadFromFileChoosesChannelsByFormat) {
    struct Case {
        int fileChannels;
        vk::Format format;
        uint32_t channels;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {3, vk::Format::eR8G8B8A8Unorm, 4, {10, 11, 12, 255, 20, 21, 22, 255}},
        {4, vk::Format::eR8G8Unorm, 2, {10, 11, 20, 21}},
        {2, vk::Format::eUndefined, 2, {10, 11, 20, 21}},
        {4, vk::Format::eUndefined, 4, {10, 11, 12, 13, 20, 21, 22, 23}},
        {1, vk::Format::eR8G8B8Unorm, 3, {10, 0, 0, 20, 0, 0}},
    };
    test::TemporaryDirectory directory;
    for (const auto& c : cases) {
        const auto path = directory.path() / ("image" + std::to_string(c.fileChannels) + ".png");
        const auto pixels = twoPixels(c.fileChannels);
        ASSERT_NE(stbi_write_png(path.c_str(), 2, 1, c.fileChannels, pixels.data(), 2 * c.fileChannels), 0);

        const auto image = Image::loadFromFile(c.format, path, kTextureLimits);
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.height, 1u);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.format, c.format);
        EXPECT_TRUE(image.owned);
        EXPECT_EQ(image.data.data(), image.storage);
        EXPECT_EQ(bytes(image), c.expected) << c.fileChannels << " -> " << vk::to_string(c.format);
    }
}

TEST(PlainImageDataTest, LoadsRadianceHdrAsFloatsWithFullAlpha) {
    test::TemporaryDirectory directory;
    const auto path = directory.path() / "face.hdr";
    const float texels[] = {0.5f, 2.0f, 100.0f};
    ASSERT_NE(stbi_write_hdr(path.c_str(), 1, 1, 3, texels), 0);

    const auto image = PlainImageData<float>::loadFromFile(vk::Format::eR32G32B32A32Sfloat, path, kTextureLimits);
    ASSERT_EQ(image.channels, 4u);
    ASSERT_EQ(image.data.size(), 4u);
    EXPECT_FLOAT_EQ(image.data[0], 0.5f);
    EXPECT_FLOAT_EQ(image.data[1], 2.0f);
    EXPECT_FLOAT_EQ(image.data[2], 100.0f);
    EXPECT_FLOAT_EQ(image.data[3], 255.0f);
}

TEST(PlainImageDataTest, MissingOrUndecodableFileIsFatalAndNamesIt) {
    test::TemporaryDirectory directory;
    const auto missing = directory.path() / "missing.png";
    const auto garbage = directory.path() / "garbage.png";
    std::ofstream(garbage) << "this is not an image";

    for (const auto& path : {missing, garbage}) {
        const std::string message =
            test::fatalMessage([&] { Image::loadFromFile(vk::Format::eUndefined, path, kTextureLimits); });
        const std::string prefix = "Failed to load image '" + path.string() + "': ";
        EXPECT_TRUE(message.starts_with(prefix)) << message;
        EXPECT_GT(message.size(), prefix.size()) << "the reason is missing";
    }
    // Some of the decoders' reasons quote bytes of the file; they arrive printable.
    const auto oddChunk = directory.path() / "odd.png";
    const unsigned char pixel[] = {1, 2, 3};
    ASSERT_NE(stbi_write_png(oddChunk.c_str(), 1, 1, 3, pixel, 3), 0);
    std::string png;
    {
        std::ifstream in(oddChunk, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    png.replace(png.find("IDAT"), 1, 1, '\x01');
    std::ofstream(oddChunk, std::ios::binary) << png;
    EXPECT_EQ(test::fatalMessage([&] { Image::loadFromFile(vk::Format::eUndefined, oddChunk, kTextureLimits); }),
              "Failed to load image '" + oddChunk.string() + "': [01]DAT: invalid chunk type");

    const std::string hdrMessage = test::fatalMessage(
        [&] { PlainImageData<float>::loadFromFile(vk::Format::eUndefined, missing, kTextureLimits); });
    EXPECT_TRUE(hdrMessage.starts_with("Failed to load image '" + missing.string() + "': ")) << hdrMessage;
}

// Radiance files written by hand: the header, the resolution line and the scanline bytes.
std::string radianceFile(std::string_view resolution, std::string_view scanlines,
                         std::string_view header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n") {
    return std::string(header) + std::string(resolution) + "\n" + std::string(scanlines);
}

// The start of a run-length encoded row of `width` texels: 2, 2 and the width.
std::string encodedRowStart(unsigned width) {
    return {'\x02', '\x02', char(width >> 8), char(width & 0xFF)};
}

// A run-length encoded row of 8 texels whose channels are dumps of 8 bytes each.
std::string dumpedRow() {
    std::string row = encodedRowStart(8);
    for (char channel = 0; channel < 4; ++channel) {
        row += '\x08' + std::string(8, char(100 + channel));
    }
    return row;
}

TEST(PlainImageDataTest, CorruptRadianceFilesAreFatalAndNamed) {
    const std::string zeros(16, '\0');
    const struct {
        const char* name;
        std::string file;
        std::string reason;
    } cases[] = {
        {"a run of length 0", radianceFile("-Y 1 +X 8", encodedRowStart(8) + zeros), "row 0 has a run of length 0"},
        {"data ending inside a row", radianceFile("-Y 2 +X 8", dumpedRow() + dumpedRow().substr(0, 10)),
         "the data ends in row 1 of 2"},
        {"a run past the end of its row", radianceFile("-Y 1 +X 8", encodedRowStart(8) + "\x89\x01" + zeros),
         "row 0 has a run past its end"},
        {"a dump past the end of its row", radianceFile("-Y 1 +X 8", encodedRowStart(8) + "\x09" + zeros),
         "row 0 has a run past its end"},
        {"a row of another width", radianceFile("-Y 1 +X 8", encodedRowStart(9) + zeros),
         "row 0 is 9 texels wide, not 8"},
        {"flat rows cut short", radianceFile("-Y 2 +X 4", std::string(20, '\x40')),
         "2 rows of 4 texels cannot fit in the 20 bytes left"},
        {"no rows", radianceFile("-Y 0 +X 8", zeros), "a size of 8 x 0 texels"},
        {"a size far beyond the data", radianceFile("-Y 16777216 +X 16777216", zeros),
         "16777216 rows of 16777216 texels cannot fit in the 16 bytes left"},
        {"a header without the format", radianceFile("-Y 1 +X 8", dumpedRow(), "#?RADIANCE\n\n"),
         "the header has no line FORMAT=32-bit_rle_rgbe"},
        {"a header that does not end", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", "the header does not end"},
        {"rows from the bottom", radianceFile("+Y 1 +X 8", dumpedRow()),
         "the resolution line '+Y 1 +X 8' is not '-Y <height> +X <width>'"},
    };
    test::TemporaryDirectory directory;
    for (const auto& c : cases) {
        const auto path = directory.write("face.hdr", c.file);
        // In a child: a decoder handed such a file may loop for ever.
        const auto message = test::fatalMessageInChild(
            [&] { PlainImageData<float>::loadFromFile(vk::Format::eR32G32B32Sfloat, path, kTextureLimits); });
        ASSERT_TRUE(message.has_value()) << c.name;
        EXPECT_EQ(*message, "Failed to load image '" + path.string() + "': " + c.reason) << c.name;
    }
}

// The Radiance loader is handed files cut short at several points, and the 8-bit loader, which reads
// PNG and JPEG only, one of them. PNG and JPEG files cut short are crafted files (below).
TEST(PlainImageDataTest, FilesCutShortAreFatalAndNamed) {
    const auto texels = test::variedTexels(16, 16);
    const auto hdr = test::encodeRadianceHdr(16, 16, texels);
    const struct {
        const char* name;
        std::vector<unsigned char> file;
        bool floats;
        std::string reason; // the reader's own, which depends on the cut, when empty
    } cases[] = {
        {"Radiance HDR", hdr, true, ""},
        {"Radiance HDR read as 8 bits", hdr, false, "unknown image type"},
    };
    test::TemporaryDirectory directory;
    for (const auto& c : cases) {
        for (const double share : {0.1, 0.5, 0.9}) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(share));
            const std::size_t kept = std::size_t(double(c.file.size()) * share);
            const auto path = directory.write("image", std::string(c.file.begin(), c.file.begin() + kept));
            const auto message = test::fatalMessageInChild([&] {
                if (c.floats) {
                    PlainImageData<float>::loadFromFile(vk::Format::eR32G32B32Sfloat, path, kTextureLimits);
                } else {
                    Image::loadFromFile(vk::Format::eUndefined, path, kTextureLimits);
                }
            });
            ASSERT_TRUE(message.has_value());
            const std::string prefix = "Failed to load image '" + path.string() + "': ";
            EXPECT_TRUE(message->starts_with(prefix)) << *message;
            if (!c.reason.empty()) {
                EXPECT_EQ(*message, prefix + c.reason);
            }
        }
    }
}

// Each crafted file is refused within a second (the child's alarm), naming the file and its own
// reason: nothing is decoded past a header that claims too much, and no reason is left over from
// another file.
TEST(PlainImageDataTest, CraftedFilesAreRefusedAtOnceWithTheirOwnReason) {
    test::TemporaryDirectory directory;
    for (const auto& file : test::craftedImages()) {
        SCOPED_TRACE(file.name);
        const auto path = directory.write("crafted", std::string(file.bytes.begin(), file.bytes.end()));
        const auto message = test::fatalMessageInChild(
            [&] { Image::loadFromFile(vk::Format::eUndefined, path, kTextureLimits); }, 1);
        EXPECT_EQ(message.value_or("(none within a second)"),
                  "Failed to load image '" + path.string() + "': " + file.reason);
    }
}

// The channel rules the program relies on: grey stays grey, a palette becomes RGB, transparency
// adds alpha, samples below 8 bits spread to 8 and 16-bit samples are cut to their high byte: 0x12FF
// gives 0x12 and 0xFE00 0xFE, where rounding would give 0x13 and 0xFD.
TEST(PlainImageDataTest, PngSamplesFollowTheChannelRules) {
    using Bytes = std::vector<unsigned char>;
    const Bytes palette = test::pngChunk("PLTE", Bytes{10, 20, 30, 40, 50, 60});
    Bytes paletteWithAlpha = palette;
    for (const unsigned char byte : test::pngChunk("tRNS", Bytes{128})) {
        paletteWithAlpha.push_back(byte);
    }
    const struct {
        const char* name;
        test::PngHeader header;
        Bytes rows;
        Bytes chunks;
        std::vector<unsigned char> expected; // pixel by pixel
        uint32_t channels;
    } cases[] = {
        {"grey", {2, 1, 8, 0}, {0, 10, 200}, {}, {10, 200}, 1},
        {"grey of 1 bit", {2, 1, 1, 0}, {0, 0x80}, {}, {255, 0}, 1},
        {"grey of 16 bits", {2, 1, 16, 0}, {0, 0x12, 0xFF, 0xFE, 0x00}, {}, {0x12, 0xFE}, 1},
        {"grey and alpha of 16 bits",
         {2, 1, 16, 4},
         {0, 0x01, 0xFF, 0x20, 0xFF, 0xFE, 0x00, 0xC0, 0x00},
         {},
         {0x01, 0x20, 0xFE, 0xC0},
         2},
        {"RGB of 16 bits",
         {2, 1, 16, 2},
         {0, 0x01, 0xFF, 0x02, 0xFF, 0x03, 0xFF, 0xFE, 0x00, 0xFD, 0x00, 0xFC, 0x00},
         {},
         {0x01, 0x02, 0x03, 0xFE, 0xFD, 0xFC},
         3},
        {"RGBA of 16 bits",
         {2, 1, 16, 6},
         {0, 0x01, 0xFF, 0x02, 0xFF, 0x03, 0xFF, 0x04, 0xFF, 0xFE, 0x00, 0xFD, 0x00, 0xFC, 0x00, 0xFB, 0x00},
         {},
         {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFD, 0xFC, 0xFB},
         4},
        {"palette", {2, 1, 8, 3}, {0, 1, 0}, palette, {40, 50, 60, 10, 20, 30}, 3},
        {"palette with transparency",
         {2, 1, 8, 3},
         {0, 1, 0},
         paletteWithAlpha,
         {40, 50, 60, 255, 10, 20, 30, 128},
         4},
        {"grey with transparency",
         {2, 1, 8, 0},
         {0, 10, 200},
         test::pngChunk("tRNS", Bytes{0, 200}),
         {10, 255, 200, 0},
         2},
        {"RGB with transparency",
         {2, 1, 8, 2},
         {0, 1, 2, 3, 4, 5, 6},
         test::pngChunk("tRNS", Bytes{0, 4, 0, 5, 0, 6}),
         {1, 2, 3, 255, 4, 5, 6, 0},
         4},
        // Adam7 puts pixel (0, 0) in pass 1, (1, 0) in pass 6 and row 1 in pass 7.
        {"grey, interlaced", {2, 2, 8, 0, 1}, {0, 11, 0, 12, 0, 21, 22}, {}, {11, 12, 21, 22}, 1},
    };
    test::TemporaryDirectory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = test::pngFile(c.header, c.rows, c.chunks);
        const auto path = directory.write("kind.png", std::string(png.begin(), png.end()));
        const auto image = Image::loadFromFile(vk::Format::eUndefined, path, kTextureLimits);
        EXPECT_EQ(image.width, c.header.width);
        EXPECT_EQ(image.height, c.header.height);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(bytes(image), c.expected);
    }
}

// Grey JPEG is one channel, every colour JPEG three. CMYK (and YCCK, which libjpeg turns into CMYK)
// becomes RGB as Adobe's files store it, inverted, with or without Adobe's marker: colour times
// black / 255 (200, 100, 50 under black 128: 100, 50, 25). A warning of no damage lets a file
// through: a JFIF revision libjpeg does not know, a transform code Adobe's marker does not define
// (YCCK is assumed for four components).
TEST(PlainImageDataTest, JpegColourSpacesFollowTheChannelRules) {
    const struct {
        const char* name;
        int channels;
        test::LibjpegOptions options;
        std::vector<unsigned char> colour;
        std::vector<unsigned char> expected;
    } cases[] = {
        {"grey", 1, {}, {77}, {77}},
        {"grey, JFIF 2.01", 1, {.jfifMajor = 2, .jfifMinor = 1}, {77}, {77}},
        {"RGB", 3, {}, {200, 100, 50}, {200, 100, 50}},
        {"CMYK", 4, {}, {200, 100, 50, 128}, {100, 50, 25}},
        {"YCCK", 4, {.ycck = true}, {200, 100, 50, 128}, {100, 50, 25}},
        {"CMYK without Adobe's marker", 4, {.adobeMarker = false}, {200, 100, 50, 128}, {100, 50, 25}},
        {"YCCK under Adobe's transform code 1", 4, {.ycck = true, .adobeTransform = 1}, {200, 100, 50, 128},
         {100, 50, 25}},
    };
    test::TemporaryDirectory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> pixels;
        for (int i = 0; i < 16 * 8; ++i) {
            pixels.insert(pixels.end(), c.colour.begin(), c.colour.end());
        }
        const auto jpeg = test::encodeJpegWithLibjpeg(16, 8, c.channels, pixels, c.options);
        const auto path = directory.write("kind.jpg", std::string(jpeg.begin(), jpeg.end()));
        const auto image = Image::loadFromFile(vk::Format::eUndefined, path, kTextureLimits);
        EXPECT_EQ(image.width, 16u);
        EXPECT_EQ(image.height, 8u);
        ASSERT_EQ(image.channels, uint32_t(c.expected.size()));
        for (std::size_t i = 0; i < image.data.size(); ++i) {
            EXPECT_NEAR(image.data[i], c.expected[i % c.expected.size()], 2) << "element " << i;
        }
    }
}

// A progressive JPEG of a hundred scans, five times as many as libjpeg writes, decodes; one scan
// more is refused (each may pass over every block: see the crafted files). Segments whose bytes look
// like markers, an EXIF thumbnail's scan among them, are passed over and add no scan.
TEST(PlainImageDataTest, ProgressiveJpegOfAHundredScansDecodesAndOfMoreIsRefused) {
    const auto script = test::everyAcBitInItsOwnScan();
    const struct {
        std::size_t scans;
        bool markersInsideSegments;
        std::string error;
    } cases[] = {
        {100, false, ""},
        {101, false, "the file has more than 100 scans"},
        {100, true, ""},
        {101, true, "the file has more than 100 scans"},
    };
    for (const auto& c : cases) {
        const std::span scans(script.data(), c.scans);
        auto jpeg = test::progressiveJpeg(16, 8, 1, scans);
        if (c.markersInsideSegments) {
            jpeg = test::withMarkersInsideSegments(jpeg);
        }
        const DecodedImage image = decodePngOrJpeg(jpeg, kTextureLimits, 0);
        EXPECT_EQ(image.error, c.error) << c.scans << " scans" << (c.markersInsideSegments ? ", segments" : "");
        if (c.error.empty()) {
            ASSERT_EQ(image.channels, 1u);
            // Every coefficient is zero: mid grey.
            EXPECT_EQ(std::vector(image.pixels.get(), image.pixels.get() + 16 * 8),
                      std::vector<unsigned char>(16 * 8, 128));
        }
    }
}

// A libjpeg warning refuses a JPEG unless it is one of the two that tell of no damage: a code outside
// the decoder's table, such as one a later libjpeg adds, is damage.
TEST(PlainImageDataTest, JpegWarningsOutsideTheTableAreDamage) {
    const struct {
        const char* name;
        int code;
        bool damage;
    } cases[] = {
        {"an unknown JFIF revision", JWRN_JFIF_MAJOR, false},
        {"an unknown Adobe transform code", JWRN_ADOBE_XFORM, false},
        {"stray bytes before a marker", JWRN_EXTRANEOUS_DATA, true},
        {"a scan's data ending early", JWRN_HIT_MARKER, true},
        {"a code past libjpeg's last", JMSG_LASTMSGCODE, true},
        {"a code libjpeg only traces with", JTRC_EOI, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jpegWarningIsDamage(c.code), c.damage) << c.name;
    }
}

// A scan's component selectors are matched to the frame's components as libjpeg matches them, so that
// the blocks counted before decoding are the blocks libjpeg passes over.
TEST(PlainImageDataTest, JpegScanSelectorsNameTheComponentsLibjpegTakes) {
    const struct {
        const char* name;
        std::vector<int> frameIds;
        std::vector<int> selectors;
        std::optional<std::vector<int>> components;
    } cases[] = {
        {"distinct identifiers", {1, 2, 3}, {3}, std::vector{2}},
        {"a repeated identifier: the first component", {1, 1, 1}, {1}, std::vector{0}},
        {"a repeated identifier, several times in a scan", {1, 1, 1}, {1, 1, 1}, std::vector{0, 1, 2}},
        {"an identifier the frame lacks", {1, 2, 3}, {4}, std::nullopt},
        {"selectors out of the frame's order", {2, 1}, {1, 2}, std::nullopt},
        {"a component taken twice", {2, 1, 1}, {1, 1}, std::nullopt},
        {"a component past the fourth", {1, 2, 3, 4, 5}, {5}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jpegScanComponents(c.frameIds, c.selectors), c.components) << c.name;
    }
}

// The most scans mozjpeg chooses from its candidates: the DC coefficients in one scan, each
// component's AC ones in two spectral halves down to bit 3 (luma) or 2 (chroma), then a refinement a
// bit over all 63.
std::vector<test::ProgressiveScan> mozjpegsLongestScript(int components) {
    std::vector<test::ProgressiveScan> scans{{0, 0, 0, 0}};
    for (int c = 0; c < components; ++c) {
        const auto component = static_cast<unsigned char>(c);
        const unsigned char firstBit = c == 0 ? 3 : 2;
        scans.push_back({1, 8, 0, firstBit, {component}});
        scans.push_back({9, 63, 0, firstBit, {component}});
        for (unsigned char bit = firstBit; bit > 0; --bit) {
            scans.push_back({1, 63, bit, static_cast<unsigned char>(bit - 1), {component}});
        }
    }
    return scans;
}

// The progressive files of real encoders decode at the largest size the device's memory allows
// them (16 pixels more are refused for their memory): their scans, which pass over each block up to
// 6 times, are within the bound on the scans' work. Held to 4 MiB here.
TEST(PlainImageDataTest, ProgressiveJpegsOfRealEncodersDecodeAtTheLimits) {
    const ImageLimits limits{4096, "maxImageDimension2D", 4 << 20};
    const struct {
        const char* name;
        int channels;
        test::LibjpegOptions options;
        int size;
    } cases[] = {
        {"grey, libjpeg's script", 1, {.progressive = true}, 1168},
        {"YCbCr, libjpeg's script", 3, {.progressive = true}, 816},
        {"CMYK, libjpeg's script", 4, {.progressive = true}, 608},
        {"grey, mozjpeg's longest script", 1, {.scans = mozjpegsLongestScript(1)}, 1168},
        {"YCbCr, mozjpeg's longest script", 3, {.scans = mozjpegsLongestScript(3)}, 816},
    };
    for (const auto& c : cases) {
        const auto pixels = test::variedPixels(c.size, c.size, c.channels);
        const auto jpeg = test::encodeJpegWithLibjpeg(c.size, c.size, c.channels, pixels, c.options);
        const DecodedImage image = decodePngOrJpeg(jpeg, limits, 0);
        EXPECT_EQ(image.error, "") << c.name;
        EXPECT_EQ(image.width, uint32_t(c.size)) << c.name;
    }
}

// libjpeg keeps the coefficients of a file of several scans until the last: with the decoded pixels
// they must fit in the device's largest buffer, and libjpeg itself is held to what the pixels leave
// (it also needs rows and tables). A file of one scan keeps none.
TEST(PlainImageDataTest, JpegCoefficientsAreHeldToTheLimits) {
    const auto grey = test::variedPixels(64, 64, 1);
    const auto rgb = test::variedPixels(64, 64, 3);
    // 64 blocks of 128 bytes, beside 4096 bytes of pixels.
    const auto progressive = test::encodeJpegWithLibjpeg(64, 64, 1, grey, {.progressive = true});
    // The Y, Cb and Cr scans of a sequential file: 64 + 16 + 16 blocks, beside 12288 bytes of pixels.
    const auto scanAComponent = test::encodeJpegWithLibjpeg(
        64, 64, 3, rgb, {.scans = {{0, 63, 0, 0, {0}}, {0, 63, 0, 0, {1}}, {0, 63, 0, 0, {2}}}});
    const auto baseline = test::encodeJpegWithLibjpeg(64, 64, 1, grey);
    const std::string keep = "the image's 64 x 64 pixels keep ";
    const struct {
        const char* name;
        const std::vector<unsigned char>& jpeg;
        uint64_t maxBytes;
        std::string error;
    } cases[] = {
        {"progressive", progressive, 12287,
         keep + "8192 bytes of coefficients between scans, 12288 bytes with the pixels, more than the device's "
                "largest buffer of 12287"},
        {"progressive", progressive, 12288,
         "libjpeg needs more than the 8192 bytes the device's largest buffer leaves beside the pixels"},
        {"progressive", progressive, 12288 + 65536, ""},
        {"a scan a component", scanAComponent, 24575,
         keep + "12288 bytes of coefficients between scans, 24576 bytes with the pixels, more than the device's "
                "largest buffer of 24575"},
        {"a scan a component", scanAComponent, 24576 + 65536, ""},
        {"baseline", baseline, 4096, ""},
    };
    for (const auto& c : cases) {
        const DecodedImage image = decodePngOrJpeg(c.jpeg, {4096, "maxImageDimension2D", c.maxBytes}, 0);
        EXPECT_EQ(image.error, c.error) << c.name << " within " << c.maxBytes << " bytes";
        EXPECT_EQ(image.pixels != nullptr, c.error.empty()) << c.name << " within " << c.maxBytes << " bytes";
    }
}

TEST(PlainImageDataTest, ImageSizeProblemNamesWhatTheDeviceCannotHold) {
    const ImageLimits limits{64, "maxImageDimension2D", 1000};
    const ImageLimits unbounded{UINT32_MAX, "maxImageDimension2D", UINT64_MAX};
    const struct {
        uint32_t width;
        uint32_t height;
        uint32_t pixelBytes;
        const ImageLimits& limits;
        std::string problem;
    } cases[] = {
        {64, 3, 4, limits, ""},
        {65, 1, 1, limits, "the image is 65 x 1 pixels, more than the device's maxImageDimension2D of 64"},
        {1, 65, 1, limits, "the image is 1 x 65 pixels, more than the device's maxImageDimension2D of 64"},
        {0, 5, 1, limits, "the image is 0 x 5 pixels: it has none"},
        {25, 10, 4, limits, ""},
        {16, 16, 4, limits,
         "the image's 16 x 16 pixels of 4 bytes make 1024 bytes, more than the device's largest buffer of 1000"},
        {UINT32_MAX, UINT32_MAX, 16, unbounded,
         "the image's 4294967295 x 4294967295 pixels of 16 bytes are more bytes than memory can count"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(imageSizeProblem(c.width, c.height, c.pixelBytes, c.limits), c.problem)
            << c.width << " x " << c.height << " x " << c.pixelBytes;
    }
}

TEST(PlainImageDataTest, ConvertChannelsFollowsTheTable) {
    // Source pixel channels are 1, 2, 3, 4 (as many as the source has).
    const std::array<unsigned char, 4> source = {1, 2, 3, 4};
    const std::vector<unsigned char> expected[4][4] = {
        // source 1        source 2         source 3         source 4
        {{1}, {1}, {1}, {1}},                                             // destination 1
        {{1, 0}, {1, 2}, {1, 2}, {1, 2}},                                 // destination 2
        {{1, 0, 0}, {1, 2, 0}, {1, 2, 3}, {1, 2, 3}},                     // destination 3
        {{1, 0, 0, 255}, {1, 2, 0, 255}, {1, 2, 3, 255}, {1, 2, 3, 4}}, // destination 4
    };
    for (uint32_t dst = 1; dst <= 4; ++dst) {
        for (uint32_t src = 1; src <= 4; ++src) {
            // Two pixels, so that a wrong stride shows.
            std::vector<unsigned char> in(source.begin(), source.begin() + src);
            in.insert(in.end(), source.begin(), source.begin() + src);
            std::vector<unsigned char> out(2 * dst, 77);
            convertChannels(in.data(), src, out.data(), dst, 2);
            auto twice = expected[dst - 1][src - 1];
            twice.insert(twice.end(), twice.begin(), twice.end());
            EXPECT_EQ(out, twice) << src << " -> " << dst;
        }
    }

    const float grey = 0.25f;
    std::array<float, 4> wide{};
    convertChannels(&grey, 1, wide.data(), 4, 1);
    EXPECT_EQ(wide, (std::array<float, 4>{0.25f, 0.0f, 0.0f, 255.0f}));

    const std::string message = test::fatalMessage([&] { convertChannels(&grey, 5, wide.data(), 4, 1); });
    EXPECT_EQ(message, "Cannot convert 5 channels to 4: both counts must lie in 1 to 4");
}

TEST(PlainImageDataTest, CopyChannelsToFollowsTheMap) {
    const auto source = makeImage(2, 1, 2, {1, 2, 3, 4});
    auto destination = makeImage(2, 1, 3, {50, 60, 70, 80, 90, 100});
    source.copyChannelsTo(destination, std::array{-1, 0});
    EXPECT_EQ(bytes(destination), (std::vector<unsigned char>{2, 60, 70, 4, 90, 100}));

    source.copyChannelsTo(destination, std::array{2, 1});
    EXPECT_EQ(bytes(destination), (std::vector<unsigned char>{2, 2, 1, 4, 4, 3}));
}

TEST(PlainImageDataTest, CopyChannelsToRefusesBadArguments) {
    const auto source = makeImage(2, 1, 2, {1, 2, 3, 4});
    auto other = makeImage(1, 2, 4, {0, 0, 0, 0, 0, 0, 0, 0});
    auto same = makeImage(2, 1, 2, {0, 0, 0, 0});
    struct Case {
        Image* destination;
        std::vector<int> map;
        std::string message;
    };
    const Case cases[] = {
        // The size is checked before the map is looked at.
        {&other, {0, 1, 2, 3, 4}, "Texture dimensions do not match"},
        {&same, {0, 1, 0}, "Too many channels specified"},
        {&same, {0, 2}, "Channel 2 does not exist in an image of 2 channels"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::fatalMessage([&] { source.copyChannelsTo(*c.destination, c.map); }), c.message);
    }
    EXPECT_EQ(bytes(same), (std::vector<unsigned char>{0, 0, 0, 0}));
}

TEST(PlainImageDataTest, CreateAndFillChannels) {
    auto image = Image::create(vk::Format::eR8G8B8A8Unorm, 3, 2);
    EXPECT_EQ(image.channels, 4u);
    EXPECT_EQ(image.data.size(), 24u);
    EXPECT_EQ(image.format, vk::Format::eR8G8B8A8Unorm);

    image.fillChannels(std::array<uint32_t, 4>{0, 1, 2, 3}, std::array<unsigned char, 4>{255, 255, 255, 255});
    image.fillChannels(std::array<uint32_t, 1>{2}, std::array<unsigned char, 2>{9, 8});
    for (uint32_t pixel = 0; pixel < 6; ++pixel) {
        EXPECT_EQ(image.data[pixel * 4 + 1], 255);
        EXPECT_EQ(image.data[pixel * 4 + 2], 9);
    }

    EXPECT_EQ(test::fatalMessage([&] {
                  image.fillChannels(std::array<uint32_t, 1>{4}, std::array<unsigned char, 1>{0});
              }),
              "Channel 4 does not exist in an image of 4 channels");
    EXPECT_EQ(test::fatalMessage([&] {
                  image.fillChannels(std::array<uint32_t, 2>{0, 1}, std::array<unsigned char, 1>{0});
              }),
              "2 channels named but only 1 values given");

    const unsigned char rgb[] = {1, 2, 3};
    const auto converted = Image::create(vk::Format::eUndefined, 1, 1, 3, rgb);
    EXPECT_EQ(converted.channels, 3u);
    EXPECT_EQ(bytes(converted), (std::vector<unsigned char>{1, 2, 3}));
    const auto widened = Image::create(vk::Format::eR8G8B8A8Srgb, 1, 1, 3, rgb);
    EXPECT_EQ(bytes(widened), (std::vector<unsigned char>{1, 2, 3, 255}));
    const auto fromRgb = Image::fromPixels(1, 1, 4, 3, rgb);
    EXPECT_EQ(fromRgb.format, vk::Format::eUndefined);
    EXPECT_EQ(bytes(fromRgb), (std::vector<unsigned char>{1, 2, 3, 255}));
}

TEST(PlainImageDataTest, MovingLeavesTheSourceEmpty) {
    auto source = makeImage(2, 1, 2, {1, 2, 3, 4});
    source.format = vk::Format::eR8G8Unorm;
    const unsigned char* pixels = source.storage;

    Image moved(std::move(source));
    EXPECT_EQ(moved.storage, pixels);
    EXPECT_TRUE(moved.owned);
    EXPECT_EQ(moved.format, vk::Format::eR8G8Unorm);
    EXPECT_EQ(bytes(moved), (std::vector<unsigned char>{1, 2, 3, 4}));
    EXPECT_EQ(source.storage, nullptr);
    EXPECT_FALSE(source.owned);
    EXPECT_EQ(source.width + source.height + source.channels, 0u);
    EXPECT_TRUE(source.data.empty());
    EXPECT_EQ(source.format, vk::Format::eUndefined);

    Image assigned = makeImage(1, 1, 1, {7});
    assigned = std::move(moved);
    EXPECT_EQ(assigned.storage, pixels);
    EXPECT_EQ(moved.storage, nullptr);

    auto& alias = assigned;
    assigned = std::move(alias);
    EXPECT_EQ(assigned.storage, pixels);
    EXPECT_EQ(bytes(assigned), (std::vector<unsigned char>{1, 2, 3, 4}));
}

TEST(PlainImageDataTest, ZeroChannelsLogsACheckLine) {
    test::LogCapture capture;
    const auto image = Image::create(vk::Format::eUndefined, 1, 1);
    EXPECT_EQ(image.channels, 0u);
    EXPECT_NE(capture.text().find("]: Channel count must be greater than zero\n"), std::string::npos)
        << capture.text();
}

} // namespace
