/*
 * Tests the CPU-side scene model built by SceneLoader's static helpers, without a GPU. Octahedral
 * direction encoding is checked by round trips through a copy of the shaders' decoder. glTF point
 * and spot lights are packed into UberLight records, with 1000 spare records appended. Scene
 * objects are split into static and animated ones with their tracks and a name map. Animated
 * lights are linked by node name, with point lights indexed before spot lights.
 */
#include "scene/Gltf.hpp"
#include "scene/Scene.hpp"
#include "scene/SceneLoader.hpp"
#include "support/GltfBuilder.hpp"
#include "support/LogCapture.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using scene::SceneLoader;
using scene::UberLight;

// The shaders' decoder (lights.glsl), for the round trip.
glm::vec3 decodeOctahedral(glm::vec2 octahedral) {
    // Maps the stored [0, 1] square back to [-1, 1].
    glm::vec2 e = octahedral * 2.0f - 1.0f;
    const float z = 1.0f - std::abs(e.x) - std::abs(e.y);
    // Negative z means the lower hemisphere, whose triangles were folded outwards: (0.75, 0) gives
    // e = (0.5, -1), z = -0.5, unfolded to (0, -0.5), then normalized to (0, -0.707, -0.707).
    if (z < 0.0f) {
        // Unlike the encoder, this decoder's sign gives 0 for 0.
        const auto sign = [](float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); };
        e = glm::vec2((1.0f - std::abs(e.y)) * sign(e.x), (1.0f - std::abs(e.x)) * sign(e.y));
    }
    // The point lies on the octahedron, not the unit sphere, hence the normalize.
    return glm::normalize(glm::vec3(e, z));
}

