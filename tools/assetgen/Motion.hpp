#pragma once
// Keyframed motion: vehicles driving along streets and the show's camera path.

#include "assetgen/GltfBuilder.hpp"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <vector>

namespace assetgen {

inline constexpr float showLength = 140.0f;
inline constexpr float keyInterval = 0.25f;

// Key times 0, 0.25, ... up to the show's length.
std::vector<float> keyTimes();

// Keeps consecutive keys in one hemisphere, so that every key-to-key step turns the short way.
void keepShortestTurns(std::vector<glm::quat>& rotations);

// Heading (forward is local -Z) and pitch to a rotation: yaw about +Y, then pitch about +X. No roll.
glm::quat yawPitchRotation(float yaw, float pitch);
glm::quat lookRotation(glm::vec3 forward);

// A drive along a street polyline (x, z) whose corners are rounded, with gentle starts and stops.
struct Drive {
    std::vector<glm::vec2> waypoints;
    float speed;        // metres per second when cruising
    int syncWaypoint;   // the vehicle passes this waypoint...
    float syncTime;     // ...at this show time
};

class Vehicle {
public:
    explicit Vehicle(std::vector<Drive> drives);

    struct Pose {
        glm::vec3 position;
        float yaw;
    };
    // Before its first drive the vehicle waits at the start, between drives and after the last at the end.
    Pose pose(float time) const;
    NodeTrack track(glm::vec3 offset = glm::vec3(0.0f), float pitch = 0.0f) const;

private:
    struct Path {
        std::vector<glm::vec2> points; // dense, corners rounded
        std::vector<float> distance;   // arc length at each point
        float start;                   // show time of departure
        float speed;
        float duration;
    };
    static float travelled(const Path& path, float elapsed);
    static Pose along(const Path& path, float s);
    std::vector<Path> paths;
};

// A smooth curve through values at increasing times that never overshoots them (monotone cubic
// Hermite): a camera that holds still between two equal keys really holds still.
float monotoneCubic(const std::vector<float>& times, const std::vector<float>& values, float time);

// The camera: positions and look-at targets at key times. Positions and view angles (yaw, pitch) follow
// monotone curves between the keys, so the view never swings past a target; there is no roll.
struct CameraKey {
    float time;
    glm::vec3 position;
    glm::vec3 target;
};

class CameraPath {
public:
    explicit CameraPath(const std::vector<CameraKey>& keys);
    glm::vec3 position(float time) const;
    glm::quat rotation(float time) const;
    NodeTrack track() const;

private:
    std::vector<float> times;
    std::array<std::vector<float>, 3> coordinates;
    std::vector<float> yaws;
    std::vector<float> pitches;
};

} // namespace assetgen
