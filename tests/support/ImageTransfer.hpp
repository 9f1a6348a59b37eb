#pragma once

#include "backend/Image.hpp"
#include "support/GpuTestContext.hpp"

#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace test {

// Fills level 0 (layer 0) of a 2D image with tightly packed texels; leaves it in TransferDst.
void writeImage(const GpuTestContext& gpu, ImageBase& image, std::span<const std::byte> texels);

// Fills a half-float RGBA image (as the HDR targets are) with color(x, y) and alpha 1; leaves it in
// TransferDst.
void writeHalfColors(const GpuTestContext& gpu, ImageBase& image,
                     const std::function<glm::vec3(uint32_t x, uint32_t y)>& color);

// The tightly packed texels of one level (layer 0) of a 2D image, after all earlier GPU work;
// leaves the level's image in TransferSrc.
std::vector<std::byte> readImage(const GpuTestContext& gpu, ImageBase& image, uint32_t mipLevel,
                                 uint32_t texelSize);

// Same, for a level whose tracked state is kept outside the image: `state` is the level's last use
// and becomes TransferSrc.
std::vector<std::byte> readImageLevel(const GpuTestContext& gpu, vk::Image image, const ImageProperties& properties,
                                      uint32_t mipLevel, uint32_t texelSize, ImageResourceState& state);

} // namespace test
