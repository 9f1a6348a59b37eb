#pragma once
// File encoders: every generated file is built in memory first, so the same sources give the same bytes.

#include <cstdint>
#include <span>
#include <vector>

namespace assetgen {

using Bytes = std::vector<unsigned char>;

// 8-bit image, rows top to bottom, channels interleaved.
struct Image8 {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;

    Image8() = default;
    Image8(int width, int height, int channels)
        : width(width), height(height), channels(channels), pixels(size_t(width) * height * channels) {}
    uint8_t* at(int x, int y) { return &pixels[(size_t(y) * width + x) * channels]; }
};

Bytes encodePng(const Image8& image);
// Radiance RGBE of a width x height image of RGB floats.
Bytes encodeHdr(int width, int height, std::span<const float> rgb);

// Interleaved float samples in [-1, 1].
Bytes encodeOggVorbis(std::span<const float> samples, int channels, int sampleRate, double quality);
Bytes encodeWavPcm16(std::span<const float> samples, int channels, int sampleRate);

} // namespace assetgen
