/*
 * Builds indexed triangle geometry by appending to parallel position, normal, UV and index arrays,
 * with tangents derived afterwards. Quads are the base primitive: walls and boxes are made from
 * quads, lathes emit their own vertex rings, and append merges another mesh under a transform.
 * Each add reads the current vertex count before pushing anything, so its indices point at the
 * vertices it just added. computeTangents reads the finished triangles and overwrites every
 * tangent, so it belongs after the last add or append.
 */
#include "assetgen/Mesh.hpp"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include <cmath>
#include <numbers>

namespace assetgen {

namespace {

// Crosses n with +Y, or with +X when n is within about 26 degrees of vertical, so the cross
// product never comes near zero; n must be non-zero.
glm::vec3 anyPerpendicular(glm::vec3 n) {
    const glm::vec3 axis = std::abs(n.y) < 0.9f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    return glm::normalize(glm::cross(axis, n));
}

} // namespace

void MeshData::addQuad(glm::vec3 bottomLeft, glm::vec3 bottomRight, glm::vec3 topRight, glm::vec3 topLeft,
                       glm::vec2 uvBottomLeft, glm::vec2 uvTopRight) {
    // Both edges leave bottomLeft. For corners counter-clockwise from the front, their cross
    // product points towards the viewer. Only three corners set the normal, so a non-planar quad
    // still gets one flat normal.
    const glm::vec3 normal = glm::normalize(glm::cross(bottomRight - bottomLeft, topLeft - bottomLeft));
    const uint32_t first = uint32_t(positions.size());
    positions.insert(positions.end(), {bottomLeft, bottomRight, topRight, topLeft});
    normals.insert(normals.end(), 4, normal);
    // Corners get (u0, v0), (u1, v0), (u1, v1) and (u0, v1) in corner order, so the image is
    // stretched axis-aligned across the quad.
    uvs.insert(uvs.end(), {uvBottomLeft, {uvTopRight.x, uvBottomLeft.y}, uvTopRight, {uvBottomLeft.x, uvTopRight.y}});
    indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
}

void MeshData::addWall(glm::vec3 normal, glm::vec3 start, float width, float bottom, float top, float tile, float uStart) {
    // Horizontal direction to the viewer's right when looking at the wall from outside; for normal
    // +X it is -Z. The y of start is dropped, and bottom and top alone set the heights.
    const glm::vec3 right = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), normal);
    const glm::vec3 left(start.x, 0.0f, start.z);
    const glm::vec3 end = left + right * width;
    // Example: tile 3, bottom 0, top 6, width 4 and uStart 0 give u from 0 to 1.33 and v from 0 to
    // -2, so each 3 m storey spans one texture repeat.
    addQuad(left + glm::vec3(0.0f, bottom, 0.0f), end + glm::vec3(0.0f, bottom, 0.0f), end + glm::vec3(0.0f, top, 0.0f),
            left + glm::vec3(0.0f, top, 0.0f), {uStart / tile, -bottom / tile}, {(uStart + width) / tile, -top / tile});
}

void MeshData::addBox(glm::vec3 min, glm::vec3 max, float tile, unsigned faces) {
    const glm::vec3 size = max - min;
    // Each side wall starts at the corner from which its right-hand direction runs along the box;
    // the +X wall starts at max.z and runs towards min.z. Every side wall restarts u at 0, while
    // top and bottom take u and v from world x and z, so they match neighbouring boxes.
    if (faces & 1u) {
        addWall({1.0f, 0.0f, 0.0f}, {max.x, 0.0f, max.z}, size.z, min.y, max.y, tile);
    }
    if (faces & 2u) {
        addWall({-1.0f, 0.0f, 0.0f}, {min.x, 0.0f, min.z}, size.z, min.y, max.y, tile);
    }
    if (faces & 4u) {
        // This corner order gives an upward normal, and the bottom face's order gives a downward
        // one.
        addQuad({min.x, max.y, max.z}, {max.x, max.y, max.z}, {max.x, max.y, min.z}, {min.x, max.y, min.z},
                {min.x / tile, max.z / tile}, {max.x / tile, min.z / tile});
    }
    if (faces & 8u) {
        addQuad({min.x, min.y, min.z}, {max.x, min.y, min.z}, {max.x, min.y, max.z}, {min.x, min.y, max.z},
                {min.x / tile, min.z / tile}, {max.x / tile, max.z / tile});
    }
    if (faces & 16u) {
        addWall({0.0f, 0.0f, 1.0f}, {min.x, 0.0f, max.z}, size.x, min.y, max.y, tile);
    }
    if (faces & 32u) {
        addWall({0.0f, 0.0f, -1.0f}, {max.x, 0.0f, min.z}, size.x, min.y, max.y, tile);
    }
}

