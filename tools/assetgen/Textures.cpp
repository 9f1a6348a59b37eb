/*
 * Builds each material by filling a Surface pixel by pixel with colour, height, roughness and
 * metallic values. Occlusion is derived from the height field through a wrapped blur. packSeparate
 * or packOrm then turns the fields into 8-bit RGB images, and normalImage derives tangent-space
 * normals from the same heights. Facades convert each pixel to metres within the tile and ask
 * placeInCell whether the point lies in a window opening. Noise lattices, blurs and normal
 * differences all wrap at the image edges, so the tiles repeat without seams.
 */
#include "assetgen/Textures.hpp"

#include "assetgen/Random.hpp"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <cmath>
#include <vector>

namespace assetgen {

namespace {

// Surface properties per pixel before they are packed into images.
struct Surface {
    // All four arrays are row-major size × size arrays, indexed y·size + x.
    int size;
    std::vector<glm::vec3> color;
    std::vector<float> height;
    std::vector<float> roughness;
    std::vector<float> metallic;

    explicit Surface(int size)
        : size(size), color(size_t(size) * size), height(size_t(size) * size), roughness(size_t(size) * size),
          metallic(size_t(size) * size) {}

    // There is no bounds check: x and y must lie in [0, size).
    void set(int x, int y, glm::vec3 c, float h, float r, float m) {
        const size_t i = size_t(y) * size + x;
        color[i] = c;
        height[i] = h;
        roughness[i] = r;
        metallic[i] = m;
    }
};

// Clamps and then rounds, so 0.5 becomes 128.
uint8_t toByte(float v) { return uint8_t(glm::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Tileable value noise with `cells` lattice cells across the image.
float valueNoise(float x, float y, int cells, uint32_t seed) {
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const float fx = x - float(x0);
    const float fy = y - float(y0);
    // The double modulo wraps the lattice indices into [0, cells), including negative ones: −1
    // with 8 cells becomes 7. The lattice point at x = cells is therefore the one at 0.
    const auto at = [&](int ix, int iy) { return hash01(((ix % cells) + cells) % cells, ((iy % cells) + cells) % cells, seed); };
    // Smoothstep weights give zero slope at lattice points, so cell borders show no creases.
    const float sx = fx * fx * (3.0f - 2.0f * fx);
    const float sy = fy * fy * (3.0f - 2.0f * fy);
    const float top = glm::mix(at(x0, y0), at(x0 + 1, y0), sx);
    const float bottom = glm::mix(at(x0, y0 + 1), at(x0 + 1, y0 + 1), sx);
    return glm::mix(top, bottom, sy);
}

// Fractal value noise at pixel (x, y) of a size x size tile, in [0, 1].
float fractalNoise(int x, int y, int size, int baseCells, int octaves, uint32_t seed) {
    float sum = 0.0f;
    float amplitude = 0.5f;
    float total = 0.0f;
    int cells = baseCells;
    for (int o = 0; o < octaves; ++o) {
        // Each octave doubles the cell count and halves the weight, with its own seed. With
        // baseCells 32 and 3 octaves, that is 32, 64 and 128 cells at weights 0.5, 0.25 and 0.125.
        // Dividing by the total (0.875) keeps the result in hash01's range, and needs octaves ≥ 1.
        sum += amplitude * valueNoise(float(x) * float(cells) / float(size), float(y) * float(cells) / float(size), cells, seed + uint32_t(o));
        total += amplitude;
        amplitude *= 0.5f;
        cells *= 2;
    }
    return sum / total;
}

// Box blur with wrap-around, separable.
std::vector<float> blur(const std::vector<float>& in, int size, int radius) {
    std::vector<float> rows(in.size());
    std::vector<float> out(in.size());
    // The sum equals a (2r + 1)² box mean computed in two passes. Adding size before the modulo
    // needs radius ≤ size.
    const float scale = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            float sum = 0.0f;
            for (int k = -radius; k <= radius; ++k) {
                sum += in[size_t(y) * size + size_t((x + k + size) % size)];
            }
            rows[size_t(y) * size + x] = sum * scale;
        }
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            float sum = 0.0f;
            for (int k = -radius; k <= radius; ++k) {
                sum += rows[size_t((y + k + size) % size) * size + x];
            }
            out[size_t(y) * size + x] = sum * scale;
        }
    }
    return out;
}

Image8 colorImage(const Surface& s) {
    Image8 image(s.size, s.size, 3);
    for (size_t i = 0; i < s.color.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            image.pixels[i * 3 + size_t(c)] = toByte(s.color[i][c]);
        }
    }
    return image;
}

