#pragma once

#include "backend/ImageDecoding.hpp"

#include <cstdint>
#include <span>

// Decodes a PNG with libpng, held to `limits` as decodePngOrJpeg says. Grey stays 1 channel, grey
// with alpha 2, RGB 3, RGBA 4; palette images become RGB, and a transparency chunk adds an alpha
// channel to palette, grey and RGB images; samples of fewer than 8 bits are spread to 8, those of
// 16 bits cut to their high byte.
DecodedImage decodePng(std::span<const unsigned char> bytes, const ImageLimits& limits, uint32_t storedChannels);
