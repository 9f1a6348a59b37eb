#include "support/ImageFiles.hpp"

#include <stb_image_write.h>

#include <stdexcept>
#include <string>

namespace test {

namespace {

void append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

std::vector<unsigned char> written(int result, std::vector<unsigned char> bytes, const char* writer) {
    if (result == 0) {
        throw std::runtime_error(std::string(writer) + " failed");
    }
    return bytes;
}

} // namespace

std::vector<unsigned char> encodePng(int width, int height, int channels, std::span<const unsigned char> pixels) {
    std::vector<unsigned char> bytes;
    const int result = stbi_write_png_to_func(append, &bytes, width, height, channels, pixels.data(), width * channels);
    return written(result, std::move(bytes), "stbi_write_png_to_func");
}

std::vector<unsigned char> encodeJpeg(int width, int height, int channels, std::span<const unsigned char> pixels) {
    std::vector<unsigned char> bytes;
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
        rgb[i] = float(i % 29) / 7.0f;
    }
    return rgb;
}

} // namespace test
