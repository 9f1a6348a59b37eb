/*
 * Checks how gltf::Loader walks glTF nodes into the scene's objects, draw instances and light
 * records. Each test builds a model with test::GltfBuilder, often starting from test::oneTriangle,
 * whose node 0 holds the single mesh, then sets the roots of scene 0 and loads it. Objects come
 * out in depth-first order from those roots, and instances, lights and camera flags refer back to
 * objects by that order. The last test also passes the light records to
 * SceneLoader::createUberLights to check the values it produces.
 */
#include "scene/Gltf.hpp"
#include "scene/SceneLoader.hpp"
#include "support/GltfBuilder.hpp"
#include "support/LogCapture.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;

// Object names in the order the loader stored them, which is the walk order.
std::vector<std::string> objectNames(const gltf::Scene& scene) {
    std::vector<std::string> names;
    for (const auto& object : scene.objects) {
        names.push_back(object.name);
    }
    return names;
}

// Point, spot and directional lights recorded.
std::array<std::size_t, 3> lightCounts(const gltf::Scene& scene) {
    return {scene.pointLights.size(), scene.spotLights.size(), scene.directionalLights.size()};
}

// glm matrices index column first; the tolerance absorbs rounding in composed rotations.
void expectMatrixNear(const glm::mat4& actual, const glm::mat4& expected) {
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_NEAR(actual[column][row], expected[column][row], 1e-5f) << column << "," << row;
        }
    }
}

// glTF stores node.matrix column-major, the same order glm indexes, so the 16 values go in column
// by column.
void setMatrix(tinygltf::Node& node, const glm::mat4& matrix) {
    node.matrix.clear();
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            node.matrix.push_back(matrix[column][row]);
        }
    }
}

TEST(GltfNodeTest, WalksSceneZeroDepthFirst) {
    auto builder = test::oneTriangle(); // node 0, a root of scene 0
    // Builds A with children B and D, and B with child C, so a depth-first walk gives A, B, C, D.
    const int c = builder.addNode("C");
    const int b = builder.addNode("B", -1, {c});
    const int d = builder.addNode("D");
    const int a = builder.addNode("A", -1, {b, d});
    // This node is reachable only from scene 1, and the next from no scene; neither may appear.
    const int elsewhere = builder.addNode("only in scene 1");
    builder.addNode("in no scene");
    builder.model.scenes.emplace_back();
    builder.model.scenes[1].nodes = {elsewhere};
    builder.model.defaultScene = 1; // never read: scene 0 is the one walked
    // Roots of scene 0: A's subtree first, then node 0.
    builder.setRoots({a, 0});

    const gltf::Scene scene = builder.load();
    EXPECT_EQ(objectNames(scene), (std::vector<std::string>{"A", "B", "C", "D", "node"}));
    ASSERT_EQ(scene.instances.size(), 1u);
    // Node 0 is fifth in walk order and the only node with a mesh, so its one primitive gives the
    // one instance.
    EXPECT_EQ(scene.instances[0].objectIndex, 4u);
}

TEST(GltfNodeTest, ComposesWorldTransforms) {
    auto builder = test::oneTriangle();
    // Parent matrix: a translation applied after a turn about Z.
    const glm::mat4 parentMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                                   glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1));
    const glm::vec3 translation(4, 5, 6);
    const glm::quat rotation = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
    const glm::vec3 scale(2, 3, 4);
    // The same local transform is given two ways, as translation, rotation and scale on one node
    // and as a matrix on another; both must compose to translate * rotate * scale.
    const glm::mat4 local = glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation) *
                            glm::scale(glm::mat4(1.0f), scale);

    const int trs = builder.addNode("trs");
    auto& trsNode = builder.model.nodes[std::size_t(trs)];
    trsNode.translation = {translation.x, translation.y, translation.z};
    trsNode.rotation = {rotation.x, rotation.y, rotation.z, rotation.w}; // glTF order x, y, z, w
    trsNode.scale = {scale.x, scale.y, scale.z};
    const int matrix = builder.addNode("matrix");
    setMatrix(builder.model.nodes[std::size_t(matrix)], local);
    const int parent = builder.addNode("parent", -1, {trs, matrix});
    setMatrix(builder.model.nodes[std::size_t(parent)], parentMatrix);
    builder.setRoots({parent, 0});

    const gltf::Scene scene = builder.load();
    ASSERT_EQ(objectNames(scene), (std::vector<std::string>{"parent", "trs", "matrix", "node"}));
    expectMatrixNear(scene.objects[0].worldTransform, parentMatrix);
    // A child's world transform is parent * local, so the parent applies after the child's own
    // transform.
    expectMatrixNear(scene.objects[1].worldTransform, parentMatrix * local);
    expectMatrixNear(scene.objects[2].worldTransform, parentMatrix * local);
    // Node 0 has no transform and no parent: identity.
    expectMatrixNear(scene.objects[3].worldTransform, glm::mat4(1.0f));
}

