// The metaball particles: their start, the force field and its wall, the integrator (through the
// energy it keeps) and how the particles become metaballs.
#include "renderer/BlobSimulation.hpp"

#include "Settings.hpp"
#include "renderer/BlobSystem.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Particle = BlobSimulation::Particle;

// Only the position is set; velocity and acceleration keep whatever Particle's default member
// initializers give them.
Particle at(glm::vec3 position) {
    Particle particle;
    particle.position = position;
    return particle;
}

// The potential whose negative gradient is the field (the wall aside), with c = a = 1.
float potential(glm::vec3 p) {
    const float x = p.x;
    const float y = p.y;
    const float z = p.z;
    // The gradient is (x + 2xy, y + x² − y² + 2yz, z + y² − z²). At (1, 0, 0) it is (1, 1, 0), so
    // the field pushes that point towards (−1, −1, 0).
    return 0.5f * (x * x + y * y + z * z) + (x * x * y - y * y * y / 3.0f) + (y * y * z - z * z * z / 3.0f);
}

// The wall's potential: its force grows with the square of the overshoot beyond 0.8.
double wallPotential(glm::dvec3 p) {
    // Below a length of 0.8 the overshoot is clamped to 0, so the wall adds nothing inside. The
    // derivative 200 · overshoot² gives a pull of 2 at length 0.9 and 8 at length 1.0, the values
    // FieldAndWall expects.
    const double overshoot = std::max(0.0, glm::length(p) - 0.8);
    return 200.0 / 3.0 * overshoot * overshoot * overshoot;
}

glm::vec3 fieldAcceleration(glm::vec3 p) {
    // Central differences with h = 1e-3 differentiate the cubic potential to within a small error,
    // which the 1e-2 tolerances in FieldAndWall absorb.
    const float h = 1e-3f;
    glm::vec3 gradient;
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 step(0.0f);
        step[axis] = h;
        gradient[axis] = (potential(p + step) - potential(p - step)) / (2.0f * h);
    }
    // The field is the negative gradient, so this is the acceleration a unit-mass particle feels
    // without the wall.
    return -gradient;
}

// Kinetic energy per unit mass plus both potentials, with the sum formed in double after the float
// potential is converted.
double energy(const Particle& particle) {
    const glm::dvec3 v(particle.velocity);
    return 0.5 * glm::dot(v, v) + potential(particle.position) + wallPotential(glm::dvec3(particle.position));
}

bool sameBits(const std::vector<Particle>& a, const std::vector<Particle>& b) {
    // memcmp compares raw bytes, so any difference counts, even in the last bit of a float; the
    // tests use it to require identical runs, not merely close ones.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Particle)) == 0;
}

TEST(BlobSimulationTest, StartPattern) {
    const BlobSimulation simulation(6);
    ASSERT_EQ(simulation.particles.size(), 6u);
    const Particle& first = simulation.particles[0];
    EXPECT_EQ(first.position, glm::vec3(0.2f, 0.0f, 0.2f));
    EXPECT_EQ(first.velocity, glm::vec3(0.0f, 0.3f, 0.0f));
    for (const Particle& particle : simulation.particles) {
        // The stored acceleration must already equal the field at the start position, because
        // velocity Verlet uses the current acceleration in its first step.
        EXPECT_EQ(particle.acceleration, simulation.acceleration(particle));
        EXPECT_LT(glm::length(particle.position), 0.8f) << "every particle starts inside the wall";
    }
    EXPECT_TRUE(sameBits(BlobSimulation(6).particles, simulation.particles)) << "no random part";
    EXPECT_TRUE(BlobSimulation(0).particles.empty());
    // A negative count is treated like zero: no particles, and no error.
    EXPECT_TRUE(BlobSimulation(-3).particles.empty());
}

TEST(BlobSimulationTest, FieldAndWall) {
    const BlobSimulation simulation(0);
    // At the origin the potential's gradient vanishes and the length 0 lies inside the wall, so
    // the acceleration is exactly zero.
    EXPECT_EQ(simulation.acceleration(at(glm::vec3(0.0f))), glm::vec3(0.0f));
    const struct {
        glm::vec3 position;
        float wallPull; // towards the origin
    } cases[] = {
        {{0.3f, -0.2f, 0.4f}, 0.0f},
        {{0.8f, 0.0f, 0.0f}, 0.0f}, // exactly at the wall
        {{0.0f, 0.0f, 0.9f}, 2.0f},
        {{0.9f, 0.0f, 0.0f}, 2.0f},
        {{0.0f, -1.0f, 0.0f}, 8.0f},
    };
    for (const auto& c : cases) {
        // Subtracting the numerically differentiated field leaves only the wall's contribution.
        const glm::vec3 wall = simulation.acceleration(at(c.position)) - fieldAcceleration(c.position);
        const glm::vec3 inwards = -glm::normalize(c.position);
        // At exactly 0.8 the overshoot is 0, so there is no pull; at 0.9 the overshoot of 0.1
        // gives 200 · 0.01 = 2.
        EXPECT_NEAR(glm::dot(wall, inwards), c.wallPull, 1e-2f) << c.position.x << " " << c.position.y;
        // The part of the wall force perpendicular to the radius must vanish, because the wall
        // only pushes along the line to the origin.
        EXPECT_NEAR(glm::length(wall - inwards * glm::dot(wall, inwards)), 0.0f, 1e-2f);
    }
}

