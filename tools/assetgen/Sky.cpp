/*
 * Computes float RGB cube-map faces of an evening or night sky, one face at a time. skyFace walks
 * every texel of a face, turns the texel centre into a direction with cubeTexelDirection, and
 * colours it with an analytic gradient. At night it then adds stars. The stars come from one
 * fixed-seed list, drawn anew for each face and placed with texelOf, the inverse of
 * cubeTexelDirection, so each star lands on one face only. Colours go above 1 near the sun, so the
 * output is unclamped high-range data.
 */
#include "assetgen/Sky.hpp"

#include "assetgen/Random.hpp"

#include <glm/geometric.hpp>
#include <glm/common.hpp>
#include <glm/exponential.hpp>
#include <glm/trigonometric.hpp>
#include <glm/vec2.hpp>

#include <cmath>
#include <stdexcept>

namespace assetgen {

namespace {

constexpr float sunElevationDegrees = 40.0f;
// The sun's azimuth is the light azimuth minus the sky rotation, here -16 degrees.
constexpr float lightAzimuthDegrees = 10.0f;
constexpr float defaultSkyRotationDegrees = 26.0f;
constexpr float sunRadiusDegrees = 0.9f;

float smooth(float edge0, float edge1, float x) {
    // Smoothstep; the two edges must differ.
    const float t = glm::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

glm::vec3 eveningSky(glm::vec3 d) {
    const glm::vec3 sun = eveningSunDirection();
    const float cosSun = glm::dot(d, sun);

    // Horizon colour: warm towards the sun's azimuth, cooler away from it.
    const glm::vec2 flat = glm::length(glm::vec2(d.x, d.z)) > 1e-6f ? glm::normalize(glm::vec2(d.x, d.z)) : glm::vec2(0.0f);
    const float towardsSun = 0.5f + 0.5f * glm::dot(flat, glm::normalize(glm::vec2(sun.x, sun.z)));
    // Squaring keeps the warm tint concentrated on the sun's side.
    const glm::vec3 horizon = glm::mix(glm::vec3(1.05f, 1.1f, 1.2f), glm::vec3(1.9f, 1.3f, 0.75f), towardsSun * towardsSun);
    const glm::vec3 zenith(0.3f, 0.5f, 1.0f);
    const glm::vec3 ground(0.24f, 0.21f, 0.18f);

    glm::vec3 colour;
    if (d.y >= 0.0f) {
        // The square root of height makes the colour leave the horizon tint quickly. Below the
        // horizon, the ground colour is reached within 0.06 of y.
        colour = glm::mix(horizon, zenith, smooth(0.0f, 1.0f, std::pow(d.y, 0.5f)));
    } else {
        colour = glm::mix(horizon, ground, smooth(0.0f, 0.06f, -d.y));
    }
    // Glow around the sun, then the disc itself with a soft edge.
    const float around = glm::max(cosSun, 0.0f);
    // Power 8 gives a broad glow and power 300 a tight halo.
    colour += glm::vec3(1.2f, 0.7f, 0.3f) * std::pow(around, 8.0f) + glm::vec3(3.0f, 2.2f, 1.2f) * std::pow(around, 300.0f);
    const float angle = glm::degrees(std::acos(glm::clamp(cosSun, -1.0f, 1.0f)));
    // Full disc within 0.6 degrees of the sun's centre, fading out by 1.2 degrees.
    const float disc = 1.0f - smooth(sunRadiusDegrees - 0.3f, sunRadiusDegrees + 0.3f, angle);
    return glm::mix(colour, glm::vec3(50.0f, 47.0f, 42.0f), disc);
}

glm::vec3 nightSky(glm::vec3 d) {
    if (d.y >= 0.0f) {
        const glm::vec3 horizon(0.012f, 0.013f, 0.022f);
        const glm::vec3 zenith(0.002f, 0.003f, 0.008f);
        // Falls off with height: at y = 0.25 it is about 5% of its horizon value.
        const glm::vec3 cityGlow = glm::vec3(0.03f, 0.02f, 0.011f) * std::exp(-d.y * 12.0f);
        return glm::mix(horizon, zenith, smooth(0.0f, 1.0f, std::pow(d.y, 0.4f))) + cityGlow;
    }
    return glm::mix(glm::vec3(0.042f, 0.033f, 0.033f), glm::vec3(0.004f, 0.004f, 0.005f), smooth(0.0f, 0.06f, -d.y));
}

// Face, column and row of the texel that a direction passes through.
struct TexelRef {
    int face;
    int column;
    int row;
};

TexelRef texelOf(glm::vec3 d, int size) {
    const glm::vec3 a = glm::abs(d);
    int face;
    float s;
    float t;
    // The dominant axis picks the face, with ties going to X, then Y. s and t undo
    // cubeTexelDirection's mapping for that face.
    if (a.x >= a.y && a.x >= a.z) {
        face = d.x > 0.0f ? 0 : 1;
        s = d.x > 0.0f ? -d.z / a.x : d.z / a.x;
        t = -d.y / a.x;
    } else if (a.y >= a.z) {
        face = d.y > 0.0f ? 2 : 3;
        s = d.x / a.y;
        t = d.y > 0.0f ? d.z / a.y : -d.z / a.y;
    } else {
        face = d.z > 0.0f ? 4 : 5;
        s = d.z > 0.0f ? d.x / a.z : -d.x / a.z;
        t = -d.y / a.z;
    }
    // Maps [-1, 1] to texel indices; the clamp puts s = 1 into the last column.
    const auto index = [size](float v) { return glm::clamp(int((v + 1.0f) * 0.5f * float(size)), 0, size - 1); };
    return {face, index(s), index(t)};
}

// Sparse single-texel stars from a fixed seed, thinning out towards the horizon.
void addStars(std::vector<float>& rgb, int face, int size) {
    // Every call uses the same seed, so each face sees the same stars.
    Random random(0x5747A25);
    constexpr int starCount = 2600;
    for (int i = 0; i < starCount; ++i) {
        // All four values are drawn before any skip, so each star uses the same numbers whichever
        // face is being built. A uniform height spreads stars evenly over the area of the upper
        // hemisphere.
        const float y = random.uniform();
        const float azimuth = random.uniform(0.0f, 6.2831855f);
        // The fourth power makes most stars dim; brightness ranges from 0.25 to 1.45.
        const float brightness = 0.25f + 1.2f * std::pow(random.uniform(), 4.0f);
        const float warmth = random.uniform();
        const float horizontal = std::sqrt(1.0f - y * y);
        const glm::vec3 d(horizontal * std::sin(azimuth), y, horizontal * std::cos(azimuth));
        if (y < 0.04f) {
            continue;
        }
        const TexelRef texel = texelOf(d, size);
        if (texel.face != face) {
            continue;
        }
        const glm::vec3 tint = glm::mix(glm::vec3(0.8f, 0.9f, 1.15f), glm::vec3(1.15f, 1.0f, 0.8f), warmth);
        // Stars fade in between heights 0.04 and 0.25 and are added onto the sky colour.
        const glm::vec3 star = tint * brightness * smooth(0.04f, 0.25f, y);
        float* texelRgb = &rgb[(size_t(texel.row) * size + texel.column) * 3];
        for (int c = 0; c < 3; ++c) {
            texelRgb[c] += star[c];
        }
    }
}

} // namespace

glm::vec3 cubeTexelDirection(int face, int column, int row, int size) {
    // Uses texel centres: for size 4, column 0 gives s = -0.75. The returned direction is not
    // normalised.
    const float s = 2.0f * (float(column) + 0.5f) / float(size) - 1.0f;
    const float t = 2.0f * (float(row) + 0.5f) / float(size) - 1.0f;
    switch (face) {
    case 0: return {1.0f, -t, -s};
    case 1: return {-1.0f, -t, s};
    case 2: return {s, 1.0f, t};
    case 3: return {s, -1.0f, -t};
    case 4: return {s, -t, 1.0f};
    case 5: return {-s, -t, -1.0f};
    default: throw std::invalid_argument("cube face index out of range");
    }
}

glm::vec3 eveningSunDirection() {
    const float elevation = glm::radians(sunElevationDegrees);
    // Azimuth 0 points along +Z and 90 degrees along +X.
    const float azimuth = glm::radians(lightAzimuthDegrees - defaultSkyRotationDegrees);
    return {std::cos(elevation) * std::sin(azimuth), std::sin(elevation), std::cos(elevation) * std::cos(azimuth)};
}

std::vector<float> skyFace(Sky sky, int face, int size) {
    // Row-major, three floats per texel.
    std::vector<float> rgb(size_t(size) * size * 3);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            const glm::vec3 d = glm::normalize(cubeTexelDirection(face, column, row, size));
            const glm::vec3 colour = sky == Sky::Evening ? eveningSky(d) : nightSky(d);
            float* texel = &rgb[(size_t(row) * size + column) * 3];
            texel[0] = colour.r;
            texel[1] = colour.g;
            texel[2] = colour.b;
        }
    }
    if (sky == Sky::Night) {
        // Stars go on after the gradient because they add to it.
        addStars(rgb, face, size);
    }
    return rgb;
}

} // namespace assetgen
