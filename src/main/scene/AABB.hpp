#pragma once

#include <glm/glm.hpp>

#include <limits>

// An axis-aligned box. The default box is empty: min = +inf and max = -inf, so extending it by
// anything gives exactly that thing.
struct AABB {
    glm::vec3 min{std::numeric_limits<float>::infinity()};
    glm::vec3 max{-std::numeric_limits<float>::infinity()};

    void extend(const glm::vec3& point) {
        min = glm::min(min, point);
        max = glm::max(max, point);
    }

    void extend(const AABB& box) {
        min = glm::min(min, box.min);
        max = glm::max(max, box.max);
    }
};