TEST(GltfNodeTest, OneInstancePerPrimitive) {
    test::GltfBuilder builder;
    const int material = builder.addMaterial();
    const std::vector<glm::vec3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // One mesh of three identical triangles, each with 3 vertices and 3 indices.
    const int mesh = builder.addMesh("three", {builder.trianglePrimitive(triangle, {0, 1, 2}, material),
                                               builder.trianglePrimitive(triangle, {0, 1, 2}, material),
                                               builder.trianglePrimitive(triangle, {0, 1, 2}, material)});
    const int node = builder.addNode("mesh and light", mesh);
    builder.attachLight(node, builder.addLight("point"));
    // The empty node comes first, so the mesh node is object 1.
    builder.setRoots({builder.addNode("empty"), node});

    const gltf::Scene scene = builder.load();
    ASSERT_EQ(scene.objects.size(), 2u);
    EXPECT_EQ(scene.objects[1].mesh, 0);
    EXPECT_EQ(scene.objects[0].mesh, -1);
    // One instance per primitive, all pointing at the same object; primitive i starts at index and
    // vertex 3 * i and uses box i.
    ASSERT_EQ(scene.instances.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scene.instances[i].objectIndex, 1u);
        EXPECT_EQ(scene.instances[i].boxIndex, i);
        EXPECT_EQ(scene.instances[i].firstIndex, 3 * i);
        EXPECT_EQ(scene.instances[i].vertexOffset, 3 * i);
    }
    // A node with a mesh records no light.
    EXPECT_TRUE(scene.pointLights.empty());
    EXPECT_EQ(scene.objects[1].pointLight, -1);
}

TEST(GltfNodeTest, SortsInstancesByMaterialWithoutMaterialLast) {
    test::GltfBuilder builder;
    for (int i = 0; i < 3; ++i) {
        builder.addMaterial();
    }
    std::vector<int> roots;
    const std::vector<glm::vec3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Meshes with materials 2, none, 0 and 2 on nodes n0 to n3, each its own root.
    for (const int material : {2, -1, 0, 2}) {
        const int mesh = builder.addMesh("m", {builder.trianglePrimitive(triangle, {0, 1, 2}, material)});
        roots.push_back(builder.addNode("n" + std::to_string(roots.size()), mesh));
    }
    builder.setRoots(roots);

    // Swallows the warning for the primitive without a material.
    test::LogCapture capture;
    const gltf::Scene scene = builder.load();
    ASSERT_EQ(scene.instances.size(), 4u);
    std::vector<uint32_t> materials;
    for (const auto& instance : scene.instances) {
        materials.push_back(instance.materialIndex);
    }
    // Sorted by material index ascending with kNoIndex last: 0 from n2, then the two 2s, then n1.
    EXPECT_EQ(materials, (std::vector<uint32_t>{0, 2, 2, gltf::kNoIndex}));
    EXPECT_EQ(scene.instances[0].objectIndex, 2u);
    EXPECT_EQ(scene.instances[3].objectIndex, 1u);
    // Box 1 is the primitive of the second mesh, n1's, so boxes keep their load order after the
    // sort.
    EXPECT_EQ(scene.instances[3].boxIndex, 1u);
}