TEST(BlobSimulationTest, Steps) {
    BlobSimulation resting(1);
    // Overwrites the start particle so that the test begins at a point where the field is zero.
    resting.particles[0] = at(glm::vec3(0.0f));
    for (int i = 0; i < 100; ++i) {
        resting.step(1.0f / 30.0f);
    }
    // Exact equality: a zero force must not build up rounding drift over 100 steps.
    EXPECT_EQ(resting.particles[0].position, glm::vec3(0.0f)) << "a particle at rest at the origin stays";

    BlobSimulation still(6);
    const std::vector<Particle> before = still.particles;
    // A zero time step must leave every byte unchanged, including the stored accelerations.
    still.step(0.0f);
    EXPECT_TRUE(sameBits(still.particles, before)) << "dt 0 changes nothing";

    BlobSimulation none(0);
    // Stepping an empty simulation must neither fail nor create particles.
    none.step(0.1f);
    EXPECT_TRUE(none.particles.empty());

    BlobSimulation a(6);
    BlobSimulation b(6);
    for (int i = 0; i < 500; ++i) {
        a.step(0.016f);
        b.step(0.016f);
    }
    // Two simulations built and stepped the same way must agree bit for bit after 500 steps.
    EXPECT_TRUE(sameBits(a.particles, b.particles));
    // `before` holds the start state of a six-particle simulation, which equals a's own start, so
    // this shows that a has moved.
    EXPECT_FALSE(sameBits(a.particles, before)) << "the particles move";
}

// Velocity Verlet keeps the energy of a conservative field: over 10 s at 60 steps a second it only
// wobbles, it does not drift.
TEST(BlobSimulationTest, EnergyStaysOverTenSeconds) {
    BlobSimulation simulation(6);
    std::vector<double> start;
    for (const Particle& particle : simulation.particles) {
        // Each particle's energy is tracked on its own, since acceleration takes one particle and
        // the particles do not act on each other.
        start.push_back(energy(particle));
    }
    double largestDeviation = 0.0;
    for (int frame = 0; frame < 600; ++frame) {
        simulation.step(1.0f / 60.0f);
        for (std::size_t i = 0; i < start.size(); ++i) {
            largestDeviation =
                std::max(largestDeviation, std::abs(energy(simulation.particles[i]) - start[i]) / std::abs(start[i]));
        }
    }
    // A 3% bound allows the integrator's bounded wobble but fails if the energy drifts steadily
    // over the 600 steps.
    EXPECT_LT(largestDeviation, 0.03);
}

TEST(BlobSimulationTest, FrameStepIsScaledAndClamped) {
    // The first argument is scaled by the second and the result is clamped to 1/30 s. For example,
    // 1.0 × 2.0 = 2.0 is clamped to 0.033333335f, the float nearest 1/30, while 0.01 × 2.0 = 0.02
    // passes unchanged. A factor of 0 stops the simulation.
    EXPECT_EQ(blobSimulationStep(1.0f, 2.0f), 0.033333335f) << "a one-second frame moves the blob by 1/30 s";
    EXPECT_EQ(blobSimulationStep(0.01f, 2.0f), 0.02f);
    EXPECT_EQ(blobSimulationStep(0.01f, 0.0f), 0.0f);
}

