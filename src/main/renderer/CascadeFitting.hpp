#pragma once

#include <glm/glm.hpp>

#include <cstdint>
#include <vector>

// The matrices and split of one shadow cascade for one frame.
struct CascadeFit {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    float splitDepth = 0.0f; // twice the split's distance from the 0.1 near plane
};

// Splits the camera's depth range 0.1 .. distance into `count` slices (a blend of uniform and
// logarithmic splits: splitLambda 0 is uniform, 1 logarithmic), encloses each slice in a sphere whose
// radius is rounded up to a multiple of 1/16, and aims a texel-snapped orthographic light view at it.
// fov (radians) and aspect are the camera's; lightDirection is the unit direction the sunlight travels.
// Whatever the panel holds, the fit uses a distance from a little beyond the near plane to 1e5 and a
// splitLambda within 0..1, so every cascade is finite.
std::vector<CascadeFit> fitShadowCascades(float fov, float aspect, const glm::mat4& cameraView,
                                          const glm::vec3& lightDirection, float splitLambda, float distance,
                                          uint32_t resolution, int count);

// A light view looking along lightDirection at `centre`, with the centre snapped to whole texels of
// a resolution² map covering 2 · radius, so a moving camera shifts the map by whole texels only.
glm::mat4 computeStableLightView(const glm::vec3& lightDirection, uint32_t resolution, float radius,
                                 const glm::vec3& centre);
