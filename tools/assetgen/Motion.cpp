/*
 * Turns drive descriptions and camera keys into animation tracks sampled every key interval over
 * the show. A Vehicle rounds each drive's corners into a dense polyline and gives it an
 * accelerate, cruise and brake speed profile. It shifts the drive's start so that it passes a
 * chosen waypoint at a chosen time. pose then maps show time to distance travelled, and distance
 * to position and heading. CameraPath stores per-key coordinates and unwrapped view angles, and
 * interpolates each channel with monotoneCubic. Both produce NodeTracks whose rotations are
 * sign-aligned by keepShortestTurns.
 */
#include "assetgen/Motion.hpp"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace assetgen {

namespace {

// Metres, and metres per second squared; the same acceleration serves for both starting and
// stopping.
constexpr float cornerRadius = 7.0f;
constexpr float acceleration = 2.5f;

std::vector<glm::vec2> roundCorners(const std::vector<glm::vec2>& waypoints) {
    // End points stay as given. Each interior waypoint is replaced by a 13-point quadratic Bezier
    // whose control point is the corner itself.
    std::vector<glm::vec2> points{waypoints.front()};
    for (size_t i = 1; i + 1 < waypoints.size(); ++i) {
        const glm::vec2 corner = waypoints[i];
        const glm::vec2 in = waypoints[i - 1];
        const glm::vec2 out = waypoints[i + 1];
        // The radius is capped at half of each leg, so neighbouring arcs never overlap; legs of 10
        // m and 30 m give r = 5.
        const float r = std::min({cornerRadius, glm::length(corner - in) * 0.5f, glm::length(out - corner) * 0.5f});
        const glm::vec2 from = corner + glm::normalize(in - corner) * r;
        const glm::vec2 to = corner + glm::normalize(out - corner) * r;
        constexpr int steps = 12;
        for (int s = 0; s <= steps; ++s) {
            const float t = float(s) / float(steps);
            points.push_back((1 - t) * (1 - t) * from + 2 * (1 - t) * t * corner + t * t * to);
        }
    }
    points.push_back(waypoints.back());
    return points;
}

} // namespace

void keepShortestTurns(std::vector<glm::quat>& rotations) {
    for (size_t i = 1; i < rotations.size(); ++i) {
        // q and -q are the same rotation. Flipping each key into the hemisphere of the already
        // adjusted previous key keeps key-to-key interpolation from taking the long way round.
        if (glm::dot(rotations[i], rotations[i - 1]) < 0.0f) {
            rotations[i] = -rotations[i];
        }
    }
}

std::vector<float> keyTimes() {
    std::vector<float> times;
    // 140 / 0.25 gives 560 steps and 561 times. Multiplying the index, rather than summing
    // intervals, keeps the last time exactly at the show length.
    const int count = int(std::round(showLength / keyInterval));
    for (int i = 0; i <= count; ++i) {
        times.push_back(float(i) * keyInterval);
    }
    return times;
}

glm::quat yawPitchRotation(float yaw, float pitch) {
    // Pitch is applied first in the local frame and yaw after it, so pitch tilts about the already
    // turned X axis.
    return glm::angleAxis(yaw, glm::vec3(0.0f, 1.0f, 0.0f)) * glm::angleAxis(pitch, glm::vec3(1.0f, 0.0f, 0.0f));
}

glm::quat lookRotation(glm::vec3 forward) {
    const glm::vec3 f = glm::normalize(forward);
    // Example: forward -X gives yaw atan2(1, 0), which is 90 degrees and turns local -Z onto -X.
    // The clamp keeps asin defined when rounding pushes f.y just past 1.
    return yawPitchRotation(std::atan2(-f.x, -f.z), std::asin(glm::clamp(f.y, -1.0f, 1.0f)));
}