// Cavities darken: the occlusion falls where the surface lies below its blurred surroundings.
std::vector<float> occlusionFromHeight(const Surface& s, int radius, float strength) {
    const std::vector<float> around = blur(s.height, s.size, radius);
    std::vector<float> occlusion(s.height.size());
    for (size_t i = 0; i < occlusion.size(); ++i) {
        // Pixels below their blurred surroundings darken in proportion to the depth. With strength
        // 0.45, a mortar pixel at height 0 whose surroundings blur to 0.8 gets 1 − 0.36 = 0.64.
        // The floor is 0.25.
        occlusion[i] = glm::clamp(1.0f - strength * std::max(0.0f, around[i] - s.height[i]), 0.25f, 1.0f);
    }
    return occlusion;
}

// Tangent-space normals of the height field (height in pixels times `strength`), +Y up in the image.
Image8 normalImage(const Surface& s, float strength) {
    Image8 image(s.size, s.size, 3);
    const int n = s.size;
    const auto h = [&](int x, int y) { return s.height[size_t((y + n) % n) * n + size_t((x + n) % n)]; };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Central differences that wrap at the edges. The image's +Y points up, so the
            // downward difference goes in unnegated while x is negated.
            const float dx = (h(x + 1, y) - h(x - 1, y)) * 0.5f * strength;
            const float dyDown = (h(x, y + 1) - h(x, y - 1)) * 0.5f * strength;
            const glm::vec3 normal = glm::normalize(glm::vec3(-dx, dyDown, 1.0f));
            uint8_t* p = image.at(x, y);
            for (int c = 0; c < 3; ++c) {
                // Maps [−1, 1] to bytes, so a flat surface (0, 0, 1) becomes (128, 128, 255).
                p[c] = toByte(normal[c] * 0.5f + 0.5f);
            }
        }
    }
    return image;
}

MaterialImages packSeparate(const Surface& s, const std::vector<float>& occlusion, float normalStrength) {
    MaterialImages images;
    images.baseColor = colorImage(s);
    images.occlusion = Image8(s.size, s.size, 3);
    images.metallicRoughness = Image8(s.size, s.size, 3);
    for (size_t i = 0; i < occlusion.size(); ++i) {
        const uint8_t o = toByte(occlusion[i]);
        images.occlusion.pixels[i * 3 + 0] = o;
        images.occlusion.pixels[i * 3 + 1] = o;
        images.occlusion.pixels[i * 3 + 2] = o;
        // R is unused and left at 0.
        images.metallicRoughness.pixels[i * 3 + 0] = 0;
        images.metallicRoughness.pixels[i * 3 + 1] = toByte(s.roughness[i]);
        images.metallicRoughness.pixels[i * 3 + 2] = toByte(s.metallic[i]);
    }
    // Only packSeparate makes the normal map. Callers of packOrm add it themselves when they want
    // one.
    images.normal = normalImage(s, normalStrength);
    return images;
}

MaterialImages packOrm(const Surface& s, const std::vector<float>& occlusion) {
    MaterialImages images;
    images.baseColor = colorImage(s);
    images.orm = Image8(s.size, s.size, 3);
    for (size_t i = 0; i < occlusion.size(); ++i) {
        images.orm.pixels[i * 3 + 0] = toByte(occlusion[i]);
        images.orm.pixels[i * 3 + 1] = toByte(s.roughness[i]);
        images.orm.pixels[i * 3 + 2] = toByte(s.metallic[i]);
    }
    return images;
}

// Where a point of a facade tile falls relative to its cell's window.
struct WindowPlace {
    float x;      // metres from the cell's left edge
    float h;      // metres above the cell's floor
    bool inside;  // within the opening
};

WindowPlace placeInCell(const WindowGrid& grid, float xMetres, float heightInTile) {
    // Wraps the position into its cell. For the brick grid, 4.0 m becomes 0.5 m in the second bay,
    // which is left of the opening at 0.85.
    const float x = std::fmod(xMetres, grid.cell);
    const float h = std::fmod(heightInTile, grid.cell);
    // Half-open bounds: [left, right) × [sill, head).
    return {x, h, x >= grid.left && x < grid.right && h >= grid.sill && h < grid.head};
}