TEST(GltfNodeTest, RecordsLights) {
    auto builder = test::oneTriangle();
    std::vector<int> roots = {0};
    // Adds a root node with the given name carrying the given light, and returns its index.
    const auto lightNode = [&](const std::string& name, int light) {
        const int node = builder.addNode(name);
        builder.attachLight(node, light);
        roots.push_back(node);
        return node;
    };
    // Columns: x stays, y becomes -z, z becomes y: the node's -Z axis points straight down.
    const glm::mat4 down(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, -1, 0), glm::vec4(0, 1, 0, 0), glm::vec4(5, 6, 7, 1));

    // Intensity 683 * 3 in glTF units is recorded as 3: the loader divides by 683.
    const int spot = builder.addLight("spot", glm::vec3(1, 0.5f, 0), 683.0 * 3);
    builder.model.lights[std::size_t(spot)].spot.innerConeAngle = 0.2;
    builder.model.lights[std::size_t(spot)].spot.outerConeAngle = 0.4;
    // Spot records take the node's name, so this light name must not show up.
    builder.model.lights[std::size_t(spot)].name = "not used";
    setMatrix(builder.model.nodes[std::size_t(lightNode("spot down", spot))], down);

    // A directional light on the same downward matrix.
    const int sun = builder.addLight("directional", glm::vec3(1), 683.0);
    setMatrix(builder.model.nodes[std::size_t(lightNode("sun", sun))], down);

    // Turned 90 degrees about +Y, the -Z axis points along -X; a scale must not change that.
    const glm::quat turn = glm::angleAxis(kPi / 2, glm::vec3(0, 1, 0));
    // Two nodes at (1, 2, 3) turned a quarter about +Y, one of scale 1 and one of scale 3, both
    // carrying the spot light.
    for (const float scale : {1.0f, 3.0f}) {
        auto& node = builder.model.nodes[std::size_t(lightNode("turned " + std::to_string(int(scale)), spot))];
        node.rotation = {turn.x, turn.y, turn.z, turn.w};
        node.scale = {scale, scale, scale};
        node.translation = {1, 2, 3};
    }

    const int point = builder.addLight("point", glm::vec3(0.2f, 0.4f, 0.6f), 683.0 * 2);
    builder.model.lights[std::size_t(point)].color.clear(); // glTF default: white
    // The point light sits on a child at (0, 1, 0) under a parent at (10, 0, 0), so its world
    // position is (10, 1, 0).
    const int parent = builder.addNode("parent", -1, {});
    builder.model.nodes[std::size_t(parent)].translation = {10, 0, 0};
    const int child = builder.addNode("lamp");
    builder.model.nodes[std::size_t(child)].translation = {0, 1, 0};
    builder.attachLight(child, point);
    builder.model.nodes[std::size_t(parent)].children = {child};
    roots.push_back(parent);
    builder.setRoots(roots);

    const gltf::Scene scene = builder.load();
    // 1 point (the lamp), 3 spots (spot down, turned 1, turned 3), 1 directional (sun).
    ASSERT_EQ(lightCounts(scene), (std::array<std::size_t, 3>{1, 3, 1}));

    const gltf::SpotLight& down0 = scene.spotLights[0];
    EXPECT_EQ(down0.name, "spot down");
    EXPECT_EQ(down0.position, glm::vec3(5, 6, 7));
    // A -Z axis pointing straight down gives pitch -90 degrees, and yaw 0.
    EXPECT_FLOAT_EQ(down0.pitchDegrees, -90.0f);
    EXPECT_EQ(down0.yawDegrees, 0.0f);
    EXPECT_EQ(down0.color, glm::vec3(1, 0.5f, 0));
    EXPECT_FLOAT_EQ(down0.intensity, 3.0f);
    // Cone angles go from radians to degrees: 0.2 rad is about 11.46 degrees.
    EXPECT_FLOAT_EQ(down0.innerConeDegrees, 0.2f * 57.29578f);
    EXPECT_FLOAT_EQ(down0.outerConeDegrees, 0.4f * 57.29578f);

    // Directional records keep pitch and yaw in radians, while spots use degrees.
    EXPECT_FLOAT_EQ(scene.directionalLights[0].pitch, -kPi / 2);
    EXPECT_EQ(scene.directionalLights[0].yaw, 0.0f);
    EXPECT_FLOAT_EQ(scene.directionalLights[0].intensity, 1.0f);

    for (const std::size_t i : {1, 2}) {
        const gltf::SpotLight& turned = scene.spotLights[i];
        // -Z turned onto -X: level, yaw -90 degrees, and unchanged by the scale of 3.
        EXPECT_NEAR(turned.pitchDegrees, 0.0f, 1e-4f) << i;
        EXPECT_NEAR(turned.yawDegrees, -90.0f, 1e-4f) << i;
        EXPECT_EQ(turned.position, glm::vec3(1, 2, 3)) << i;
    }

    const gltf::PointLight& lamp = scene.pointLights[0];
    EXPECT_EQ(lamp.name, "lamp");
    EXPECT_EQ(lamp.position, glm::vec3(10, 1, 0));
    EXPECT_EQ(lamp.color, glm::vec3(1));
    EXPECT_FLOAT_EQ(lamp.intensity, 2.0f);

    // Objects point at their records.
    for (const auto& object : scene.objects) {
        if (object.name == "sun") {
            EXPECT_EQ(object.directionalLight, 0);
        } else if (object.name == "lamp") {
            EXPECT_EQ(object.pointLight, 0);
        } else if (object.name == "turned 3") {
            // Spots are numbered in walk order: spot down 0, turned 1 is 1, turned 3 is 2.
            EXPECT_EQ(object.spotLight, 2);
        }
    }
}