Vehicle::Vehicle(std::vector<Drive> drives) {
    for (const Drive& drive : drives) {
        Path path;
        path.points = roundCorners(drive.waypoints);
        path.distance.push_back(0.0f);
        // Cumulative arc length, starting at 0 and never decreasing.
        for (size_t i = 1; i < path.points.size(); ++i) {
            path.distance.push_back(path.distance.back() + glm::length(path.points[i] - path.points[i - 1]));
        }
        path.speed = drive.speed;
        const float length = path.distance.back();
        // Distance needed to reach cruise speed, capped at half the path, so a short drive
        // accelerates and then brakes without cruising. Example: speed 10 and length 100 give 20
        // m, cruise 10, a 4 s ramp and a duration of 8 + 60 / 10 = 14 s. Length 30 gives 15 m,
        // cruise about 8.66 and a duration of about 6.93 s.
        const float rampDistance = std::min(path.speed * path.speed / (2.0f * acceleration), 0.5f * length);
        const float cruise = std::sqrt(2.0f * acceleration * rampDistance);
        const float ramp = cruise / acceleration;
        // The max guards the division when the path has zero length.
        path.duration = 2.0f * ramp + (length - 2.0f * rampDistance) / std::max(cruise, 1e-3f);
        // Time to reach the sync waypoint, which lies where the original corner was rounded.
        const glm::vec2 sync = drive.waypoints[size_t(drive.syncWaypoint)];
        // The rounded curve does not pass through an interior waypoint, so the closest dense point
        // stands for it.
        size_t nearest = 0;
        for (size_t i = 1; i < path.points.size(); ++i) {
            if (glm::length(path.points[i] - sync) < glm::length(path.points[nearest] - sync)) {
                nearest = i;
            }
        }
        float lo = 0.0f;
        float hi = path.duration;
        // Bisection works because travelled never decreases with time, and 60 halvings narrow the
        // interval far below float resolution. lo ends as the time after departure at which the
        // nearest point's distance is reached.
        for (int i = 0; i < 60; ++i) {
            const float mid = 0.5f * (lo + hi);
            (travelled(path, mid) < path.distance[nearest] ? lo : hi) = mid;
        }
        path.start = drive.syncTime - lo;
        paths.push_back(std::move(path));
    }
    // pose relies on paths being ordered by start, and the overlap check enforces that order.
    for (size_t i = 1; i < paths.size(); ++i) {
        if (glm::length(drives[i].waypoints.front() - drives[i - 1].waypoints.back()) > 1e-3f) {
            throw std::logic_error("a vehicle's drive does not start where the one before it ended");
        }
        if (paths[i].start < paths[i - 1].start + paths[i - 1].duration) {
            throw std::logic_error("a vehicle's drives overlap in time");
        }
    }
}

float Vehicle::travelled(const Path& path, float elapsed) {
    // This must repeat the constructor's ramp arithmetic exactly, or duration and this profile
    // disagree at the end. Elapsed time is clamped: it gives 0 before departure and the full
    // length after arrival, which makes the vehicle wait.
    const float length = path.distance.back();
    const float rampDistance = std::min(path.speed * path.speed / (2.0f * acceleration), 0.5f * length);
    const float cruise = std::sqrt(2.0f * acceleration * rampDistance);
    const float ramp = cruise / acceleration;
    const float t = glm::clamp(elapsed, 0.0f, path.duration);
    if (t < ramp) {
        return 0.5f * acceleration * t * t;
    }
    const float cruiseTime = path.duration - 2.0f * ramp;
    if (t < ramp + cruiseTime) {
        return rampDistance + cruise * (t - ramp);
    }
    // Braking mirrors the start: the distance still to go shrinks as 0.5 a left^2.
    const float left = path.duration - t;
    return length - 0.5f * acceleration * left * left;
}

Vehicle::Pose Vehicle::along(const Path& path, float s) {
    const auto& d = path.distance;
    const auto positionAt = [&](float at) {
        at = glm::clamp(at, 0.0f, d.back());
        // Finds the first distance strictly greater than at, so the segment from j to i brackets
        // at and is blended linearly. Only at == d.back() puts i past the end.
        const size_t i = size_t(std::upper_bound(d.begin(), d.end(), at) - d.begin());
        if (i >= d.size()) {
            return path.points.back();
        }
        const size_t j = i == 0 ? 0 : i - 1;
        const float span = d[i] - d[j];
        // A zero span from duplicate points would otherwise divide by zero.
        const float u = span > 0.0f ? (at - d[j]) / span : 0.0f;
        return glm::mix(path.points[j], path.points[i], u);
    };
    const glm::vec2 p = positionAt(s);
    // Heading comes from a chord reaching 1 m either side, which smooths over the dense points;
    // near the ends the chord is one-sided. The 2D y is world z, and the atan2 matches
    // lookRotation's forward -Z convention.
    const glm::vec2 direction = positionAt(std::min(s + 1.0f, d.back())) - positionAt(std::max(s - 1.0f, 0.0f));
    return {glm::vec3(p.x, 0.0f, p.y), std::atan2(-direction.x, -direction.y)};
}

Vehicle::Pose Vehicle::pose(float time) const {
    // The last drive that has started is current. Before the first departure, the first drive with
    // negative elapsed time holds the vehicle at its start. At least one drive is needed.
    const Path* current = &paths.front();
    for (const Path& path : paths) {
        if (time >= path.start) {
            current = &path;
        }
    }
    return along(*current, travelled(*current, time - current->start));
}

