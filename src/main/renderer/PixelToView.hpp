#pragma once

#include <glm/glm.hpp>

// The factors f that take cell (x, y) of a width x height grid laid over the view (pixels, tiles or
// froxel columns; row 0 at the top) to its centre's direction: (x f0 + f2, y f1 + f3) is the centre's
// normalised device coordinates divided by the projection's scale factors P[0][0] and P[1][1].
inline glm::vec4 pixelToViewFactors(const glm::mat4& projection, float width, float height) {
    return {2.0f / (projection[0][0] * width), 2.0f / (projection[1][1] * height),
            (1.0f / width - 1.0f) / projection[0][0], (1.0f / height - 1.0f) / projection[1][1]};
}