TEST(GltfNodeTest, MarksAnimatedCameras) {
    auto builder = test::oneTriangle();
    tinygltf::Camera camera;
    camera.type = "perspective";
    camera.perspective.yfov = 1.0;
    camera.perspective.znear = 0.1;
    builder.model.cameras.push_back(camera);
    // A node with a camera and a translation channel but no mesh.
    const int animated = builder.addNode("animated camera");
    const int still = builder.addNode("still camera");
    // A node with mesh 0 as well as the camera.
    const int meshCamera = builder.addNode("mesh with camera", 0);
    for (const int node : {animated, still, meshCamera}) {
        builder.model.nodes[std::size_t(node)].camera = 0;
    }
    // Animations 0 and 1 each hold one translation channel with keys at 0 and 1 s, driving the
    // animated camera and the mesh node.
    for (const int node : {animated, meshCamera}) {
        builder.addChannel(builder.addAnimation(), node, "translation", {0, 1},
                           builder.addFloats({0, 0, 0, 1, 1, 1}, TINYGLTF_TYPE_VEC3));
    }
    builder.setRoots({0, animated, still, meshCamera});

    const gltf::Scene scene = builder.load();
    ASSERT_EQ(objectNames(scene),
              (std::vector<std::string>{"node", "animated camera", "still camera", "mesh with camera"}));
    // The camera node driven by animation 0 is marked; the still one has no animation (-1) and is
    // not.
    EXPECT_TRUE(scene.objects[1].animatedCamera);
    EXPECT_EQ(scene.objects[1].animation, 0);
    EXPECT_FALSE(scene.objects[2].animatedCamera);
    EXPECT_EQ(scene.objects[2].animation, -1);
    // The mesh node keeps its animation index 1 but is not marked as an animated camera.
    EXPECT_FALSE(scene.objects[3].animatedCamera);
    EXPECT_EQ(scene.objects[3].animation, 1);
}

TEST(GltfNodeTest, WalksDeepHierarchiesWithoutRecursion) {
    constexpr int depth = 100000;
    test::GltfBuilder builder;
    builder.model.nodes.resize(depth);
    // A chain of 100000 nodes, each the only child of the previous one.
    for (int i = 0; i + 1 < depth; ++i) {
        builder.model.nodes[std::size_t(i)].children = {i + 1};
    }
    builder.model.nodes.back().translation = {0, 0, 1};
    builder.setRoots({0});
    gltf::Scene scene;
    // loadNodes is called directly, with no mesh data loaded first.
    gltf::Loader().loadNodes(builder.model, {}, {}, {}, scene);
    ASSERT_EQ(scene.objects.size(), std::size_t(depth));
    // Only the leaf has a translation and every ancestor is identity, so the leaf's world
    // translation is (0, 0, 1).
    EXPECT_EQ(glm::vec3(scene.objects.back().worldTransform[3]), glm::vec3(0, 0, 1));
}

