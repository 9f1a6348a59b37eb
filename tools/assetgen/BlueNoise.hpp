#pragma once
// Tileable blue noise for the ambient-occlusion pass.

#include "assetgen/Encoders.hpp"

#include <cstdint>
#include <vector>

namespace assetgen {

inline constexpr int blueNoiseSize = 64;

// Void-and-cluster ranks on a torus, scaled to 0..255: every value appears equally often, and the
// pattern has (almost) no energy at low frequencies.
std::vector<uint8_t> blueNoise(int size, uint64_t seed);

// Two independent blue-noise channels in R and G (B is zero).
Image8 blueNoiseImage();

} // namespace assetgen
