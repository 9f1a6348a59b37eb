// The city scene tells the show's story from the camera's point of view, at the show's times.
#include "tools/SceneFile.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// An axis-aligned box in world space, named after its node.
struct Box {
    std::string name;
    glm::vec3 min;
    glm::vec3 max;
};

// World boxes of the mesh nodes whose names start with `prefix` (static nodes: translation only).
std::vector<Box> meshBoxes(const tinygltf::Model& model, const std::string& prefix) {
    // Uses the min and max stored on the POSITION accessor instead of reading the vertices.
    std::vector<Box> boxes;
    for (const tinygltf::Node& node : model.nodes) {
        // rfind(prefix, 0) == 0 is a starts-with test.
        if (node.mesh < 0 || node.name.rfind(prefix, 0) != 0) {
            continue;
        }
        // Starting at +∞ and −∞ lets the first primitive set the box; a mesh with no primitives
        // keeps an inverted box that no point lies inside.
        Box box{node.name, glm::vec3(INFINITY), glm::vec3(-INFINITY)};
        const glm::vec3 offset = node.translation.size() == 3 ? glm::vec3(node.translation[0], node.translation[1], node.translation[2])
                                                              : glm::vec3(0.0f);
        for (const tinygltf::Primitive& primitive : model.meshes[size_t(node.mesh)].primitives) {
            // at() throws when a primitive has no POSITION attribute.
            const tinygltf::Accessor& position = model.accessors[size_t(primitive.attributes.at("POSITION"))];
            for (int c = 0; c < 3; ++c) {
                box.min[c] = std::min(box.min[c], float(position.minValues[size_t(c)]) + offset[c]);
                box.max[c] = std::max(box.max[c], float(position.maxValues[size_t(c)]) + offset[c]);
            }
        }
        boxes.push_back(box);
    }
    return boxes;
}

float degreesBetween(glm::vec3 a, glm::vec3 b) {
    // The clamp keeps acos defined when rounding pushes the dot product slightly past ±1.
    return glm::degrees(std::acos(glm::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0f, 1.0f)));
}

class ShowStoryTest : public testing::Test {
protected:
    void SetUp() override {
        // ASSERT in SetUp stops the setup, and gtest then skips the test body. The model is
        // copied, and the file's byte vector is released at the end of the scope.
        const test::SceneFile file = test::loadCityScene();
        ASSERT_TRUE(file.loaded) << file.error;
        model = file.model;
        camera = test::findNode(model, "Camera");
        ASSERT_GE(camera, 0);
    }

    test::Pose cameraAt(float t) const { return test::samplePose(model, camera, t); }
    glm::vec3 positionOf(const std::string& name, float t) const {
        const int node = test::findNode(model, name);
        // EXPECT records a missing name but carries on; samplePose then gets −1, and at() throws.
        EXPECT_GE(node, 0) << name;
        return test::samplePose(model, node, t).position;
    }
    // Well inside the 70 degree vertical field of view.
    bool inView(glm::vec3 point, float t) const {
        const test::Pose view = cameraAt(t);
        return degreesBetween(view.forward(), point - view.position) < 30.0f;
    }

    tinygltf::Model model;
    int camera = -1;
};

TEST_F(ShowStoryTest, CameraStaysInTheOpenAboveTheGroundAndOutOfBuildings) {
    const std::vector<Box> buildings = meshBoxes(model, "Building");
    ASSERT_GE(buildings.size(), 20u);
    // 0.25 is exact in binary floating point, so t reaches 140 exactly, giving 561 samples.
    for (float t = 0.0f; t <= 140.0f; t += 0.25f) {
        const glm::vec3 p = cameraAt(t).position;
        ASSERT_GT(p.y, 1.0f) << "at " << t << " s";
        // A bound of 75 on x and z matches the 150-wide ground checked below.
        ASSERT_LT(std::max(std::abs(p.x), std::abs(p.z)), 75.0f) << "at " << t << " s";
        for (const Box& b : buildings) {
            // Each box is grown by 0.3 on every side, so the camera must also keep that distance
            // from the walls.
            const bool inside = glm::all(glm::greaterThan(p, b.min - 0.3f)) && glm::all(glm::lessThan(p, b.max + 0.3f));
            ASSERT_FALSE(inside) << "camera inside " << b.name << " at " << t << " s";
        }
    }
}

