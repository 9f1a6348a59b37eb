// The picture comparison that the whole-show pictures are judged by: where its thresholds lie, what
// the side-by-side picture shows, and the PNG files it reads and writes.
#include "support/ImageCompare.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace {

// A 40 x 25 picture (1000 pixels) with a different colour in every pixel.
test::Picture gradient() {
    test::Picture picture(40, 25);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint8_t* p = picture.pixel(x, y);
            p[0] = uint8_t(x * 6);
            p[1] = uint8_t(y * 10);
            p[2] = uint8_t(100 + x + y);
        }
    }
    return picture;
}

TEST(ImageCompareTest, ThePicturePassesWithinTheChannelDifferenceOnAllButOnePixelInAThousand) {
    struct Case {
        const char* what;
        int pixelsChanged; // from the first, by `change` in one channel each
        int change;
        bool passes;
        std::size_t differing;
    };
    const Case cases[] = {
        {"identical", 0, 0, true, 0},
        {"every pixel off by the threshold", 1000, 5, true, 0},
        {"one pixel in a thousand beyond it", 1, 6, true, 1},
        {"two pixels in a thousand beyond it", 2, 6, false, 2},
        {"every pixel far off", 1000, 90, false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Picture reference = gradient();
        test::Picture actual = reference;
        for (int i = 0; i < c.pixelsChanged; ++i) {
            uint8_t& blue = actual.rgb[std::size_t(i) * 3 + 2];
            blue = uint8_t(blue + c.change);
        }
        const test::PictureComparison comparison = test::comparePictures(actual, reference);
        EXPECT_TRUE(comparison.sameSize);
        EXPECT_EQ(comparison.passes, c.passes) << comparison.describe();
        EXPECT_EQ(comparison.differingPixels, c.differing);
        EXPECT_EQ(comparison.largestDifference, c.change);
        EXPECT_EQ(comparison.pixelCount, 1000u);
    }
}

TEST(ImageCompareTest, PicturesOfAnotherSizeOrNoPictureNeverPass) {
    const test::Picture reference = gradient();
    EXPECT_FALSE(test::comparePictures(test::Picture(25, 40), reference).passes);
    EXPECT_FALSE(test::comparePictures(test::Picture(), reference).passes);
    EXPECT_FALSE(test::comparePictures(test::Picture(), test::Picture()).passes);
    EXPECT_EQ(test::comparePictures(test::Picture(), reference).describe(), "the sizes differ");
}

TEST(ImageCompareTest, SideBySideShowsReferenceActualAndTheirDifference) {
    const test::Picture reference = gradient();
    test::Picture actual = reference;
    actual.pixel(3, 4)[0] = uint8_t(actual.pixel(3, 4)[0] + 2);  // within the threshold
    actual.pixel(7, 8)[1] = uint8_t(actual.pixel(7, 8)[1] + 50); // beyond it

    const test::Picture review = test::sideBySide(reference, actual);
    ASSERT_EQ(review.width, 40u * 3 + 8);
    ASSERT_EQ(review.height, 25u);
    const auto colour = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = review.pixel(x, y);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const uint32_t actualLeft = 44, differenceLeft = 88;
    EXPECT_EQ(colour(7, 8), (std::array<int, 3>{reference.pixel(7, 8)[0], reference.pixel(7, 8)[1],
                                                reference.pixel(7, 8)[2]}));
    EXPECT_EQ(colour(actualLeft + 7, 8), (std::array<int, 3>{actual.pixel(7, 8)[0], actual.pixel(7, 8)[1],
                                                             actual.pixel(7, 8)[2]}));
    EXPECT_EQ(colour(42, 0), (std::array<int, 3>{0, 0, 0})) << "a black gap";
    EXPECT_EQ(colour(differenceLeft + 0, 0), (std::array<int, 3>{0, 0, 0})) << "no difference: black";
    EXPECT_EQ(colour(differenceLeft + 3, 4), (std::array<int, 3>{16, 16, 16})) << "small: grey, eight times brighter";
    EXPECT_EQ(colour(differenceLeft + 7, 8), (std::array<int, 3>{255, 0, 0})) << "beyond the threshold: red";

    // Another size: both shown whole, the difference where both have pixels.
    const test::Picture other = test::sideBySide(reference, test::Picture(10, 30));
    EXPECT_EQ(other.width, 40u + 10 + 10 + 8);
    EXPECT_EQ(other.height, 30u);
}

TEST(ImageCompareTest, PngFilesKeepThePixelsAndAMissingFileIsNamed) {
    test::TemporaryDirectory directory;
    const auto path = directory.path() / "new" / "picture.png";
    const test::Picture picture = gradient();
    test::writePng(path, picture);
    const test::Picture read = test::readPng(path);
    EXPECT_EQ(read.width, picture.width);
    EXPECT_EQ(read.height, picture.height);
    EXPECT_EQ(read.rgb, picture.rgb);

    try {
        test::readPng(directory.path() / "missing.png");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("missing.png"), std::string::npos) << error.what();
    }
}

// Whatever the working directory, the source tree included, failed pictures go under the build
// folder, beside the test programs.
TEST(ImageCompareTest, FailedPicturesGoUnderTheBuildFolderFromAnyWorkingDirectory) {
    namespace fs = std::filesystem;
    const fs::path expected =
        fs::weakly_canonical(fs::path(VELMORA_EXECUTABLE).parent_path() / "tests" / "pictures" / "SomeTest");
    const test::TemporaryDirectory elsewhere;
    for (const fs::path& workingDirectory : {fs::path(VELMORA_SOURCE_DIR), elsewhere.path()}) {
        const test::ScopedWorkingDirectory in(workingDirectory);
        EXPECT_EQ(fs::weakly_canonical(test::failedPictureDirectory("SomeTest")), expected)
            << "run from " << workingDirectory;
    }
}

} // namespace