NodeTrack Vehicle::track(glm::vec3 offset, float pitch) const {
    NodeTrack track;
    track.times = keyTimes();
    for (float t : track.times) {
        const Pose p = pose(t);
        // The offset is turned by heading only, so pitch does not move the offset point.
        const glm::quat heading = yawPitchRotation(p.yaw, 0.0f);
        track.translations.push_back(p.position + heading * offset);
        track.rotations.push_back(yawPitchRotation(p.yaw, pitch));
    }
    keepShortestTurns(track.rotations);
    return track;
}

float monotoneCubic(const std::vector<float>& times, const std::vector<float>& values, float time) {
    // Outside the key range the end values hold. Times must strictly increase and match values in
    // count.
    if (time <= times.front()) {
        return values.front();
    }
    if (time >= times.back()) {
        return values.back();
    }
    // time is strictly inside the range here, so i lies between 0 and size - 2.
    const size_t i = size_t(std::upper_bound(times.begin(), times.end(), time) - times.begin()) - 1;
    const auto slope = [&](size_t k) { return (values[k + 1] - values[k]) / (times[k + 1] - times[k]); };
    // Tangents: zero at extremes, else the mean slope limited to three times the smaller neighbour.
    const auto tangent = [&](size_t k) {
        if (k == 0 || k + 1 == times.size()) {
            return 0.0f;
        }
        const float before = slope(k - 1);
        const float after = slope(k);
        // Opposite or zero slopes mean a local extreme or a flat stretch, and a zero tangent stops
        // overshoot. Example: values 0, 0, 5 keep the first segment exactly at 0.
        if (before * after <= 0.0f) {
            return 0.0f;
        }
        const float mean = 0.5f * (before + after);
        // Example: slopes 1 and 3 give mean 2 and limit 3, so the tangent is 2.
        const float limit = 3.0f * std::min(std::abs(before), std::abs(after));
        return std::copysign(std::min(std::abs(mean), limit), mean);
    };
    const float h = times[i + 1] - times[i];
    const float u = (time - times[i]) / h;
    const float u2 = u * u;
    const float u3 = u2 * u;
    // Cubic Hermite basis on u in [0, 1]. The tangents are per unit time, so they are scaled by h.
    return (2 * u3 - 3 * u2 + 1) * values[i] + (u3 - 2 * u2 + u) * h * tangent(i) + (-2 * u3 + 3 * u2) * values[i + 1] +
           (u3 - u2) * h * tangent(i + 1);
}

CameraPath::CameraPath(const std::vector<CameraKey>& keys) {
    for (const CameraKey& key : keys) {
        // Written as a negated greater-than, so equal times fail as well as decreasing ones.
        if (!times.empty() && !(key.time > times.back())) {
            throw std::logic_error("camera keys must be in strictly increasing time");
        }
        times.push_back(key.time);
        for (int c = 0; c < 3; ++c) {
            coordinates[size_t(c)].push_back(key.position[c]);
        }
        const glm::vec3 f = glm::normalize(key.target - key.position);
        float yaw = std::atan2(-f.x, -f.z);
        // Unwrapped, so that the camera turns the short way between keys.
        if (!yaws.empty()) {
            constexpr float turn = 2.0f * 3.14159265f;
            // Example: previous 3.0 and raw -3.0 give -6.0 / 6.283, which rounds to -1, so the yaw
            // becomes 3.283, a 0.28 rad step instead of 6.
            yaw -= turn * std::round((yaw - yaws.back()) / turn);
        }
        yaws.push_back(yaw);
        pitches.push_back(std::asin(glm::clamp(f.y, -1.0f, 1.0f)));
    }
}

glm::vec3 CameraPath::position(float time) const {
    // Each coordinate follows its own curve, so every axis holds still independently between equal
    // keys.
    return {monotoneCubic(times, coordinates[0], time), monotoneCubic(times, coordinates[1], time),
            monotoneCubic(times, coordinates[2], time)};
}

glm::quat CameraPath::rotation(float time) const {
    // Angles are interpolated before conversion to a quaternion; the yaw unwrapping in the
    // constructor exists for this step.
    return yawPitchRotation(monotoneCubic(times, yaws, time), monotoneCubic(times, pitches, time));
}

NodeTrack CameraPath::track() const {
    NodeTrack track;
    track.times = keyTimes();
    for (float t : track.times) {
        track.translations.push_back(position(t));
        track.rotations.push_back(rotation(t));
    }
    keepShortestTurns(track.rotations);
    return track;
}

} // namespace assetgen
