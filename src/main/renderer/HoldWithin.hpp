#pragma once

#include <algorithm>

// Holds a value to [low, high]; NaN, which no comparison admits, goes to low. Settings take any typed
// value, and the GPU's min, max and clamp leave NaN undefined: their values are held on the CPU.
inline float holdWithin(float value, float low, float high) {
    return value >= low ? std::min(value, high) : low;
}
