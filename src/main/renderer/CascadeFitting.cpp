#include "renderer/CascadeFitting.hpp"

#include "renderer/HoldWithin.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr float nearPlane = 0.1f;
// The distance is an unbounded field. At the near plane or before it the slices have no depth and
// the fit divides by zero; beyond about 1e6 the slicing projection's far plane is lost to single
// precision. Within these bounds every cascade is finite.
constexpr float minDistance = nearPlane + 0.001f;
constexpr float maxDistance = 1e5f;

// Right-handed perspective with depth 0..1 over near..far: the slices are cut from the camera's
// frustum as if it ended at the shadow distance.
glm::mat4 slicingProjection(float fov, float aspect, float far) {
    glm::mat4 p(0.0f);
    const float tanHalf = std::tan(fov / 2.0f);
    p[0][0] = 1.0f / (tanHalf * aspect);
    p[1][1] = 1.0f / tanHalf;
    p[2][2] = far / (nearPlane - far);
    p[2][3] = -1.0f;
    p[3][2] = -(far * nearPlane) / (far - nearPlane);
    return p;
}

} // namespace

std::vector<CascadeFit> fitShadowCascades(float fov, float aspect, const glm::mat4& cameraView,
                                          const glm::vec3& lightDirection, float splitLambda, float distance,
                                          uint32_t resolution, int count) {
    const float far = holdWithin(distance, minDistance, maxDistance);
    const float range = far - nearPlane;
    // A blend: typed beyond 0..1 it would move splits outside the range.
    const float lambda = holdWithin(splitLambda, 0.0f, 1.0f);
    const glm::mat4 inverseViewProjection = glm::inverse(slicingProjection(fov, aspect, far) * cameraView);

    constexpr std::array<glm::vec3, 8> ndcCorners{{
        {-1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {-1.0f, -1.0f, 0.0f},
        {-1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, -1.0f, 1.0f}, {-1.0f, -1.0f, 1.0f},
    }};
    std::array<glm::vec3, 8> frustumCorners;
    for (std::size_t i = 0; i < ndcCorners.size(); ++i) {
        const glm::vec4 corner = inverseViewProjection * glm::vec4(ndcCorners[i], 1.0f);
        frustumCorners[i] = glm::vec3(corner) / corner.w;
    }

    std::vector<CascadeFit> fits;
    fits.reserve(static_cast<std::size_t>(std::max(count, 0)));
    float previous = 0.0f;
    for (int k = 0; k < count; ++k) {
        const float t = static_cast<float>(k + 1) / static_cast<float>(count);
        const float uniform = nearPlane + t * range;
        const float logarithmic = nearPlane * std::pow(far / nearPlane, t);
        const float split = ((logarithmic - uniform) * lambda + uniform - nearPlane) / range;

        std::array<glm::vec3, 8> slice;
        for (std::size_t j = 0; j < 4; ++j) {
            const glm::vec3 edge = frustumCorners[j + 4] - frustumCorners[j];
            slice[j] = frustumCorners[j] + edge * previous;
            slice[j + 4] = frustumCorners[j] + edge * split;
        }
        glm::vec3 centre(0.0f);
        for (const auto& corner : slice) {
            centre += corner;
        }
        centre /= 8.0f;
        float radius = 0.0f;
        for (const auto& corner : slice) {
            radius = std::max(radius, glm::length(corner - centre));
        }
        // Whole sixteenths keep the projection still while the slice size wobbles slightly.
        radius = std::ceil(radius * 16.0f) / 16.0f;

        CascadeFit fit;
        fit.view = computeStableLightView(lightDirection, resolution, radius, centre);
        fit.projection = glm::mat4(0.0f);
        fit.projection[0][0] = 1.0f / radius;
        fit.projection[1][1] = 1.0f / radius;
        // z -128..128 maps to depth 0..1; larger depth is nearer the sun, as elsewhere in the system.
        fit.projection[2][2] = 1.0f / 256.0f;
        fit.projection[3][2] = 0.5f;
        fit.projection[3][3] = 1.0f;
        fit.splitDepth = 2.0f * split * range;
        fits.push_back(fit);
        previous = split;
    }
    return fits;
}

glm::mat4 computeStableLightView(const glm::vec3& lightDirection, uint32_t resolution, float radius,
                                 const glm::vec3& centre) {
    glm::vec3 up(0.0f, 1.0f, 0.0f);
    const float d = glm::dot(up, lightDirection);
    if (static_cast<double>(d) < -0.99 || static_cast<double>(d) > 0.99) {
        up = glm::vec3(0.0f, 0.0f, 1.0f);
    }
    const glm::mat4 lightView = glm::lookAt(glm::vec3(0.0f), -lightDirection, up);
    glm::vec4 c = lightView * glm::vec4(centre, 1.0f);
    const float texel = 2.0f * radius / static_cast<float>(resolution);
    c.x = std::round(c.x / texel) * texel;
    c.y = std::round(c.y / texel) * texel;
    const glm::vec3 snapped = glm::vec3(glm::inverse(lightView) * c);
    return glm::lookAt(snapped - lightDirection, snapped, up);
}