// Glass with a faint sky reflection, brighter near the top of the pane.
glm::vec3 glassColor(float h, const WindowGrid& grid, glm::vec3 tint) {
    // up runs from 0 at the sill to 1 at the head, so the glass brightens from 0.75× to 1.35× its
    // tint.
    const float up = (h - grid.sill) / (grid.head - grid.sill);
    return tint * (0.75f + 0.6f * up);
}

} // namespace

MaterialImages brickFacadeImages() {
    constexpr int size = 512;
    const WindowGrid& grid = brickWindows;
    const float metresPerPixel = grid.tile / float(size);
    Surface s(size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float xm = (float(x) + 0.5f) * metresPerPixel;
            // Row 0 is at the top, so height counts down from 7 m as y grows.
            const float hm = grid.tile - (float(y) + 0.5f) * metresPerPixel;
            const WindowPlace w = placeInCell(grid, xm, hm);
            const float grain = fractalNoise(x, y, size, 32, 3, 11);
            const float frame = 0.07f;
            if (w.inside) {
                const bool onFrame = w.x < grid.left + frame || w.x >= grid.right - frame || w.h < grid.sill + frame ||
                                     w.h >= grid.head - frame;
                const float middle = 0.5f * (grid.left + grid.right);
                // The transom sits at 2.3 m, between the sill at 1.0 and the head at 2.8.
                const bool onMullion = std::abs(w.x - middle) < 0.03f || std::abs(w.h - 2.3f) < 0.03f;
                if (onFrame || onMullion) {
                    s.set(x, y, glm::vec3(0.22f, 0.22f, 0.24f) * (0.9f + 0.2f * grain), 0.45f, 0.35f, 1.0f);
                } else {
                    // The glass height of −0.6 lies below the wall, so occlusion and normals
                    // render it as a recess.
                    s.set(x, y, glassColor(w.h, grid, {0.1f, 0.13f, 0.17f}), -0.6f, 0.06f, 0.0f);
                }
                continue;
            }
            // The sill is 12 cm deep below the opening and 10 cm wider on each side. The lintel is
            // 16 cm tall and 6 cm wider. The band is the lowest 12 cm of each storey.
            const bool sill = w.h >= grid.sill - 0.12f && w.h < grid.sill && w.x >= grid.left - 0.1f && w.x < grid.right + 0.1f;
            const bool lintel = w.h >= grid.head && w.h < grid.head + 0.16f && w.x >= grid.left - 0.06f && w.x < grid.right + 0.06f;
            const bool band = w.h < 0.12f;
            if (sill || lintel || band) {
                const glm::vec3 stone = glm::vec3(0.66f, 0.63f, 0.57f) * (0.9f + 0.2f * grain);
                s.set(x, y, stone, sill ? 1.4f : 1.2f, 0.7f, 0.0f);
                continue;
            }
            // Running bond of 7/16 x 0.14 m bricks with 2.5 cm mortar: whole bricks across the tile.
            constexpr float brickLength = 7.0f / 16.0f;
            // 7 m / 0.14 m gives 50 rows, an even count, so the half-brick offset of odd rows
            // lines up across the top and bottom edges.
            const int row = int(std::floor(hm / 0.14f));
            const float shifted = xm + (row % 2 == 0 ? 0.0f : 0.5f * brickLength);
            const int column = int(std::floor(shifted / brickLength));
            const float bx = shifted - float(column) * brickLength;
            const float by = hm - float(row) * 0.14f;
            // Mortar fills the first 2.5 cm of each brick, both across and up.
            const bool mortar = bx < 0.025f || by < 0.025f;
            if (mortar) {
                s.set(x, y, glm::vec3(0.6f, 0.58f, 0.55f) * (0.85f + 0.2f * grain), 0.0f, 0.95f, 0.0f);
            } else {
                // 7 m / (7/16) m gives 16 bricks per row. A shifted brick cut at the right edge
                // gets column 16, which % 16 turns into column 0, so both halves share one colour.
                const float variation = 0.8f + 0.35f * hash01(column % 16, row, 5);
                const glm::vec3 brick = glm::vec3(0.5f, 0.23f, 0.16f) * variation * (0.88f + 0.24f * grain);
                s.set(x, y, brick, 1.0f, 0.85f, 0.0f);
            }
        }
    }
    return packSeparate(s, occlusionFromHeight(s, 5, 0.45f), 0.6f);
}

