// The two generated sky cube maps: face files, sizes, value range, seams and content.
#include "tools/SceneFile.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <array>
#include <cmath>

namespace {

// The index into this array is the face index used by direction, lookup and the tests.
constexpr std::array<const char*, 6> faceNames{"px", "nx", "py", "ny", "pz", "nz"};

// rgb is row-major with three floats per texel and row 0 at the top; at() does no bounds checking.
struct Face {
    int size = 0;
    std::vector<float> rgb;
    glm::vec3 at(int column, int row) const {
        const float* p = &rgb[(size_t(row) * size + column) * 3];
        return {p[0], p[1], p[2]};
    }
};

std::array<Face, 6> loadSky(const std::string& directory) {
    std::array<Face, 6> faces;
    for (size_t f = 0; f < 6; ++f) {
        const std::string path = test::resourcePath("skybox/" + directory + "/" + faceNames[f] + ".hdr");
        int width = 0, height = 0, channels = 0;
        // Requesting 3 channels gives RGB whatever the file holds. A face that fails is recorded
        // as a failure and keeps size 0.
        float* data = stbi_loadf(path.c_str(), &width, &height, &channels, 3);
        if (data == nullptr) {
            ADD_FAILURE() << "cannot decode " << path;
            continue;
        }
        EXPECT_EQ(width, height) << path;
        faces[f].size = width;
        faces[f].rgb.assign(data, data + size_t(width) * height * 3);
        stbi_image_free(data);
    }
    return faces;
}

// The direction through a texel centre: the cube-map face table, row 0 at the top.
glm::vec3 direction(int face, float column, float row, int size) {
    // Maps texel centres into (−1, 1): with size 4, column 0 gives −0.75 and column 3 gives 0.75.
    // Column −1 gives −1.25, just past the edge, which the seam test relies on.
    const float s = 2.0f * (column + 0.5f) / float(size) - 1.0f;
    const float t = 2.0f * (row + 0.5f) / float(size) - 1.0f;
    const glm::vec3 table[6] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
    return glm::normalize(table[face]);
}

// The texel a direction passes through (the inverse of the table).
glm::vec3 lookup(const std::array<Face, 6>& faces, glm::vec3 d) {
    // The largest component picks the face, with ties going to x and then y. Dividing by that
    // component projects the direction onto the face plane, and the signs undo the table.
    const glm::vec3 a = glm::abs(d);
    int face;
    float s, t;
    if (a.x >= a.y && a.x >= a.z) {
        face = d.x > 0 ? 0 : 1;
        s = (d.x > 0 ? -d.z : d.z) / a.x;
        t = -d.y / a.x;
    } else if (a.y >= a.z) {
        face = d.y > 0 ? 2 : 3;
        s = d.x / a.y;
        t = (d.y > 0 ? d.z : -d.z) / a.y;
    } else {
        face = d.z > 0 ? 4 : 5;
        s = (d.z > 0 ? d.x : -d.x) / a.z;
        t = -d.y / a.z;
    }
    const int n = faces[size_t(face)].size;
    // Maps [−1, 1] to a texel index and clamps it: with n = 4, v = 0.75 gives int(3.5) = 3.
    const auto index = [n](float v) { return std::clamp(int((v + 1.0f) * 0.5f * float(n)), 0, n - 1); };
    return faces[size_t(face)].at(index(s), index(t));
}

struct SkyCase {
    const char* directory;
    float starLevel; // texels above this are single-texel stars, which need not continue across an edge
};

// gtest prints the parameter by its directory name.
void PrintTo(const SkyCase& sky, std::ostream* out) { *out << sky.directory; }

class SkyFacesTest : public testing::TestWithParam<SkyCase> {};

TEST_P(SkyFacesTest, SixSquareFacesOfOneSizeWithPackableValues) {
    const auto faces = loadSky(GetParam().directory);
    for (size_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(faceNames[f]);
        EXPECT_EQ(faces[f].size, faces[0].size);
        EXPECT_GE(faces[f].size, 128);
        EXPECT_LE(faces[f].size, 512);
        for (float v : faces[f].rgb) {
            // ASSERT stops at the first bad value instead of reporting every texel.
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_GE(v, 0.0f);
            ASSERT_LT(v, 65408.0f);
        }
    }
}

// Stepping one texel across any face edge lands on a texel of nearly the same colour.
TEST_P(SkyFacesTest, FacesMeetWithoutSeams) {
    const auto faces = loadSky(GetParam().directory);
    const int n = faces[0].size;
    ASSERT_GT(n, 0);
    int compared = 0, mismatched = 0;
    for (int f = 0; f < 6; ++f) {
        for (int k = 0; k < n; ++k) {
            // Each row holds a border texel of face f followed by the coordinate one step outside
            // it, for the top, bottom, left and right edges in that order.
            const std::array<std::array<float, 4>, 4> edges{{{float(k), 0, float(k), -1},
                                                             {float(k), float(n - 1), float(k), float(n)},
                                                             {0, float(k), -1, float(k)},
                                                             {float(n - 1), float(k), float(n), float(k)}}};
            for (const auto& e : edges) {
                const glm::vec3 inside = faces[size_t(f)].at(int(e[0]), int(e[1]));
                // A coordinate of −1 or n gives a direction just past face f, which lookup
                // resolves on the neighbouring face.
                const glm::vec3 across = lookup(faces, direction(f, e[2], e[3], n));
                // Pairs containing a star are skipped; an INFINITY level means every pair is
                // compared.
                if (std::max(glm::length(inside), glm::length(across)) > GetParam().starLevel) {
                    continue;
                }
                // The difference is relative, with a floor of 0.01 for near-black texels. For
                // inside 0.5 and across 0.56, 0.06 / 0.56 ≈ 0.107 > 0.1 counts as a mismatch.
                const float scale = std::max({glm::length(inside), glm::length(across), 0.01f});
                ++compared;
                mismatched += glm::length(inside - across) / scale > 0.1f;
            }
        }
    }
    // At least 90% of the 24n pairs must have been compared, so skipped stars cannot hide a seam.
    EXPECT_GT(compared, 6 * 4 * n * 9 / 10);
    EXPECT_EQ(mismatched, 0) << mismatched << " of " << compared;
}

INSTANTIATE_TEST_SUITE_P(BothSkies, SkyFacesTest, testing::Values(SkyCase{"evening_sky", INFINITY}, SkyCase{"night_sky", 0.1f}),
                         [](const testing::TestParamInfo<SkyCase>& info) { return std::string(info.param.directory); });

TEST(SkyContentTest, EveningSkyHasItsSunWhereTheSkyRotationTurnsItToTheLight) {
    const auto faces = loadSky("evening_sky");
    glm::vec3 brightestDirection(0.0f);
    float brightest = 0.0f;
    for (int f = 0; f < 6; ++f) {
        for (int row = 0; row < faces[size_t(f)].size; ++row) {
            for (int column = 0; column < faces[size_t(f)].size; ++column) {
                // The green channel decides, and only a strictly brighter texel replaces the
                // current one, so the first maximum wins a tie.
                const float value = faces[size_t(f)].at(column, row).g;
                if (value > brightest) {
                    brightest = value;
                    brightestDirection = direction(f, float(column), float(row), faces[size_t(f)].size);
                }
            }
        }
    }
    // The sky pass turns the map by 26 degrees about +Y: azimuth -16 in the map is the light's 10.
    const float elevation = glm::radians(40.0f);
    const float azimuth = glm::radians(10.0f - 26.0f);
    // The same azimuth and elevation formula as in the show test, with the azimuth shifted into
    // the map's frame.
    const glm::vec3 sun(std::cos(elevation) * std::sin(azimuth), std::sin(elevation), std::cos(elevation) * std::cos(azimuth));
    EXPECT_LT(glm::degrees(std::acos(glm::dot(brightestDirection, sun))), 1.0f);
    EXPECT_GT(brightest, 20.0f);

    const glm::vec3 zenith = lookup(faces, {0, 1, 0});
    // Sampled just above the horizon below the sun, with y = 0.02.
    const glm::vec3 horizon = lookup(faces, glm::normalize(glm::vec3(sun.x, 0.02f, sun.z)));
    const glm::vec3 ground = lookup(faces, {0.3f, -1, 0.2f});
    EXPECT_GT(zenith.b, zenith.r) << "blue overhead";
    EXPECT_GT(horizon.r, horizon.b) << "warm towards the sun";
    EXPECT_GT(horizon.r, 1.0f);
    EXPECT_LT(glm::length(ground), 0.5f);
}

TEST(SkyContentTest, NightSkyIsDarkWithStarsOnlyAboveTheHorizon) {
    const auto faces = loadSky("night_sky");
    int stars = 0;
    for (int f = 0; f < 6; ++f) {
        for (int row = 0; row < faces[size_t(f)].size; ++row) {
            for (int column = 0; column < faces[size_t(f)].size; ++column) {
                // 0.2 is above the night sky's starLevel of 0.1, and every such texel must point
                // above the horizon.
                if (faces[size_t(f)].at(column, row).g > 0.2f) {
                    ++stars;
                    EXPECT_GT(direction(f, float(column), float(row), faces[size_t(f)].size).y, 0.0f);
                }
            }
        }
    }
    EXPECT_GT(stars, 300);
    // A direction near the zenith must be dark.
    EXPECT_LT(glm::length(lookup(faces, glm::normalize(glm::vec3(0.1f, 1.0f, 0.05f)))), 0.05f);
}

} // namespace
