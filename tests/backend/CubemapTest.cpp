// Sky cube maps on the CPU: the shared-exponent packing, the face files of a directory, and how the
// faces are loaded and checked before anything reaches the GPU.
#include "backend/Cubemap.hpp"
#include "support/ChildFatalMessage.hpp"
#include "support/FatalMessage.hpp"
#include "support/TemporaryDirectory.hpp"
#include "tools/SceneFile.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct Fields {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t exponent; // biased
};

Fields fieldsOf(uint32_t word) {
    // Red takes bits 0 to 8, green 9 to 17, blue 18 to 26, and the exponent the top 5 bits.
    return {word & 0x1FF, (word >> 9) & 0x1FF, (word >> 18) & 0x1FF, word >> 27};
}

// A channel as VK_FORMAT_E5B9G9R9_UFLOAT_PACK32 defines it: mantissa * 2^(exponent - 24).
double decoded(uint32_t mantissa, uint32_t exponent) {
    // For example, mantissa 256 with exponent 16 decodes to 256 * 2^-8 = 1.
    return std::ldexp(double(mantissa), int(exponent) - 24);
}

TEST(CubemapTest, PacksTexelsIntoSharedExponentWords) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float r, g, b;
        uint32_t word;
    } cases[] = {
        {"zero", 0.0f, 0.0f, 0.0f, 0u},
        {"one", 1.0f, 1.0f, 1.0f, 0x84020100u}, // exponent 16, mantissas 256
        {"distinct channels", 0.5f, 0.25f, 1.0f, (16u << 27) | (256u << 18) | (64u << 9) | 128u},
        {"largest value", 65408.0f, 65408.0f, 65408.0f, 0xFFFFFFFFu},
        {"brighter than the largest", 70000.0f, 1.0f, 1.0f, (31u << 27) | 511u},
        {"below 1e-20", 1e-21f, 5e-21f, 0.0f, 0u},
        {"smallest exponent", std::ldexp(1.0f, -20), 0.0f, 0.0f, 16u},
        {"negative channel", -1.0f, 1.0f, 0.5f, (16u << 27) | (128u << 18) | (256u << 9)},
        {"all negative", -1.0f, -2.0f, -3.0f, 0u},
        {"NaN channel", nan, 1.0f, 1.0f, (16u << 27) | (256u << 18) | (256u << 9)},
        {"infinite channel", inf, 0.0f, 0.0f, (31u << 27) | 511u},
        {"negative infinity", -inf, 1.0f, 0.0f, (16u << 27) | (256u << 9)},
        {"mantissa rounding to 512 is held", 1.999f, 0.0f, 0.0f, (16u << 27) | 511u},
    };
    // At exponent 16 one mantissa step is 2^-8, so 0.5, 0.25 and 1.0 become 128, 64 and 256. All
    // fields full give 511 * 2^7 = 65408. Above that, red clamps to 511 at exponent 31, and
    // green's 1.0 falls below one step there and packs to 0. At exponent 0 a step is 2^-24, so
    // 2^-20 packs as 16. Negative, NaN and negative infinite channels pack as 0, and 1.999 rounds
    // to 511 rather than 512.
    for (const auto& c : cases) {
        const uint32_t word = packSharedExponent(c.r, c.g, c.b);
        EXPECT_EQ(word, c.word) << c.name << ": " << std::hex << word;
    }
}

