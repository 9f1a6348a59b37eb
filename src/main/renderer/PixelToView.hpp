#pragma once

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

// The factors f that take cell (x, y) of a w x h grid laid over the view (pixels, tiles or froxel
// columns; row 0 at the top) to the view direction through its centre, divided by the projection's
// scale: (2 / (P00 w), 2 / (P11 h), (1 / w - 1) / P00, (1 / h - 1) / P11). Shaders apply them as
// viewPositionFromCell in shaders/include/depth.glsl.
inline glm::vec4 pixelToViewFactors(const glm::mat4& projection, vk::Extent2D grid) {
    const float w = static_cast<float>(grid.width);
    const float h = static_cast<float>(grid.height);
    return {2.0f / (projection[0][0] * w), 2.0f / (projection[1][1] * h), (1.0f / w - 1.0f) / projection[0][0],
            (1.0f / h - 1.0f) / projection[1][1]};
}
