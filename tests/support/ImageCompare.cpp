/*
 * Reads and writes RGB pictures through stb, compares a rendered picture with its reference pixel
 * by pixel, and builds a side-by-side picture for review. comparePictures and sideBySide share
 * channelDifference and the same threshold, so the pixels counted as differing are exactly the
 * ones painted red. Only three channels take part anywhere, so alpha never does.
 */
#include "support/ImageCompare.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace test {

namespace {

// The largest absolute difference over one pixel's three channels: (10, 200, 30) against (12, 190,
// 30) gives 10.
int channelDifference(const uint8_t* a, const uint8_t* b) {
    int largest = 0;
    for (int c = 0; c < 3; ++c) {
        largest = std::max(largest, std::abs(int(a[c]) - int(b[c])));
    }
    return largest;
}

// Copies `picture` into `target` with its top left corner at column `left`.
void paste(Picture& target, const Picture& picture, uint32_t left) {
    for (uint32_t y = 0; y < picture.height; ++y) {
        // Copies a whole row at a time; target must be at least left + picture.width wide and
        // picture.height high.
        std::copy_n(picture.pixel(0, y), std::size_t(picture.width) * 3, target.pixel(left, y));
    }
}

} // namespace

Picture::Picture(uint32_t width, uint32_t height)
    : width(width), height(height), rgb(std::size_t(width) * height * 3, 0) {}

Picture readPng(const std::filesystem::path& path) {
    int width = 0, height = 0, channels = 0;
    // Asking stb for 3 channels makes it convert whatever the file holds; the unique_ptr frees the
    // pixels on every path, the throw included.
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, &channels, 3),
                                                           stbi_image_free);
    if (!pixels) {
        throw std::runtime_error(fmt::format("cannot read the picture {}: {}", path.string(), stbi_failure_reason()));
    }
    Picture picture(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // stb's buffer holds width × height × 3 bytes, the same size as picture.rgb.
    std::copy_n(pixels.get(), picture.rgb.size(), picture.rgb.begin());
    return picture;
}

void writePng(const std::filesystem::path& path, const Picture& picture) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    if (stbi_write_png(path.c_str(), int(picture.width), int(picture.height), 3, picture.rgb.data(),
                       int(picture.width) * 3) == 0) {
        throw std::runtime_error("cannot write the picture " + path.string());
    }
}

std::filesystem::path failedPictureDirectory(const std::string& test) {
    // Beside the test program, which the build puts in the build folder's tests/.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pictures" / test;
}

std::string PictureComparison::describe() const {
    if (!sameSize) {
        return "the sizes differ";
    }
    return fmt::format("{} of {} pixels ({:.3f} %) differ beyond the threshold; the largest channel difference is {}",
                       differingPixels, pixelCount, 100.0 * double(differingPixels) / double(std::max<std::size_t>(pixelCount, 1)),
                       largestDifference);
}

PictureComparison comparePictures(const Picture& actual, const Picture& reference, const PictureThresholds& thresholds) {
    PictureComparison result;
    // An empty picture counts as a size mismatch, so two empty pictures never pass.
    result.sameSize = actual.width == reference.width && actual.height == reference.height && actual.width > 0 &&
                      actual.height > 0;
    if (!result.sameSize) {
        return result;
    }
    result.pixelCount = std::size_t(actual.width) * actual.height;
    for (uint32_t y = 0; y < actual.height; ++y) {
        for (uint32_t x = 0; x < actual.width; ++x) {
            const int difference = channelDifference(actual.pixel(x, y), reference.pixel(x, y));
            result.largestDifference = std::max(result.largestDifference, difference);
            result.differingPixels += difference > thresholds.largestChannelDifference ? 1 : 0;
        }
    }
    // With the defaults, 10000 pixels with 5 differing give a share of 0.9995 and pass; 20
    // differing give 0.998 and fail.
    const double matching = 1.0 - double(result.differingPixels) / double(result.pixelCount);
    result.passes = matching >= thresholds.minimumMatchingShare;
    return result;
}

Picture sideBySide(const Picture& reference, const Picture& actual, const PictureThresholds& thresholds) {
    const uint32_t width = std::min(reference.width, actual.width);
    const uint32_t height = std::min(reference.height, actual.height);
    Picture difference(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int d = channelDifference(reference.pixel(x, y), actual.pixel(x, y));
            uint8_t* out = difference.pixel(x, y);
            // Below the threshold, d × 8 is capped at 255, so a difference of 3 shows as grey 24
            // and one of 5 as grey 40.
            if (d > thresholds.largestChannelDifference) {
                out[0] = 255;
                out[1] = out[2] = 0;
            } else {
                out[0] = out[1] = out[2] = uint8_t(std::min(d * 8, 255));
            }
        }
    }
    constexpr uint32_t gap = 4; // black between the three
    // Two 100 × 50 pictures give 100 + 100 + 100 + 8 = 308 × 50; areas nothing is pasted over stay
    // black from the constructor.
    Picture result(reference.width + actual.width + width + 2 * gap,
                   std::max({reference.height, actual.height, height}));
    paste(result, reference, 0);
    paste(result, actual, reference.width + gap);
    paste(result, difference, reference.width + actual.width + 2 * gap);
    return result;
}

} // namespace test
