#pragma once

#include <glm/glm.hpp>

#include <span>
#include <vector>

struct Settings;

namespace blob {
struct Metaball;
}

// A few particles moving through a smooth force field inside a soft spherical wall; each becomes
// one metaball. Plain f32 arithmetic with no randomness: the same time steps give the same motion.
class BlobSimulation {
public:
    struct Particle {
        glm::vec3 position{0.0f};
        glm::vec3 velocity{0.0f};
        glm::vec3 acceleration{0.0f};
    };

    // `count` particles (none for 0 or less) in a fixed start pattern.
    explicit BlobSimulation(int count);

    // At the particle's position: minus the gradient of the field's potential, and a pull back
    // towards the origin growing with the square of the distance beyond the wall.
    glm::vec3 acceleration(const Particle& particle) const;

    // Advances every particle by dt seconds (velocity Verlet). dt is not clamped here.
    void step(float dt);

    std::vector<Particle> particles;

private:
    float c = 1.0f; // coupling of the x-y terms
    float a = 1.0f; // coupling of the y-z terms
    float confinementRadius = 0.8f;
    float stiffness = 200.0f;
};

// The simulation step of a frame: the frame's time scaled by the animation speed, at most 1/30 s so
// that a long frame cannot throw the particles through the wall.
float blobSimulationStep(float frameSeconds, float animationSpeed);

// Places metaball i at the particle i's direction from `centre`, its distance d reshaped to
// d ^ blobDispersionPower and stretched by the dispersions (XZ, Y, XZ), with the settings' radii. A
// particle at the origin puts its metaball at the centre. Extra metaballs or particles are left out.
void placeMetaballs(std::span<blob::Metaball> metaballs, std::span<const BlobSimulation::Particle> particles,
                    const glm::vec3& centre, const Settings& settings);
