// The Radiance reader decodes well-formed files exactly as stb_image 2.27 does; damaged ones are covered
// through the image loader (PlainImageDataTest) and the sky faces (CubemapTest).
#include "backend/RadianceHdr.hpp"
#include "support/ImageFiles.hpp"
#include "tools/SceneFile.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Decodes with both readers and expects the same texels, bit for bit.
void expectSameAsStb(const Bytes& file, const std::string& name) {
    SCOPED_TRACE(name);
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::unique_ptr<float, decltype(&stbi_image_free)> reference(
        stbi_loadf_from_memory(file.data(), int(file.size()), &width, &height, &channels, 3), &stbi_image_free);
    ASSERT_NE(reference, nullptr) << stbi_failure_reason();

    const RadianceHdr decoded = decodeRadianceHdr(file, test::kTextureLimits, 0);
    ASSERT_EQ(decoded.error, "");
    ASSERT_NE(decoded.rgb, nullptr);
    EXPECT_EQ(decoded.width, uint32_t(width));
    EXPECT_EQ(decoded.height, uint32_t(height));
    const std::size_t floats = std::size_t(width) * height * 3;
    EXPECT_EQ(std::memcmp(decoded.rgb.get(), reference.get(), floats * sizeof(float)), 0);
}

TEST(RadianceHdrTest, DecodesTheSkyFacesAsStbImageDoes) {
    for (const char* sky : {"evening_sky", "night_sky"}) {
        for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"}) {
            const std::string path = test::resourcePath(std::string("skybox/") + sky + "/" + face + ".hdr");
            expectSameAsStb(test::readBytes(path), path);
        }
    }
}

TEST(RadianceHdrTest, DecodesEveryRowFormAsStbImageDoes) {
    // Runs and dumps; black texels (exponent 0); the largest and smallest exponents.
    auto texels = test::variedTexels(40, 3);
    for (std::size_t i = 0; i < 12; ++i) {
        texels[i] = 2.0f;
    }
    texels[20] = texels[21] = texels[22] = 0.0f;
    texels[30] = 1e38f;
    texels[33] = 1e-38f;
    expectSameAsStb(test::encodeRadianceHdr(40, 3, texels), "run-length encoded rows");
    expectSameAsStb(test::encodeRadianceHdr(5, 4, test::variedTexels(5, 4)), "flat rows of a narrow picture");

    // Flat rows in a picture wide enough for encoded ones, under the other signature.
    std::string flat = "#?RGBE\n# comment\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1\n\n-Y 2 +X 8\n";
    for (int texel = 0; texel < 16; ++texel) {
        flat += {char(200 + texel), char(3 * texel), char(100), char(120 + texel)};
    }
    expectSameAsStb(bytesOf(flat), "flat rows of a wide picture");
}

TEST(RadianceHdrTest, RecognisesBothSignatures) {
    EXPECT_TRUE(isRadianceHdr(bytesOf("#?RADIANCE\n")));
    EXPECT_TRUE(isRadianceHdr(bytesOf("#?RGBE\nFORMAT")));
    EXPECT_FALSE(isRadianceHdr(bytesOf("#?RADIANCE")));
    EXPECT_FALSE(isRadianceHdr(bytesOf("\x89PNG\r\n")));
    EXPECT_FALSE(isRadianceHdr({}));
    EXPECT_EQ(decodeRadianceHdr(bytesOf("P6\n1 1\n255\n"), test::kTextureLimits, 0).error, "not a Radiance HDR file");
}

// The size is held to the limits at the floats a texel that will be stored (at least the three that
// are decoded); the rows are flat black texels.
TEST(RadianceHdrTest, RefusesASizeBeyondTheLimitsBeforeDecoding) {
    const ImageLimits limits{8, "maxImageDimensionCube", 256};
    const auto file = [](int width, int height) {
        return bytesOf("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                       std::to_string(width) + "\n" + std::string(std::size_t(width * height) * 4, '\0'));
    };
    const struct {
        int width;
        int height;
        uint32_t storedChannels;
        std::string error;
    } cases[] = {
        {8, 2, 4, ""},
        {9, 1, 0, "the image is 9 x 1 pixels, more than the device's maxImageDimensionCube of 8"},
        {8, 3, 0, "the image's 8 x 3 pixels of 12 bytes make 288 bytes, more than the device's largest buffer of 256"},
        {8, 3, 1, "the image's 8 x 3 pixels of 12 bytes make 288 bytes, more than the device's largest buffer of 256"},
        {7, 2, 4, ""},
        {7, 3, 4, "the image's 7 x 3 pixels of 16 bytes make 336 bytes, more than the device's largest buffer of 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(decodeRadianceHdr(file(c.width, c.height), limits, c.storedChannels).error, c.error);
    }
}

} // namespace
