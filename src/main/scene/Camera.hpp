#pragma once

#include <glm/glm.hpp>

// A perspective camera looking along its local -Z axis, as a plain value. Its world transform is
// T(position) * Rz(roll) * Ry(yaw) * Rx(pitch); angles are radians.
//
// The projection is reverse-Z with an infinite far plane: depth 1 at the near plane, falling
// towards 0 at infinity, for GREATER depth tests. Y is not flipped here; the passes flip it with a
// negative viewport height.
struct Camera {
    // Stores the angles as (pitch, yaw, roll) and derives projection and view.
    Camera(float fov, float near, glm::vec3 position, glm::vec3 angles);
    // Takes position, angles and view from a world transform, then derives the projection.
    Camera(float fov, float near, const glm::mat4& transform);

    // Position and Z-Y-X Euler angles from M; the view becomes the exact inverse of M, so a scale
    // in M stays in the view. The projection is left alone.
    void setFromTransform(const glm::mat4& transform);
    // Recomputes aspect and projection from fov, width, height and near.
    void updateProjection();
    // Recomputes the view from position and the three angles.
    void updateView();

    float fov;           // vertical, radians
    float aspect = 1.0f; // width / height
    float width = 1600.0f;
    float height = 900.0f;
    float near;
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec3 position{0.0f};
    float pitch = 0.0f; // about X
    float yaw = 0.0f;   // about Y
    float roll = 0.0f;  // about Z
};
