/*
 * Builds the camera's reverse-Z infinite projection from fov, aspect and near. The view comes
 * either from position and Euler angles, or by inverting a given world transform, from which the
 * angles are also recovered.
 */
#include "scene/Camera.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

Camera::Camera(float fov, float near, glm::vec3 position, glm::vec3 angles)
    : fov(fov), near(near), position(position), pitch(angles.x), yaw(angles.y), roll(angles.z) {
    updateProjection();
    updateView();
}

Camera::Camera(float fov, float near, const glm::mat4& transform) : fov(fov), near(near) {
    setFromTransform(transform);
    // There is no updateView here: it would replace the exact inverse with one rebuilt from the
    // angles.
    updateProjection();
}

void Camera::setFromTransform(const glm::mat4& m) {
    position = glm::vec3(m[3]);
    // Inverts T * Rz(roll) * Ry(yaw) * Rx(pitch): roll from column 0, yaw from the Z row, and pitch
    // from the remaining rotation with roll taken out.
    roll = std::atan2(m[0][1], m[0][0]);
    // c2 is |cos(yaw)| and never negative, so the yaw from atan2 stays within [-pi/2, pi/2].
    const float c2 = std::sqrt(m[1][2] * m[1][2] + m[2][2] * m[2][2]);
    yaw = std::atan2(-m[0][2], c2);
    const float s1 = std::sin(roll);
    const float c1 = std::cos(roll);
    pitch = std::atan2(s1 * m[2][0] - c1 * m[2][1], c1 * m[1][1] - s1 * m[1][0]);
    view = glm::inverse(m);
}

void Camera::updateProjection() {
    aspect = width / height;
    const float t = std::tan(fov * 0.5f);
    projection = glm::mat4(0.0f);
    projection[0][0] = 1.0f / (t * aspect);
    projection[1][1] = 1.0f / t;
    projection[2][3] = -1.0f;
    // Clip z is near and clip w is the distance ahead, so depth = near / distance. With a near of
    // 0.1, a point 0.1 ahead gets depth 1 and a point 10 ahead gets 0.01.
    projection[3][2] = near;
}

void Camera::updateView() {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), position);
    m = glm::rotate(m, roll, glm::vec3(0.0f, 0.0f, 1.0f));
    m = glm::rotate(m, yaw, glm::vec3(0.0f, 1.0f, 0.0f));
    m = glm::rotate(m, pitch, glm::vec3(1.0f, 0.0f, 0.0f));
    view = glm::inverse(m);
}
