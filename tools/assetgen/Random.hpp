#pragma once
// A small seeded generator: the same seed gives the same numbers on every machine and standard library
// (std::uniform_*_distribution does not promise that).

#include <cstdint>

namespace assetgen {

class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}

    // splitmix64
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    float uniform() { return float(next() >> 40) * (1.0f / 16777216.0f); }
    float uniform(float low, float high) { return low + (high - low) * uniform(); }
    // Uniform in [0, count).
    uint32_t below(uint32_t count) { return uint32_t((next() >> 32) * count >> 32); }
    bool chance(float probability) { return uniform() < probability; }

private:
    uint64_t state;
};

// A hash of integer coordinates to [0, 1), for per-cell variation in procedural images.
inline float hash01(int32_t x, int32_t y, uint32_t seed) {
    uint64_t h = uint64_t(uint32_t(x)) * 0x8DA6B343ull ^ uint64_t(uint32_t(y)) * 0xD8163841ull ^
                 uint64_t(seed) * 0xCB1AB31Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return float(h >> 40) * (1.0f / 16777216.0f);
}

} // namespace assetgen
