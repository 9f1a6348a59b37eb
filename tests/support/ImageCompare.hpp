#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test {

// An 8-bit RGB picture, rows from the top, three bytes a pixel.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;

    Picture() = default;
    Picture(uint32_t width, uint32_t height);

    uint8_t* pixel(uint32_t x, uint32_t y) { return &rgb[(std::size_t(y) * width + x) * 3]; }
    const uint8_t* pixel(uint32_t x, uint32_t y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// Reads a PNG (any channel count; grey is widened, alpha dropped). Throws std::runtime_error naming
// the file when it is missing or not a picture.
Picture readPng(const std::filesystem::path& path);
// Writes the picture as an RGB PNG, creating the directory. Throws std::runtime_error naming the file.
void writePng(const std::filesystem::path& path, const Picture& picture);

// Where the pictures of `test` that fail their references are written for review: tests/pictures/<test>
// under the build folder, whatever the working directory.
std::filesystem::path failedPictureDirectory(const std::string& test);

// How close a picture must come to its reference: at most `minimumMatchingShare` of the pixels may
// differ from it by more than `largestChannelDifference` in any channel. The defaults let a driver's
// rounding through and catch a missing or broken pass.
struct PictureThresholds {
    int largestChannelDifference = 5;
    double minimumMatchingShare = 0.999;
};

struct PictureComparison {
    bool sameSize = false;
    std::size_t pixelCount = 0;
    std::size_t differingPixels = 0; // beyond the thresholds' channel difference
    int largestDifference = 0;       // over every channel of every pixel
    bool passes = false;

    // One line: sizes, largest difference, share of differing pixels.
    std::string describe() const;
};

PictureComparison comparePictures(const Picture& actual, const Picture& reference,
                                  const PictureThresholds& thresholds = {});

// The reference, the actual picture and their difference side by side, for a person to look at. The
// difference is the largest channel difference of each pixel, brightened eightfold, in grey; pixels
// beyond the thresholds are red. A picture of another size is shown as it is, the difference
// covering where both have pixels.
Picture sideBySide(const Picture& reference, const Picture& actual, const PictureThresholds& thresholds = {});

} // namespace test
