#include "Settings.hpp"

#include "backend/Logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

glm::mat3 DirectionalLight::orientation() const {
    constexpr float degreesToRadians = 0.017453292f;
    const float el = elevation * degreesToRadians;
    const float az = azimuth * degreesToRadians;
    const glm::vec3 towardSun(std::cos(el) * std::sin(az), std::sin(el), std::cos(el) * std::cos(az));

    // Near the zenith or nadir the direction is almost parallel to +Y, and the cross product with
    // it would lose all precision.
    const double height = towardSun.y;
    const glm::vec3 up = height < -0.99 || height > 0.99 ? glm::vec3(0.0f, 0.0f, 1.0f)
                                                          : glm::vec3(0.0f, 1.0f, 0.0f);
    const glm::vec3 right = glm::normalize(glm::cross(towardSun, up));
    return glm::mat3(right, glm::cross(right, towardSun), towardSun);
}

int32_t PanelRange::clamp(int32_t value) {
    const int32_t clamped = std::clamp(value, min, max);
    if (clamped != value && !warned) {
        logging::warn(fmt::format("{} {} is outside its range {} to {}: {} is used", setting, value, min, max, clamped));
        warned = true;
    }
    return clamped;
}
