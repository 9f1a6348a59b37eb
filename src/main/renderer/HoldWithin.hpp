#pragma once

#include <glm/glm.hpp>

#include <algorithm>

// Holds a value to [low, high]; NaN, which no comparison admits, goes to low. Settings take any typed
// value, and the GPU's min, max and clamp leave NaN undefined: their values are held on the CPU.
inline float holdWithin(float value, float low, float high) {
    return value >= low ? std::min(value, high) : low;
}

// The largest value of the HDR colour's format, R16G16B16A16_SFLOAT.
inline constexpr float hdrLargest = 65504.0f;

// A value in the HDR colour's units sent to a pass (a radiance, a brightness, or a factor that scales
// one), held within that format's range. Made of settings that may each be as large as the largest
// float (a tint times an exposure, a colour times a power), it could otherwise be infinite, and 0 times
// it in a shader not a number; held, the shaders' products of it stay finite.
inline float holdInHdrRange(float value) {
    return holdWithin(value, -hdrLargest, hdrLargest);
}

inline glm::vec3 holdInHdrRange(const glm::vec3& value) {
    return {holdInHdrRange(value.r), holdInHdrRange(value.g), holdInHdrRange(value.b)};
}