MaterialImages officeFacadeImages() {
    constexpr int size = 256;
    const WindowGrid& grid = officeWindows;
    const float metresPerPixel = grid.tile / float(size);
    Surface s(size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float xm = (float(x) + 0.5f) * metresPerPixel;
            const float hm = grid.tile - (float(y) + 0.5f) * metresPerPixel;
            const WindowPlace w = placeInCell(grid, xm, hm);
            const float grain = fractalNoise(x, y, size, 16, 4, 23);
            if (w.inside) {
                const bool onFrame = w.x < grid.left + 0.06f || w.x >= grid.right - 0.06f || w.h < grid.sill + 0.06f ||
                                     w.h >= grid.head - 0.06f || std::abs(w.x - 1.75f) < 0.04f;
                if (onFrame) {
                    s.set(x, y, glm::vec3(0.5f, 0.52f, 0.55f), 0.3f, 0.3f, 1.0f);
                } else {
                    s.set(x, y, glassColor(w.h, grid, {0.07f, 0.13f, 0.14f}), -0.5f, 0.05f, 0.0f);
                }
                continue;
            }
            // Precast concrete panels with joints every 1.75 m and at every floor.
            const bool joint = std::fmod(xm, 1.75f) < 0.03f || w.h < 0.03f;
            const float stain = 0.9f + 0.15f * fractalNoise(x, y, size, 4, 2, 29);
            const glm::vec3 concrete = glm::vec3(0.64f, 0.62f, 0.58f) * stain * (0.92f + 0.16f * grain);
            // Joints are darker and sit at height 0, below the panels at 0.5, so the occlusion
            // picks them out.
            s.set(x, y, joint ? concrete * 0.6f : concrete, joint ? 0.0f : 0.5f, 0.8f, 0.0f);
        }
    }
    MaterialImages images = packOrm(s, occlusionFromHeight(s, 3, 0.5f));
    images.normal = normalImage(s, 0.8f);
    return images;
}

MaterialImages sidewalkImages() {
    constexpr int size = 256;
    constexpr float slab = 0.5f;
    // 2 m over 256 px holds 4 × 4 slabs of 0.5 m, each with a 1.2 cm joint.
    const float metresPerPixel = sidewalkTile / float(size);
    Surface s(size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float xm = (float(x) + 0.5f) * metresPerPixel;
            const float ym = (float(y) + 0.5f) * metresPerPixel;
            const int column = int(xm / slab);
            const int row = int(ym / slab);
            const bool joint = std::fmod(xm, slab) < 0.012f || std::fmod(ym, slab) < 0.012f;
            const float grain = fractalNoise(x, y, size, 32, 3, 41);
            const float stain = fractalNoise(x, y, size, 4, 3, 43);
            // hash01(column, row) gives each slab its own shade.
            const glm::vec3 stone = glm::vec3(0.56f, 0.55f, 0.53f) * (0.9f + 0.18f * hash01(column, row, 47)) *
                                    (0.9f + 0.2f * grain) * (0.85f + 0.2f * stain);
            s.set(x, y, joint ? stone * 0.55f : stone, joint ? 0.0f : 1.0f, joint ? 0.95f : 0.75f + 0.15f * stain, 0.0f);
        }
    }
    return packOrm(s, occlusionFromHeight(s, 2, 0.6f));
}

MaterialImages asphaltImages() {
    constexpr int size = 256;
    Surface s(size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float patches = fractalNoise(x, y, size, 4, 3, 61);
            const float grain = fractalNoise(x, y, size, 64, 2, 67);
            const float stone = hash01(x, y, 71);
            // Pixels whose hash exceeds 0.93 become single-pixel aggregate stones.
            const bool aggregate = stone > 0.93f;
            glm::vec3 color = glm::vec3(0.13f, 0.13f, 0.135f) * (0.75f + 0.5f * patches) * (0.9f + 0.2f * grain);
            if (aggregate) {
                color = glm::vec3(0.3f, 0.29f, 0.28f) * (0.8f + 0.4f * grain);
            }
            // The stones are raised by 0.5 so that normals and occlusion pick them out. Roughness
            // ranges from 0.78 to 0.88.
            s.set(x, y, color, grain + (aggregate ? 0.5f : 0.0f), 0.88f - 0.1f * patches, 0.0f);
        }
    }
    // A radius-1 blur keeps the occlusion tight around the single-pixel stones.
    MaterialImages images = packOrm(s, occlusionFromHeight(s, 1, 0.8f));
    images.normal = normalImage(s, 0.5f);
    return images;
}

} // namespace assetgen