TEST(CubemapTest, PackedChannelsDecodeWithinOneStep) {
    // A fixed seed, so every run packs the same 2000 triples.
    std::mt19937 random(7);
    // The channels range from 2^-12 up to 2^16. The top of that range lies past 65408, so clamping
    // is exercised too.
    std::uniform_real_distribution<float> logValue(-12.0f, 16.0f);
    for (int i = 0; i < 2000; ++i) {
        const float rgb[3] = {std::exp2(logValue(random)), std::exp2(logValue(random)), std::exp2(logValue(random))};
        const Fields fields = fieldsOf(packSharedExponent(rgb[0], rgb[1], rgb[2]));
        const uint32_t mantissas[3] = {fields.red, fields.green, fields.blue};
        // One mantissa unit at this texel's exponent, 2^(exponent - 24).
        const double step = decoded(1, fields.exponent);
        for (int c = 0; c < 3; ++c) {
            // Channels above the format's largest value are compared against that largest value,
            // since packing clamps them.
            const double original = std::min(rgb[c], maxSharedExponentValue);
            EXPECT_LE(std::abs(decoded(mantissas[c], fields.exponent) - original), step)
                << rgb[0] << ", " << rgb[1] << ", " << rgb[2] << " channel " << c;
        }
        // The largest channel keeps its precision: no mantissa wasted on a too large exponent.
        EXPECT_GE(std::max({fields.red, fields.green, fields.blue}), 255u);
    }
}

TEST(CubemapTest, FacePathsFollowTheLayerOrder) {
    // The faces follow the layer order +X, -X, +Y, -Y, +Z, -Z.
    const CubemapFacePaths expected{"sky/px.hdr", "sky/nx.hdr", "sky/py.hdr", "sky/ny.hdr", "sky/pz.hdr", "sky/nz.hdr"};
    EXPECT_EQ(cubemapFacePaths("sky"), expected);
    // A trailing slash on the directory does not double the separator.
    EXPECT_EQ(cubemapFacePaths("sky/"), expected);
    EXPECT_EQ(cubemapFacePaths("resources/skybox/evening_sky")[5], "resources/skybox/evening_sky/nz.hdr");
}

// Six faces in a temporary directory; face i is filled with the value i + 1 in red.
class CubemapFacesTest : public ::testing::Test {
protected:
    // Writes a face whose texels all hold (red, 0.5, 0.25). An ASSERT failure here returns only
    // from this helper.
    void writeFace(std::size_t face, int width, int height, float red) {
        std::vector<float> rgb;
        for (int i = 0; i < width * height; ++i) {
            rgb.insert(rgb.end(), {red, 0.5f, 0.25f});
        }
        ASSERT_NE(stbi_write_hdr(paths[face].c_str(), width, height, 3, rgb.data()), 0);
    }

    void writeFaces(int size) {
        for (std::size_t face = 0; face < 6; ++face) {
            writeFace(face, size, size, float(face + 1));
        }
    }

    test::TemporaryDirectory directory;
    // This relies on directory being declared, and so constructed, before paths.
    CubemapFacePaths paths = cubemapFacePaths(directory.path());
    // As small as the generated skies allow.
    ImageLimits limits{256, "maxImageDimensionCube", 1 << 30};
};

TEST_F(CubemapFacesTest, PacksEveryFaceInLayerOrder) {
    writeFaces(2);
    const auto faces = loadPackedCubemapFaces(paths, limits);
    for (std::size_t face = 0; face < 6; ++face) {
        SCOPED_TRACE(paths[face]);
        EXPECT_EQ(faces[face].width, 2u);
        EXPECT_EQ(faces[face].height, 2u);
        EXPECT_EQ(faces[face].format, vk::Format::eE5B9G9R9UfloatPack32);
        // A 2 x 2 face packs into 4 words.
        ASSERT_EQ(faces[face].data.size(), 4u) << "one word per texel";
        for (const uint32_t word : faces[face].data) {
            EXPECT_EQ(word, packSharedExponent(float(face + 1), 0.5f, 0.25f));
        }
    }
}

