#pragma once

#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace test {

// Every element of the matrix is a finite number.
inline bool isFinite(const glm::mat4& m) {
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            if (!std::isfinite(m[col][row])) {
                return false;
            }
        }
    }
    return true;
}

// How many of the texels hold a channel that is not finite: NaN or an infinity.
inline std::size_t nonFiniteTexels(std::span<const glm::vec4> texels) {
    return std::size_t(std::count_if(texels.begin(), texels.end(), [](const glm::vec4& c) {
        return !(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a));
    }));
}

} // namespace test