TEST(BlobSimulationTest, ParticlesBecomeMetaballsAroundTheCentre) {
    const glm::vec3 centre(14.0f, 1.5f, -16.0f);
    Settings settings;
    settings.blobBaseRadius = 0.15f;
    settings.blobMaxRadius = 0.45f;
    const struct {
        glm::vec3 particle;
        float power;
        float dispersionXZ;
        float dispersionY;
        glm::vec3 offset;
    } cases[] = {
        {{0.5f, 0.0f, 0.0f}, 2.0f, 1.0f, 1.0f, {0.25f, 0.0f, 0.0f}},  // the distance squared
        {{0.0f, 0.5f, 0.0f}, 1.0f, 1.0f, 3.0f, {0.0f, 1.5f, 0.0f}},   // stretched upwards
        {{0.0f, 0.0f, -0.25f}, 0.5f, 2.0f, 1.0f, {0.0f, 0.0f, -1.0f}}, // root of the distance, stretched
        {{0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, 1.0f, {0.0f, 0.0f, 0.0f}},   // no direction: the centre
        {{0.0f, 0.0f, 0.0f}, 0.7f, 1.5f, 1.5f, {0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        // The offset from the centre is the particle's direction times its length raised to the
        // power, then multiplied per axis by the dispersion. For example, (0, 0, −0.25) has length
        // 0.25, and 0.25^0.5 = 0.5, which times 2 along −z gives −1.
        settings.blobDispersionPower = c.power;
        settings.blobDispersionXZ = c.dispersionXZ;
        settings.blobDispersionY = c.dispersionY;
        std::vector<blob::Metaball> metaballs(1);
        // A non-default scale, which placeMetaballs must keep.
        metaballs[0].scale = glm::vec3(1.0f, 2.0f, 3.0f);
        const std::vector<Particle> particles{at(c.particle)};
        BlobBaseRadiusHold hold(0.05f);
        placeMetaballs(metaballs, particles, centre, settings, hold);
        const glm::vec3 offset = metaballs[0].position - centre;
        EXPECT_NEAR(glm::length(offset - c.offset), 0.0f, 1e-5f) << c.particle.x << " " << c.particle.y;
        // 0.15 lies below 0.45 − 0.175 = 0.275, so the hold copies the base radius unchanged.
        EXPECT_EQ(metaballs[0].baseRadius, 0.15f);
        EXPECT_EQ(metaballs[0].maxRadius, 0.45f);
        EXPECT_EQ(metaballs[0].scale, glm::vec3(1.0f, 2.0f, 3.0f)) << "the scale is left alone";
    }
}

TEST(BlobSimulationTest, OnlyMetaballsWithAParticleArePlaced) {
    Settings settings;
    std::vector<blob::Metaball> metaballs(3);
    const std::vector<Particle> particles{at({0.1f, 0.0f, 0.0f})};
    BlobBaseRadiusHold hold(0.05f);
    // One particle for three metaballs: only the first metaball is moved, and the others keep
    // their default-constructed values.
    placeMetaballs(metaballs, particles, glm::vec3(1.0f), settings, hold);
    EXPECT_NE(metaballs[0].position, glm::vec3(0.0f));
    EXPECT_EQ(metaballs[1].position, glm::vec3(0.0f));
    // Checking maxRadius shows that the radii of unmatched metaballs are not written either.
    EXPECT_EQ(metaballs[2].maxRadius, blob::Metaball().maxRadius);
}

// The sliders let "Base Radius" reach "Max Radius" and pass it: the metaballs keep 3.5 voxels of
// falloff below their max radius (0.175 at voxels of 0.05), and no base radius below 0. The first value
// held says so, once.
TEST(BlobSimulationTest, TheBaseRadiusLeavesTheFieldRoomToFallOff) {
    const test::LogCapture log;
    // One hold is shared by every case, so its warning state carries across them; that is why the
    // log has a single warning.
    BlobBaseRadiusHold hold(0.05f);
    const struct {
        float baseRadius;
        float maxRadius;
        float placed;
    } cases[] = {
        {0.1f, 0.7f, 0.1f}, // the defaults
        {0.1f, 0.3f, 0.1f}, // the show's narrowest falloff
        {0.0f, 2.0f, 0.0f},  {1.8f, 2.0f, 1.8f},    {1.9f, 2.0f, 1.825f}, {2.0f, 2.0f, 1.825f},
        {1.0f, 0.5f, 0.325f}, {0.1f, 0.1f, 0.0f},   {0.0f, 0.1f, 0.0f},   {2.0f, 0.0f, 0.0f},
        {0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.blobBaseRadius = c.baseRadius;
        settings.blobMaxRadius = c.maxRadius;
        std::vector<blob::Metaball> metaballs(2);
        placeMetaballs(metaballs, std::vector<Particle>(2), glm::vec3(0.0f), settings, hold);
        for (const blob::Metaball& metaball : metaballs) {
            // The placed value is min(base, max − 0.175), floored at 0. So 1.9 with max 2.0
            // becomes 1.825, 1.0 with max 0.5 becomes 0.325, and 0.1 with max 0.1 would be −0.075
            // and becomes 0.
            EXPECT_FLOAT_EQ(metaball.baseRadius, c.placed) << c.baseRadius << " " << c.maxRadius;
            // Only the base radius is limited; the max radius passes through as set.
            EXPECT_EQ(metaball.maxRadius, c.maxRadius);
        }
    }
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();
    // The one warning names 1.9, the first base radius in the cases that had to be reduced.
    EXPECT_NE(log.text().find("Blob \"Base Radius\" 1.9 "), std::string::npos) << log.text();
}

} // namespace
