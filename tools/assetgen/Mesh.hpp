#pragma once
// Triangle geometry with the four attributes every scene primitive carries.

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <vector>

namespace assetgen {

struct MeshData {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec4> tangents; // filled by computeTangents
    std::vector<glm::vec2> uvs;
    std::vector<uint32_t> indices;

    bool empty() const { return indices.empty(); }
    size_t triangleCount() const { return indices.size() / 3; }

    // Corners counter-clockwise as seen from the front; flat normal from the winding.
    void addQuad(glm::vec3 bottomLeft, glm::vec3 bottomRight, glm::vec3 topRight, glm::vec3 topLeft, glm::vec2 uvBottomLeft,
                 glm::vec2 uvTopRight);

    // A wall quad facing `normal` (horizontal), spanning [left, right] along the wall as seen from outside
    // and [bottom, top] in height. u runs from the wall's start in metres / tile, v = -y / tile, so
    // texture rows line up with storeys on every wall.
    void addWall(glm::vec3 normal, glm::vec3 start, float width, float bottom, float top, float tile, float uStart = 0.0f);

    // An axis-aligned box; faces selected by bit (1 << face) in the order +X, -X, +Y, -Y, +Z, -Z.
    static constexpr unsigned allFaces = 0x3F;
    static constexpr unsigned noBottom = 0x3F & ~(1u << 3);
    void addBox(glm::vec3 min, glm::vec3 max, float tile, unsigned faces = allFaces);

    // Surface of revolution about +Y from a profile of (radius, height) points ordered from the bottom up
    // the outside; flat across profile segments, smooth around the axis.
    void addLathe(const std::vector<glm::vec2>& profile, int segments, float tile);

    void append(const MeshData& other, const glm::mat4& transform);

    // Per-triangle accumulation from the UVs, then Gram-Schmidt. w makes cross(normal, tangent) * w point
    // towards decreasing v (up in the image), as glTF normal maps expect.
    void computeTangents();
};

} // namespace assetgen
