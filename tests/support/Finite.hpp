#pragma once

#include <glm/glm.hpp>

#include <cmath>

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

} // namespace test
