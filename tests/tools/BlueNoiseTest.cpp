// The generated ambient-occlusion noise: two independent blue-noise channels in R and G.
#include "tools/SceneFile.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

// Red and green values of the square noise image, row by row, as floats in 0..255; size is the
// side length.
struct Channels {
    int size = 0;
    std::vector<float> red;
    std::vector<float> green;
};

Channels loadNoise() {
    const std::string path = test::resourcePath("images/gtao_blue_noise.png");
    int width = 0, height = 0, channels = 0;
    EXPECT_EQ(stbi_info(path.c_str(), &width, &height, &channels), 1) << path;
    EXPECT_TRUE(channels == 3 || channels == 4) << "R and G must survive the conversion to two channels";
    // Forcing four channels puts every pixel at i * 4 whatever the file stores.
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 4);
    Channels noise;
    if (data == nullptr) {
        ADD_FAILURE() << "cannot decode " << path;
        return noise;
    }
    // Only the width is kept as size, so the later n * n indexing depends on this square check.
    EXPECT_EQ(width, height);
    noise.size = width;
    for (int i = 0; i < width * height; ++i) {
        noise.red.push_back(float(data[i * 4]));
        noise.green.push_back(float(data[i * 4 + 1]));
    }
    stbi_image_free(data);
    return noise;
}

// Share of the (non-DC) spectral energy at frequencies of radius up to `radius` cycles per tile.
float lowFrequencyShare(const std::vector<float>& values, int n, float radius) {
    float mean = 0.0f;
    for (float v : values) {
        mean += v / float(values.size());
    }
    using Complex = std::complex<double>;
    // A direct separable 2D DFT in O(n^3): each row is transformed into rows, then each column of
    // that result; subtracting the mean makes the DC term zero.
    std::vector<Complex> rows(values.size());
    const double step = -2.0 * std::numbers::pi / n;
    for (int y = 0; y < n; ++y) {
        for (int k = 0; k < n; ++k) {
            Complex sum = 0;
            for (int x = 0; x < n; ++x) {
                sum += double(values[size_t(y * n + x)] - mean) * std::polar(1.0, step * k * x);
            }
            rows[size_t(y * n + k)] = sum;
        }
    }
    double low = 0.0, total = 0.0;
    for (int kx = 0; kx < n; ++kx) {
        for (int ky = 0; ky < n; ++ky) {
            Complex sum = 0;
            for (int y = 0; y < n; ++y) {
                sum += rows[size_t(y * n + kx)] * std::polar(1.0, step * ky * y);
            }
            const double power = std::norm(sum);
            // Index k above n / 2 is the negative frequency k - n, so min(k, n - k) is its
            // distance from zero: with n = 64, k = 60 counts as 4.
            const int fx = std::min(kx, n - kx);
            const int fy = std::min(ky, n - ky);
            total += power;
            if (fx * fx + fy * fy <= radius * radius) {
                low += power;
            }
        }
    }
    // A constant image has zero total energy and gives NaN here.
    return float(low / total);
}

TEST(BlueNoiseTest, TwoUncorrelatedChannelsWithoutLowFrequencies) {
    const Channels noise = loadNoise();
    ASSERT_GE(noise.size, 32);
    const int n = noise.size;
    const float count = float(n * n);

    float meanR = 0, meanG = 0;
    for (int i = 0; i < n * n; ++i) {
        meanR += noise.red[size_t(i)] / count;
        meanG += noise.green[size_t(i)] / count;
    }
    float covariance = 0, varianceR = 0, varianceG = 0;
    for (int i = 0; i < n * n; ++i) {
        const float r = noise.red[size_t(i)] - meanR;
        const float g = noise.green[size_t(i)] - meanG;
        covariance += r * g;
        varianceR += r * r;
        varianceG += g * g;
    }
    // The correlation coefficient of the two channels must stay below 0.05 in magnitude.
    EXPECT_LT(std::abs(covariance / std::sqrt(varianceR * varianceG)), 0.05f);

    // Values spread evenly over the whole range.
    for (const auto* channel : {&noise.red, &noise.green}) {
        std::array<int, 8> histogram{};
        for (float v : *channel) {
            // Eight bins of 32 levels each, so 255 lands in bin 7; every bin must hold an eighth
            // of the pixels, give or take a tenth of that eighth.
            ++histogram[size_t(v) / 32];
        }
        for (int bin : histogram) {
            EXPECT_NEAR(float(bin), count / 8.0f, count / 80.0f);
        }
    }

    // White noise puts about pi r^2 / n^2 of its energy within radius r (about 5% for r = n / 8);
    // blue noise keeps it far below that.
    const float radius = float(n) / 8.0f;
    // For n = 64, radius 8 gives pi * 64 / 4096, about 4.9%, and each channel must stay under a
    // quarter of that.
    const float white = std::numbers::pi_v<float> * radius * radius / count;
    EXPECT_LT(lowFrequencyShare(noise.red, n, radius), white / 4.0f);
    EXPECT_LT(lowFrequencyShare(noise.green, n, radius), white / 4.0f);
}

} // namespace
