/*
 * Drives the particles behind the metaballs and places the metaballs from them. The constructor
 * seeds each particle from sines and cosines of its index and primes its acceleration, which step
 * reuses as the acceleration at the start of each velocity Verlet step. blobSimulationStep caps
 * the step a frame asks for, and placeMetaballs reads the stepped positions, with its base radius
 * limited by BlobBaseRadiusHold.
 */
#include "renderer/BlobSimulation.hpp"

#include "Settings.hpp"
#include "backend/Logging.hpp"
#include "renderer/BlobSystem.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

BlobSimulation::BlobSimulation(int count) {
    particles.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const float f = static_cast<float>(i);
        Particle particle;
        // r1 lies in [0.2, 0.3): for i = 1 it is 0.03 + 0.2 = 0.23, so every start position lies
        // within about 0.52 of the origin, inside the wall at 0.8.
        const float r1 = std::fmod(f * 0.13f, 0.1f) + 0.2f;
        particle.position = glm::vec3(std::cos(f * 1.1f) * r1, std::sin(f * 1.7f) * r1, std::cos(f * 2.3f) * r1);
        const float r2 = std::fmod(f * 0.07f, 0.1f) + 0.3f;
        particle.velocity = glm::vec3(std::sin(f * 3.5f) * r2, std::cos(f * 4.1f) * r2, std::sin(f * 5.7f) * r2);
        // Primed here because step takes the stored value as the acceleration at the start of its
        // first step.
        particle.acceleration = acceleration(particle);
        particles.push_back(particle);
    }
}

glm::vec3 BlobSimulation::acceleration(const Particle& particle) const {
    const float x = particle.position.x;
    const float y = particle.position.y;
    const float z = particle.position.z;
    // With c = a = 1, a particle at (0.5, 0, 0) gets (-0.5, -0.25, 0): the x-y coupling bends it
    // off its axis.
    glm::vec3 result(-x - (2.0f * c) * x * y, -y - (x * x - y * y) * c - (2.0f * a) * y * z, -z - (y * y - z * z) * a);
    const float r = std::sqrt(x * x + y * y + z * z);
    // Only beyond the wall, so r is above 0.8 and the division has a nonzero divisor; at r = 0.9
    // the inward pull is 0.1 squared times 200 = 2.
    if (r > confinementRadius) {
        const float overshoot = r - confinementRadius;
        const float k = overshoot * overshoot * stiffness;
        result -= particle.position / r * k;
    }
    return result;
}

void BlobSimulation::step(float dt) {
    for (Particle& particle : particles) {
        // Half a kick with the old acceleration, a drift by the whole step, then the other half
        // kick with the acceleration at the new position.
        const glm::vec3 halfStepVelocity = (particle.acceleration * 0.5f) * dt + particle.velocity;
        particle.position = particle.position + halfStepVelocity * dt;
        const glm::vec3 next = acceleration(particle);
        particle.velocity = halfStepVelocity + next * 0.5f * dt;
        particle.acceleration = next;
    }
}

float blobSimulationStep(float frameSeconds, float animationSpeed) {
    // Frames of 0.1 s at speed 1 step 1/30 s; speed 0 gives 0 and freezes the particles.
    return std::min(frameSeconds * animationSpeed, 0.033333335f);
}

float BlobBaseRadiusHold::hold(float baseRadius, float maxRadius) {
    // With voxels of 0.1 and a max radius of 2, the limit is 2 - 0.35 = 1.65; a max radius under
    // 3.5 voxels gives 0.
    const float smoothest = std::max(maxRadius - kSmoothFalloffVoxels * voxelSize, 0.0f);
    // A base radius that is not a number fails the comparison and is returned as it is.
    if (!(baseRadius > smoothest)) {
        return baseRadius;
    }
    if (!warned) {
        logging::warn(fmt::format("Blob \"Base Radius\" {} leaves less than {} voxels ({}) below \"Max Radius\" {} for "
                                  "the field to fall off smoothly: {} is used",
                                  baseRadius, kSmoothFalloffVoxels, kSmoothFalloffVoxels * voxelSize, maxRadius,
                                  smoothest));
        warned = true;
    }
    return smoothest;
}

void placeMetaballs(std::span<blob::Metaball> metaballs, std::span<const BlobSimulation::Particle> particles,
                    const glm::vec3& centre, const Settings& settings, BlobBaseRadiusHold& baseRadius) {
    const float heldBaseRadius = baseRadius.hold(settings.blobBaseRadius, settings.blobMaxRadius);
    const glm::vec3 stretch(settings.blobDispersionXZ, settings.blobDispersionY, settings.blobDispersionXZ);
    const std::size_t count = std::min(metaballs.size(), particles.size());
    for (std::size_t i = 0; i < count; ++i) {
        const glm::vec3& p = particles[i].position;
        const float distance = glm::length(p);
        blob::Metaball& metaball = metaballs[i];
        // The direction of a particle at the origin is undefined; it stays at the centre.
        if (distance > 0.0f) {
            const float reshaped = std::pow(distance, settings.blobDispersionPower);
            metaball.position = centre + (p / distance) * reshaped * stretch;
        } else {
            metaball.position = centre;
        }
        metaball.baseRadius = heldBaseRadius;
        metaball.maxRadius = settings.blobMaxRadius;
    }
}