TEST_F(ShowStoryTest, WhatTheShowIsAboutIsInFrontOfTheCamera) {
    struct Case {
        float time;
        const char* what;
    };
    // The blob tweens, the UFO coming in and hovering, the spiral of lights around the origin.
    const Case cases[] = {{29.5f, "Blob"}, {30.5f, "Blob"}, {43.2f, "Blob"}, {46.0f, "Blob"}, {64.0f, "Blob"},
                          {96.0f, "UFO"},  {100.0f, "UFO"}, {105.0f, "UFO"}, {112.0f, nullptr}, {120.0f, nullptr},
                          {128.0f, nullptr}, {136.0f, nullptr}};
    for (const Case& c : cases) {
        // The nullptr cases aim at the point (0, 10, 0) above the origin.
        const glm::vec3 point = c.what ? positionOf(c.what, c.time) : glm::vec3(0.0f, 10.0f, 0.0f);
        EXPECT_TRUE(inView(point, c.time)) << (c.what ? c.what : "the origin") << " at " << c.time << " s";
    }
}

TEST_F(ShowStoryTest, CameraWatchesTheSunGoDown) {
    // Sunset: elevation 40 -> -24 degrees from 50.4 s to 59.6 s, at azimuth 10 degrees.
    for (float t : {53.0f, 56.0f}) {
        // Elevation falls linearly by 64 degrees over 9.2 s: at t = 53 it is 40 − 64·2.584/9.2 ≈
        // 22.0 degrees, and at t = 56 about 1.2 degrees.
        const float elevation = glm::radians(40.0f - 64.0f * (t - 50.416f) / 9.2f);
        const float azimuth = glm::radians(10.0f);
        // Azimuth is measured from +Z towards +X.
        const glm::vec3 sun(std::cos(elevation) * std::sin(azimuth), std::sin(elevation), std::cos(elevation) * std::cos(azimuth));
        EXPECT_LT(degreesBetween(cameraAt(t).forward(), sun), 35.0f) << "at " << t << " s";
    }
}

TEST_F(ShowStoryTest, VehiclesPassCloseByWhileTheyAreHeard) {
    struct Case {
        const char* vehicle;
        float from;
        float to;
        float closest;
    };
    const Case cases[] = {
        {"Blue Van", 0.04f, 21.8f, 20.0f},  {"Blue Car", 0.04f, 21.8f, 20.0f}, {"White Van", 0.04f, 21.8f, 20.0f},
        {"White Van", 42.5f, 48.4f, 15.0f}, {"Blue Car", 78.3f, 85.3f, 15.0f}, {"UFO", 100.0f, 128.0f, 50.0f},
    };
    for (const Case& c : cases) {
        float closest = INFINITY;
        // Adding 0.1 repeatedly accumulates float error, so the last sample can fall just short of
        // `to`.
        for (float t = c.from; t <= c.to; t += 0.1f) {
            closest = std::min(closest, glm::distance(positionOf(c.vehicle, t), cameraAt(t).position));
        }
        EXPECT_LT(closest, c.closest) << c.vehicle << " between " << c.from << " and " << c.to << " s";
    }
    for (float t = 100.0f; t <= 128.0f; t += 1.0f) {
        // The table above needs only the closest approach, whereas this loop needs the UFO within
        // 50 at every whole second.
        EXPECT_LT(glm::distance(positionOf("UFO", t), cameraAt(t).position), 50.0f) << "UFO at " << t << " s";
    }
}

TEST_F(ShowStoryTest, GroundCoversEveryShadowCascade) {
    const std::vector<Box> ground = meshBoxes(model, "Ground");
    ASSERT_EQ(ground.size(), 1u);
    EXPECT_GE(ground[0].max.x - ground[0].min.x, 150.0f);
    EXPECT_GE(ground[0].max.z - ground[0].min.z, 150.0f);
    // Both exact equalities require the ground to be flat at height 0.
    EXPECT_EQ(ground[0].min.y, 0.0f);
    EXPECT_EQ(ground[0].max.y, 0.0f);
}

} // namespace
