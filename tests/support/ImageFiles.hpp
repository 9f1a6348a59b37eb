#pragma once

#include <span>
#include <vector>

namespace test {

// Image files as bytes, written by stb_image_write, for the tests of the decoders. Each throws
// std::runtime_error when the writer fails.
std::vector<unsigned char> encodePng(int width, int height, int channels, std::span<const unsigned char> pixels);
std::vector<unsigned char> encodeJpeg(int width, int height, int channels, std::span<const unsigned char> pixels);
// Three floats a texel; widths from 8 to 32767 get run-length encoded rows.
std::vector<unsigned char> encodeRadianceHdr(int width, int height, std::span<const float> rgb);

// Pictures of varied values, so that the encoders above use more than their shortest forms.
std::vector<unsigned char> variedPixels(int width, int height, int channels);
std::vector<float> variedTexels(int width, int height); // three floats a texel

} // namespace test