void MeshData::addLathe(const std::vector<glm::vec2>& profile, int segments, float tile) {
    // Each profile segment becomes its own ring strip with its own normal, which keeps the surface
    // flat across segments; zero-length segments are skipped.
    for (size_t p = 0; p + 1 < profile.size(); ++p) {
        const glm::vec2 a = profile[p];
        const glm::vec2 b = profile[p + 1];
        const glm::vec2 along = b - a;
        if (glm::length(along) < 1e-6f) {
            continue;
        }
        const glm::vec2 outward = glm::normalize(glm::vec2(along.y, -along.x));
        const uint32_t first = uint32_t(positions.size());
        // There are segments + 1 columns. The last repeats the first position with u at the full
        // circumference, so the texture does not jump back to 0 across the seam.
        for (int s = 0; s <= segments; ++s) {
            const float angle = 2.0f * std::numbers::pi_v<float> * float(s) / float(segments);
            const float c = std::cos(angle);
            const float si = std::sin(angle);
            for (const glm::vec2 point : {a, b}) {
                positions.emplace_back(point.x * c, point.y, point.x * si);
                normals.emplace_back(outward.x * c, outward.y, outward.x * si);
                // u is arc length at the wider end of the segment, so texel size around the ring
                // matches that radius.
                const float radius = std::max(a.x, b.x);
                uvs.emplace_back(angle * radius / tile, -point.y / tile);
            }
        }
        // Vertices alternate a, b per column, so i0 and i1 are a and b at column s, and i2 and i3
        // the same at s + 1.
        for (int s = 0; s < segments; ++s) {
            const uint32_t i0 = first + uint32_t(2 * s);
            const uint32_t i1 = i0 + 1;
            const uint32_t i2 = i0 + 2;
            const uint32_t i3 = i0 + 3;
            // Angle grows from +X towards +Z, which is clockwise seen from above: (a0, a1, b1) faces outwards.
            const bool collapsedA = a.x < 1e-6f;
            // A profile point on the axis collapses its ring to one point. The triangle with two
            // corners on that ring would be degenerate and is left out, so tips and caps get one
            // triangle per column.
            const bool collapsedB = b.x < 1e-6f;
            if (!collapsedA) {
                indices.insert(indices.end(), {i0, i3, i2});
            }
            if (!collapsedB) {
                indices.insert(indices.end(), {i0, i1, i3});
            }
        }
    }
}

void MeshData::append(const MeshData& other, const glm::mat4& transform) {
    const uint32_t first = uint32_t(positions.size());
    // The inverse-transpose keeps normals perpendicular to surfaces under non-uniform scale.
    // Positions take the full matrix with w = 1, so translation applies to them.
    const glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(transform)));
    for (size_t i = 0; i < other.positions.size(); ++i) {
        positions.push_back(glm::vec3(transform * glm::vec4(other.positions[i], 1.0f)));
        normals.push_back(glm::normalize(normalMatrix * other.normals[i]));
        uvs.push_back(other.uvs[i]);
    }
    // Indices shift by the vertex count taken before the append. Tangents are not copied, so
    // computeTangents has to run again afterwards.
    for (uint32_t index : other.indices) {
        indices.push_back(first + index);
    }
}

void MeshData::computeTangents() {
    std::vector<glm::vec3> du(positions.size(), glm::vec3(0.0f));
    std::vector<glm::vec3> dv(positions.size(), glm::vec3(0.0f));
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t i[3] = {indices[t], indices[t + 1], indices[t + 2]};
        const glm::vec3 e1 = positions[i[1]] - positions[i[0]];
        const glm::vec3 e2 = positions[i[2]] - positions[i[0]];
        const glm::vec2 d1 = uvs[i[1]] - uvs[i[0]];
        const glm::vec2 d2 = uvs[i[2]] - uvs[i[0]];
        // Solves the 2x2 system e = dP/du * d.x + dP/dv * d.y. A near-zero determinant means the
        // triangle's UVs are collinear, and it is skipped.
        const float determinant = d1.x * d2.y - d2.x * d1.y;
        if (std::abs(determinant) < 1e-12f) {
            continue;
        }
        const float r = 1.0f / determinant;
        const glm::vec3 alongU = (e1 * d2.y - e2 * d1.y) * r;
        const glm::vec3 alongV = (e2 * d1.x - e1 * d2.x) * r;
        // Sums unnormalised per-triangle directions into each corner, so a shared vertex averages
        // its triangles.
        for (uint32_t v : i) {
            du[v] += alongU;
            dv[v] += alongV;
        }
    }
    tangents.resize(positions.size());
    for (size_t v = 0; v < positions.size(); ++v) {
        const glm::vec3 n = normals[v];
        // Removes the component along the normal. If nothing is left, for example when only
        // skipped triangles touched the vertex, any perpendicular direction stands in.
        glm::vec3 t = du[v] - n * glm::dot(n, du[v]);
        if (glm::length(t) < 1e-6f) {
            t = anyPerpendicular(n);
        }
        t = glm::normalize(t);
        // Example for a +Z wall from addWall: n = +Z and t = +X, so cross(n, t) = +Y. Since v = -y
        // / tile, -dv points up, giving w = 1.
        const float w = glm::dot(glm::cross(n, t), -dv[v]) < 0.0f ? -1.0f : 1.0f;
        tangents[v] = glm::vec4(t, w);
    }
}

} // namespace assetgen