TEST_F(CubemapFacesTest, FacesOfTheWrongSizeAreFatalAndNamed) {
    const struct {
        const char* name;
        std::size_t face;
        int width;
        int height;
        std::string message;
    } cases[] = {
        {"first face not square", 0, 2, 3, "' is 2 x 3: faces must be square"},
        {"a later face larger", 3, 4, 4, "' is 4 x 4, expected 2 x 2 like '"},
        {"the last face smaller", 5, 1, 1, "' is 1 x 1, expected 2 x 2 like '"},
        {"a later face not square", 2, 2, 4, "' is 2 x 4, expected 2 x 2 like '"},
    };
    // All six faces are rewritten at 2 x 2 first, so the odd face of the previous case is gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFaces(2);
        writeFace(c.face, c.width, c.height, 1.0f);
        const std::string message = test::fatalMessage([&] { loadPackedCubemapFaces(paths, limits); });
        // A find result of 0 means the message begins with the face's path and the expected text.
        // For a later face, not being square is reported as a size mismatch against the first
        // face.
        EXPECT_EQ(message.find("Cube map face '" + paths[c.face] + c.message), 0u) << message;
    }
}

// A face is held to the device's cube limit when it is loaded, before the faces are compared.
TEST_F(CubemapFacesTest, AFaceBeyondTheCubeLimitIsFatalAndNamed) {
    writeFaces(2);
    // 257 is one past the limit of 256 that the fixture sets.
    writeFace(3, 257, 257, 1.0f);
    EXPECT_EQ(test::fatalMessage([&] { loadPackedCubemapFaces(paths, limits); }),
              "Failed to load image '" + paths[3] +
                  "': the image is 257 x 257 pixels, more than the device's maxImageDimensionCube of 256");
}

TEST_F(CubemapFacesTest, AFaceThatCannotBeLoadedIsFatalAndNamed) {
    writeFaces(2);
    // Face 2 is deleted, so loading must fail on that path.
    std::filesystem::remove(paths[2]);
    const std::string message = test::fatalMessage([&] { loadPackedCubemapFaces(paths, limits); });
    EXPECT_EQ(message.find("Failed to load image '" + paths[2] + "'"), 0u) << message;

    // py.hdr is face 2's file. It is written back with a header followed by no picture.
    directory.write("py.hdr", "#?RADIANCE\nnot a picture\n");
    const std::string garbage = test::fatalMessage([&] { loadPackedCubemapFaces(paths, limits); });
    EXPECT_EQ(garbage.find("Failed to load image '" + paths[2] + "'"), 0u) << garbage;
}

// The generated skies, each face cut short at points from 1 % to 99 % of its length in turn. Loading
// runs in a child, since a decoder handed a face cut short may loop for ever.
TEST_F(CubemapFacesTest, FacesCutShortAreFatalAndNamed) {
    for (const char* sky : {"evening_sky", "night_sky"}) {
        const auto originals = cubemapFacePaths(test::resourcePath(std::string("skybox/") + sky));
        std::array<std::string, 6> faces;
        // Writes the first length bytes of a face's original file under that face's name in the
        // temporary directory.
        const auto writeFace = [&](std::size_t face, std::size_t length) {
            directory.write(std::filesystem::path(paths[face]).filename(), faces[face].substr(0, length));
        };
        for (std::size_t face = 0; face < 6; ++face) {
            const auto bytes = test::readBytes(originals[face]);
            faces[face].assign(bytes.begin(), bytes.end());
            // All six faces start out as full copies of the sky.
            writeFace(face, faces[face].size());
        }
        for (std::size_t face = 0; face < 6; ++face) {
            for (const double share : {0.01, 0.33, 0.66, 0.99}) {
                SCOPED_TRACE(fmt::format("{} cut at {} %", originals[face], share * 100));
                // The length is the file size times the share, truncated.
                writeFace(face, std::size_t(double(faces[face].size()) * share));
                const auto message = test::fatalMessageInChild([&] { loadPackedCubemapFaces(paths, limits); });
                // The child must end with a fatal message rather than return or be stopped.
                ASSERT_TRUE(message.has_value());
                EXPECT_TRUE(message->starts_with("Failed to load image '" + paths[face] + "': ")) << *message;
            }
            // The face is restored in full before the next face is cut.
            writeFace(face, faces[face].size());
        }
    }
}

} // namespace
