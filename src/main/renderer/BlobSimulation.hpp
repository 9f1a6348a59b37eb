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

// The narrowest falloff from a metaball's base radius to its max radius, in voxels, that the voxel
// grid shows as a smooth surface. The surface sits where the field flattens towards the max radius, and
// its vertices are interpolated linearly between the voxels' corners: the narrower the falloff, the
// farther they land from the true surface, until they land beyond the max radius, where the field has
// no slope to give a normal, and the surface breaks into terraces lit by the corners' differences.
// Worst is the application's six metaballs at one point (iso value 0.1), whose tails add up and move
// the surface nearest the max radius: there 3.25 voxels still give stray normals and 3.5 none (radii
// 0.5, 1 and 2, three offsets to the grid each).
constexpr float kSmoothFalloffVoxels = 3.5f;

// "Base Radius" as the metaballs take it: at most "Max Radius" less kSmoothFalloffVoxels voxels, and
// not below 0. The sliders let the two radii meet; the setting keeps its value, and the first value
// held logs one WRN naming it.
class BlobBaseRadiusHold {
public:
    explicit BlobBaseRadiusHold(float voxelSize) : voxelSize(voxelSize) {}
    float hold(float baseRadius, float maxRadius);

private:
    float voxelSize;
    bool warned = false;
};

// Places metaball i at the particle i's direction from `centre`, its distance d reshaped to
// d ^ blobDispersionPower and stretched by the dispersions (XZ, Y, XZ), with the settings' radii (the
// base radius through `baseRadius`). A particle at the origin puts its metaball at the centre. Extra
// metaballs or particles are left out.
void placeMetaballs(std::span<blob::Metaball> metaballs, std::span<const BlobSimulation::Particle> particles,
                    const glm::vec3& centre, const Settings& settings, BlobBaseRadiusHold& baseRadius);