void expectNear(glm::vec3 actual, glm::vec3 expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

TEST(SceneModelTest, OctahedralRoundTrip) {
    struct Case {
        glm::vec3 direction;
        // The round trip and the [0, 1] range are still checked for these cases.
        glm::vec2 encoded; // negative: not checked
    };
    const Case cases[] = {
        {{0, 0, 1}, {0.5f, 0.5f}},
        {{0, -1, 0}, {0.5f, 0.0f}},
        {{1, 0, 0}, {1.0f, 0.5f}},
        // The lower half with x or y exactly 0: sign(0) counts as +1.
        {{0, 0, -1}, {1.0f, 1.0f}},
        {{0, 1, -1}, {0.75f, 1.0f}},
        {{0, -1, -1}, {0.75f, 0.0f}},
        {{1, 0, -1}, {1.0f, 0.75f}},
        {{-1, 0, -1}, {0.0f, 0.75f}},
        {{1, 2, 3}, {-1, -1}},
        {{-3, 1, -2}, {-1, -1}},
        {{0.2f, -0.7f, -0.1f}, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << ", " << c.direction.y << ", " << c.direction.z);
        const glm::vec2 encoded = scene::encodeOctahedral(c.direction);
        if (c.encoded.x >= 0.0f) {
            EXPECT_NEAR(encoded.x, c.encoded.x, 1e-6f);
            EXPECT_NEAR(encoded.y, c.encoded.y, 1e-6f);
        }
        // Every encoding must stay inside the unit square the shaders read.
        EXPECT_TRUE(encoded.x >= 0.0f && encoded.x <= 1.0f && encoded.y >= 0.0f && encoded.y <= 1.0f);
        expectNear(decodeOctahedral(encoded), glm::normalize(c.direction));
    }
}

// Position, colour and intensity are fixed, so only the orientation and cone angles differ between
// the spot lights built from it.
gltf::SpotLight spotLight(float pitchDegrees, float yawDegrees, float innerDegrees = 10.0f,
                          float outerDegrees = 30.0f) {
    gltf::SpotLight light;
    light.name = "spot";
    light.position = glm::vec3(4, 5, 6);
    light.pitchDegrees = pitchDegrees;
    light.yawDegrees = yawDegrees;
    light.color = glm::vec3(0.5f, 1.0f, 0.25f);
    light.intensity = 2.0f;
    light.innerConeDegrees = innerDegrees;
    light.outerConeDegrees = outerDegrees;
    return light;
}

TEST(SceneModelTest, LightRecords) {
    gltf::Scene source;
    source.pointLights.push_back({"bright", glm::vec3(1, 2, 3), glm::vec3(1, 0.5f, 0), 1.0f});
    source.pointLights.push_back({"dim", glm::vec3(0), glm::vec3(1), 0.05f / 128.0f});
    source.spotLights.push_back(spotLight(-90, 0));
    source.spotLights.push_back(spotLight(0, 0, 20, 20));
    source.spotLights.push_back(spotLight(0, 180)); // level, towards -z

    const std::vector<UberLight> lights = SceneLoader::createUberLights(source);
    ASSERT_EQ(lights.size(), 1005u);
    // No spare capacity: the vector is sized exactly to the 5 lights plus 1000 spares.
    EXPECT_EQ(lights.capacity(), 1005u);

    // The point light byte by byte.
    UberLight bright;
    bright.position = glm::vec3(1, 2, 3);
    // Radius is sqrt(128 × largest colour channel × intensity − k): 128 × 1 − 0.05 here.
    bright.radius = std::sqrt(128.0f - 0.05f);
    bright.color = glm::vec3(1, 0.5f, 0);
    // A point light has scale 0 and offset 1, so its cone term is 1 in every direction.
    bright.coneScale = 0.0f;
    bright.octDirection = glm::vec2(0.0f);
    bright.k = 0.05f;
    bright.coneOffset = 1.0f;
    EXPECT_EQ(std::memcmp(&lights[0], &bright, sizeof(UberLight)), 0);
    // 128 × 0.05 / 128 = 0.05 equals k, so the radius is clamped to 0 rather than taking a square
    // root of zero or less.
    EXPECT_EQ(lights[1].radius, 0.0f) << "128 x max colour <= k";

    // Degrees to radians.
    const float cos10 = std::cos(10.0f * 0.017453292f);
    const float cos30 = std::cos(30.0f * 0.017453292f);
    struct SpotCase {
        std::size_t index;
        glm::vec2 octDirection;
        float coneScale;
        float coneOffset;
        glm::vec3 direction;
    };
    // Cone scale and offset make scale × cos + offset equal 0 at the outer angle and 1 at the
    // inner angle; equal 20° cones give scale 1000 instead of dividing by zero. Pitch −90 points
    // down (0, −1, 0), pitch 0 points along +z, and yaw 180 along −z.
    const SpotCase spots[] = {
        {2, {0.5f, 0.0f}, 1.0f / (cos10 - cos30), -cos30 / (cos10 - cos30), {0, -1, 0}},
        {3, {0.5f, 0.5f}, 1000.0f, -std::cos(20.0f * 0.017453292f) * 1000.0f, {0, 0, 1}},
        // x is a rounding error of either sign, y exactly 0: only the decoded direction is certain.
        {4, {-1.0f, -1.0f}, 1.0f / (cos10 - cos30), -cos30 / (cos10 - cos30), {0, 0, -1}},
    };
    for (const auto& spot : spots) {
        SCOPED_TRACE(spot.index);
        const UberLight& light = lights[spot.index];
        expectNear(light.position, glm::vec3(4, 5, 6));
        // Colour is multiplied by intensity: (0.5, 1, 0.25) × 2.
        expectNear(light.color, glm::vec3(1.0f, 2.0f, 0.5f));
        EXPECT_FLOAT_EQ(light.radius, std::sqrt(128.0f * 2.0f - 0.05f));
        EXPECT_FLOAT_EQ(light.k, 0.05f);
        EXPECT_NEAR(light.coneScale, spot.coneScale, spot.coneScale * 1e-4f);
        EXPECT_NEAR(light.coneOffset, spot.coneOffset, std::abs(spot.coneOffset) * 1e-4f);
        if (spot.octDirection.x >= 0.0f) {
            EXPECT_NEAR(light.octDirection.x, spot.octDirection.x, 1e-5f);
            EXPECT_NEAR(light.octDirection.y, spot.octDirection.y, 1e-5f);
        }
        expectNear(decodeOctahedral(light.octDirection), spot.direction, 1e-4f);
    }

    // The spare records: all zero but coneOffset 1.
    std::vector<unsigned char> spare(sizeof(UberLight), 0);
    const float one = 1.0f;
    // coneOffset occupies bytes 44 to 47 of each record.
    std::memcpy(spare.data() + 44, &one, sizeof(one));
    for (std::size_t i = 5; i < lights.size(); ++i) {
        ASSERT_EQ(std::memcmp(&lights[i], spare.data(), sizeof(UberLight)), 0) << "record " << i;
    }
}

// Roots: Parent (with the static mesh child), Mover (mesh, animated), Camera (animated), Lamp (point
// light, animated), Spot (spot light), Twin and Twin (animated), Spinner (mesh, animated).
struct Fixture {
    // Starts from the builder's one-triangle model; build() adds the other nodes, the lights and
    // the animations to it.
    test::GltfBuilder builder = test::oneTriangle(); // node 0 "node", mesh 0

    // Two keys, from the origin at time 0 to the given translation at time 1, so the last
    // translation identifies the node.
    int animate(int node, glm::vec3 translation) {
        const int animation = builder.addAnimation();
        builder.addChannel(animation, node, "translation", {0.0f, 1.0f},
                           builder.addFloats({0, 0, 0, translation.x, translation.y, translation.z},
                                             TINYGLTF_TYPE_VEC3));
        return animation;
    }

    gltf::Scene build() {
        auto& nodes = builder.model.nodes;
        nodes[0].name = "Static";
        // Static sits under Parent, so its world translation is (1, 0, 0) + (0, 2, 0) = (1, 2, 0).
        nodes[0].translation = {0, 2, 0};
        const int parent = builder.addNode("Parent", -1, {0});
        nodes[std::size_t(parent)].translation = {1, 0, 0};
        const int mover = builder.addNode("Mover", 0);
        const int camera = builder.addNode("Camera");
        const int lamp = builder.addNode("Lamp");
        builder.attachLight(lamp, builder.addLight("point", glm::vec3(1), 683.0));
        const int spot = builder.addNode("Spot");
        const int spotLight = builder.addLight("spot");
        builder.model.lights[std::size_t(spotLight)].spot.outerConeAngle = 0.5;
        builder.attachLight(spot, spotLight);
        const int twin1 = builder.addNode("Twin");
        const int twin2 = builder.addNode("Twin");
        const int spinner = builder.addNode("Spinner", 0);
        animate(mover, {1, 0, 0});
        animate(camera, {2, 0, 0});
        animate(lamp, {3, 0, 0});
        animate(twin1, {4, 0, 0});
        animate(twin2, {5, 0, 0});
        const int spin = animate(spinner, {6, 0, 0});
        // Adds a rotation track to Spinner's animation; the quaternion is given as x, y, z, w.
        builder.addChannel(spin, spinner, "rotation", {0.0f}, builder.addFloats({0.6f, 0, 0, 0.8f}, TINYGLTF_TYPE_VEC4));
        builder.setRoots({parent, mover, camera, lamp, spot, twin1, twin2, spinner});
        return builder.load();
    }
};

TEST(SceneModelTest, ObjectsTracksAndNames) {
    const gltf::Scene source = Fixture().build();
    test::LogCapture capture;
    const scene::SceneData data = SceneLoader::createSceneData(source);
    // Two animated nodes share the name Twin, so a warning is logged.
    EXPECT_NE(capture.text().find("WRN"), std::string::npos) << "a second animated node named Twin";
    EXPECT_NE(capture.text().find("Twin"), std::string::npos);

    std::vector<std::string> names;
    for (const auto& object : data.objects) {
        names.push_back(object.name);
    }
    // Animated mesh nodes go last, in track order; all other nodes, animated or not, keep their
    // visiting order.
    EXPECT_EQ(names, (std::vector<std::string>{"Parent", "Static", "Camera", "Lamp", "Spot", "Twin", "Twin", "Mover",
                                                "Spinner"}));
    const glm::mat4 staticWorld = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 0));
    for (int column = 0; column < 4; ++column) {
        expectNear(glm::vec3(data.objects[1].worldTransform[column]), glm::vec3(staticWorld[column]));
    }
    expectNear(data.objects[1].bounds.min, glm::vec3(0, 0, 0));
    expectNear(data.objects[1].bounds.max, glm::vec3(1, 1, 0));
    // An object without a mesh gets an empty box, with an infinite min.
    EXPECT_TRUE(std::isinf(data.objects[2].bounds.min.x)) << "no mesh: the empty box";

    // Animated instances: the last objects, in the order of their tracks.
    ASSERT_EQ(data.instanceAnimations.size(), 2u);
    EXPECT_EQ(data.instanceAnimations[0].translations.back(), glm::vec3(1, 0, 0));
    EXPECT_EQ(data.instanceAnimations[1].translations.back(), glm::vec3(6, 0, 0));
    ASSERT_EQ(data.instanceAnimations[1].rotations.size(), 1u);
    const glm::quat rotation = data.instanceAnimations[1].rotations[0];
    EXPECT_FLOAT_EQ(rotation.x, 0.6f);
    EXPECT_FLOAT_EQ(rotation.w, 0.8f);

    // Camera, Lamp and both Twins are animated without a mesh, but the name map holds 3 entries
    // because the second Twin replaces the first.
    ASSERT_EQ(data.nodeAnimations.size(), 4u);
    EXPECT_EQ(data.nodeAnimations[0].translations.back(), glm::vec3(2, 0, 0));
    ASSERT_EQ(data.animatedNodes.size(), 3u);
    const auto expectNode = [&](const std::string& name, uint64_t object, uint64_t animation) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(data.animatedNodes.contains(name));
        EXPECT_EQ(data.animatedNodes.at(name).objectIndex, object);
        EXPECT_EQ(data.animatedNodes.at(name).animationIndex, animation);
    };
    expectNode("Camera", 2, 0);
    expectNode("Lamp", 3, 1);
    expectNode("Twin", 6, 3); // the later one
    EXPECT_EQ(data.nodeAnimations[3].translations.back(), glm::vec3(5, 0, 0));

    // One point light, one spot light and the 1000 spares.
    ASSERT_EQ(data.lights.size(), 1002u);
    ASSERT_EQ(data.animatedLights.size(), 1u) << "the spot's node is not animated";
    EXPECT_EQ(data.animatedLights[0].name, "Lamp");
    EXPECT_EQ(data.animatedLights[0].lightIndex, 0u);
}

TEST(SceneModelTest, AnimatedSpotLightsFollowThePointLights) {
    gltf::Scene source;
    source.pointLights.push_back({"p0", glm::vec3(0), glm::vec3(1), 1.0f});
    source.pointLights.push_back({"p1", glm::vec3(0), glm::vec3(1), 1.0f});
    source.spotLights.push_back(spotLight(0, 0));
    source.spotLights.back().name = "s0";
    source.spotLights.push_back(spotLight(0, 0));
    source.spotLights.back().name = "s1";
    scene::SceneData data;
    data.animatedNodes["p1"] = {};
    data.animatedNodes["s1"] = {};
    // Only lights whose names are in animatedNodes are linked; spot indices start after the point
    // lights, so s1 becomes 2 + 1 = 3.
    SceneLoader::linkAnimatedLights(source, data);
    ASSERT_EQ(data.animatedLights.size(), 2u);
    EXPECT_EQ(data.animatedLights[0].name, "p1");
    EXPECT_EQ(data.animatedLights[0].lightIndex, 1u);
    EXPECT_EQ(data.animatedLights[1].name, "s1");
    EXPECT_EQ(data.animatedLights[1].lightIndex, 3u);
}

} // namespace
