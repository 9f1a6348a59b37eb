#pragma once
// The two sky cube maps. Each texel is a function of its world direction (y up), so the faces meet
// without seams once the renderer lays them out as a Vulkan cube (+X, -X, +Y, -Y, +Z, -Z).

#include "assetgen/Encoders.hpp"

#include <glm/vec3.hpp>

#include <array>

namespace assetgen {

enum class Sky { Evening, Night };

inline constexpr std::array<const char*, 6> cubeFaceNames{"px", "nx", "py", "ny", "pz", "nz"};
inline constexpr int skyFaceSize = 256;

// Unnormalised world direction through the centre of texel (column, row) of an N x N face; row 0 is the top.
glm::vec3 cubeTexelDirection(int face, int column, int row, int size);

// RGB floats of one face, rows top to bottom.
std::vector<float> skyFace(Sky sky, int face, int size);

// The sun's direction in the cube map's own frame: the sky pass turns the map by its sky rotation
// (26 degrees about +Y by default), which brings the disc to the light's azimuth of 10 degrees.
glm::vec3 eveningSunDirection();

} // namespace assetgen