// A node scaled to nothing along Z has no -Z axis to shine along: its light keeps a light's own
// direction, -Z (pitch 0, yaw 180 degrees), and no record gets a NaN.
TEST(GltfNodeTest, LightsOnNodesScaledToNothingShineAlongMinusZ) {
    auto builder = test::oneTriangle();
    std::vector<int> roots = {0};
    const int spot = builder.addLight("spot");
    const int point = builder.addLight("point");
    const int sun = builder.addLight("directional");
    // A quarter turn about X, which would move -Z elsewhere at full scale; the collapsed Z axis
    // must win over it.
    const glm::quat turn = glm::angleAxis(kPi / 2, glm::vec3(1, 0, 0));
    // Two scales, all zero and zero in Z only, each put on a spot, a point and a directional
    // light: six nodes.
    for (const std::vector<double>& scale : {std::vector<double>{0, 0, 0}, std::vector<double>{1, 1, 0}}) {
        for (const int light : {spot, point, sun}) {
            const int node = builder.addNode("light");
            auto& lightNode = builder.model.nodes[std::size_t(node)];
            lightNode.scale = scale;
            lightNode.rotation = {turn.x, turn.y, turn.z, turn.w};
            lightNode.translation = {1, 2, 3};
            builder.attachLight(node, light);
            roots.push_back(node);
        }
    }
    // A parent of scale 0 leaves the child nothing either.
    const int child = builder.addNode("light");
    builder.attachLight(child, spot);
    const int parent = builder.addNode("parent", -1, {child});
    builder.model.nodes[std::size_t(parent)].scale = {0, 0, 0};
    roots.push_back(parent);
    builder.setRoots(roots);

    const gltf::Scene scene = builder.load();
    // Spots: two from the loop plus the child; points and suns: two each.
    ASSERT_EQ(lightCounts(scene), (std::array<std::size_t, 3>{2, 3, 2}));
    for (std::size_t i = 0; i < 2; ++i) {
        // Translation survives the zero scale, since it sits in the matrix's last column.
        EXPECT_EQ(scene.spotLights[i].position, glm::vec3(1, 2, 3)) << i;
        EXPECT_EQ(scene.pointLights[i].position, glm::vec3(1, 2, 3)) << i;
        EXPECT_EQ(scene.directionalLights[i].pitch, 0.0f) << i;
        EXPECT_FLOAT_EQ(scene.directionalLights[i].yaw, kPi) << i;
    }
    for (const gltf::SpotLight& light : scene.spotLights) {
        EXPECT_EQ(light.pitchDegrees, 0.0f);
        EXPECT_NEAR(light.yawDegrees, 180.0f, 1e-4f);
    }

    // One record per point and spot light, 2 + 3 = 5, followed by kSpareLights more.
    const std::vector<scene::UberLight> records = scene::SceneLoader::createUberLights(scene);
    ASSERT_EQ(records.size(), 5u + scene::kSpareLights);
    for (std::size_t i = 0; i < 5; ++i) {
        const scene::UberLight& record = records[i];
        // Every float of each record must be finite: a zero scale must not push a NaN or infinity
        // through the direction or cone values.
        const float fields[] = {record.position.x,     record.position.y,     record.position.z, record.radius,
                                record.color.r,        record.color.g,        record.color.b,    record.coneScale,
                                record.octDirection.x, record.octDirection.y, record.k,          record.coneOffset};
        for (const float field : fields) {
            EXPECT_TRUE(std::isfinite(field)) << "record " << i;
        }
    }
    // -Z lies on the corners of the octahedral square.
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_NEAR(std::abs(records[i].octDirection.x - 0.5f), 0.5f, 1e-5f) << i;
        EXPECT_NEAR(std::abs(records[i].octDirection.y - 0.5f), 0.5f, 1e-5f) << i;
    }
}

} // namespace
