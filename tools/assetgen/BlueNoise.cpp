#include "assetgen/BlueNoise.hpp"

#include "assetgen/Random.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace assetgen {

namespace {

// Energy of a binary pattern under a toroidal Gaussian, kept up to date as pixels flip.
class EnergyField {
public:
    explicit EnergyField(int size) : size(size), kernel(size_t(size) * size), energy(size_t(size) * size, 0.0f) {
        constexpr float sigma = 1.5f;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int dx = std::min(x, size - x);
                const int dy = std::min(y, size - y);
                kernel[size_t(y) * size + x] = std::exp(-float(dx * dx + dy * dy) / (2.0f * sigma * sigma));
            }
        }
    }

    void add(size_t pixel, float sign) {
        const int px = int(pixel) % size;
        const int py = int(pixel) / size;
        for (int y = 0; y < size; ++y) {
            const int ky = (y - py + size) % size;
            for (int x = 0; x < size; ++x) {
                const int kx = (x - px + size) % size;
                energy[size_t(y) * size + x] += sign * kernel[size_t(ky) * size + kx];
            }
        }
    }

    // The pixel with state `wanted` whose energy is extreme (highest when `highest`); ties go to the
    // lowest index, which keeps the result independent of anything but the seed.
    size_t extreme(const std::vector<uint8_t>& pattern, uint8_t wanted, bool highest) const {
        size_t best = pattern.size();
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != wanted) {
                continue;
            }
            if (best == pattern.size() || (highest ? energy[i] > energy[best] : energy[i] < energy[best])) {
                best = i;
            }
        }
        if (best == pattern.size()) {
            throw std::logic_error("blue noise: no pixel left to choose from");
        }
        return best;
    }

private:
    int size;
    std::vector<float> kernel;
    std::vector<float> energy;
};

} // namespace

std::vector<uint8_t> blueNoise(int size, uint64_t seed) {
    const int count = size * size;
    Random random(seed);

    // Initial pattern: a tenth of the pixels, then relaxed by moving the tightest cluster into the
    // largest void until that changes nothing.
    std::vector<uint8_t> initial(size_t(count), 0);
    int ones = 0;
    while (ones < count / 10) {
        const uint32_t pixel = random.below(uint32_t(count));
        if (initial[pixel] == 0) {
            initial[pixel] = 1;
            ++ones;
        }
    }
    EnergyField field(size);
    for (int i = 0; i < count; ++i) {
        if (initial[size_t(i)] != 0) {
            field.add(size_t(i), 1.0f);
        }
    }
    for (;;) {
        const size_t cluster = field.extreme(initial, 1, true);
        initial[cluster] = 0;
        field.add(cluster, -1.0f);
        const size_t voidPixel = field.extreme(initial, 0, false);
        if (voidPixel == cluster) {
            initial[cluster] = 1;
            field.add(cluster, 1.0f);
            break;
        }
        initial[voidPixel] = 1;
        field.add(voidPixel, 1.0f);
    }

    std::vector<int> rank(size_t(count), 0);
    // Phase 1: remove the tightest clusters of the initial pattern, ranking downwards.
    {
        std::vector<uint8_t> pattern = initial;
        EnergyField energy = field;
        for (int r = ones - 1; r >= 0; --r) {
            const size_t cluster = energy.extreme(pattern, 1, true);
            pattern[cluster] = 0;
            energy.add(cluster, -1.0f);
            rank[cluster] = r;
        }
    }
    // Phase 2 and 3: fill the largest voids, ranking upwards. Past half full, the largest void of the
    // ones is the tightest cluster of the zeros, which the same energy finds as its lowest value.
    std::vector<uint8_t> pattern = initial;
    for (int r = ones; r < count; ++r) {
        const size_t voidPixel = field.extreme(pattern, 0, false);
        pattern[voidPixel] = 1;
        field.add(voidPixel, 1.0f);
        rank[voidPixel] = r;
    }

    std::vector<uint8_t> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        values[size_t(i)] = uint8_t(rank[size_t(i)] * 256 / count);
    }
    return values;
}

Image8 blueNoiseImage() {
    const std::vector<uint8_t> red = blueNoise(blueNoiseSize, 0xB10E5EED01ull);
    const std::vector<uint8_t> green = blueNoise(blueNoiseSize, 0xB10E5EED02ull);
    Image8 image(blueNoiseSize, blueNoiseSize, 3);
    for (size_t i = 0; i < red.size(); ++i) {
        image.pixels[i * 3 + 0] = red[i];
        image.pixels[i * 3 + 1] = green[i];
        image.pixels[i * 3 + 2] = 0;
    }
    return image;
}

} // namespace assetgen
