// The generated city scene read back with tinygltf: what the program's loader relies on.
#include "tools/SceneFile.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace {

using test::loadCityScene;
using test::readFloats;
using test::readIndices;

// memcpy reads the four bytes without requiring them to be aligned.
uint32_t readU32(const std::vector<unsigned char>& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// A root is a node listed directly in scene 0's node list; at() throws when the model has no
// scene.
bool isRoot(const tinygltf::Model& model, int node) {
    const auto& roots = model.scenes.at(0).nodes;
    return std::find(roots.begin(), roots.end(), node) != roots.end();
}

bool hasLight(const tinygltf::Node& node) { return node.extensions.count("KHR_lights_punctual") != 0; }

// Reads the light index from the node's KHR_lights_punctual extension object; at() throws for an
// index beyond model.lights.
const tinygltf::Light& lightOf(const tinygltf::Model& model, const tinygltf::Node& node) {
    return model.lights.at(size_t(node.extensions.at("KHR_lights_punctual").Get("light").GetNumberAsInt()));
}

// Walks the GLB layout by hand: a 12-byte header (magic, version 2, total length), the JSON
// chunk's length and type at 12 and its data from 20, then the BIN chunk header straight after the
// JSON data.
TEST(CitySceneTest, IsOneBinaryGltfWithEveryByteInItsOneBuffer) {
    const test::SceneFile file = loadCityScene();
    ASSERT_TRUE(file.loaded) << file.error;
    EXPECT_EQ(file.warning, "");
    const auto& bytes = file.bytes;
    // 28 bytes cover the file header plus both chunk headers when both chunks are empty.
    ASSERT_GE(bytes.size(), 28u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "glTF");
    EXPECT_EQ(readU32(bytes, 4), 2u);
    EXPECT_EQ(readU32(bytes, 8), bytes.size());
    const uint32_t jsonLength = readU32(bytes, 12);
    EXPECT_EQ(readU32(bytes, 16), 0x4E4F534Au);
    EXPECT_EQ(jsonLength % 4, 0u);
    const std::string json(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
    EXPECT_EQ(json.find_first_not_of(' ', json.rfind('}') + 1), std::string::npos) << "JSON chunk padding must be spaces";
    const size_t binHeader = 20 + jsonLength;
    // The file must end exactly where the BIN chunk's declared length says: a jsonLength of 1000
    // puts the BIN header at 1020, and a 4096-byte chunk makes the file 1020 + 8 + 4096 = 5124
    // bytes.
    ASSERT_EQ(bytes.size(), binHeader + 8 + readU32(bytes, binHeader)) << "exactly one JSON and one BIN chunk";
    EXPECT_EQ(readU32(bytes, binHeader + 4), 0x004E4942u);
    EXPECT_EQ(readU32(bytes, binHeader) % 4, 0u);

    const tinygltf::Model& model = file.model;
    EXPECT_EQ(model.asset.version, "2.0");
    ASSERT_EQ(model.buffers.size(), 1u);
    EXPECT_EQ(model.buffers[0].uri, "");
    // The buffer may be shorter than the chunk, because the chunk length is padded to a multiple
    // of four.
    EXPECT_LE(model.buffers[0].data.size(), readU32(bytes, binHeader));
    EXPECT_NE(std::find(model.extensionsUsed.begin(), model.extensionsUsed.end(), "KHR_lights_punctual"),
              model.extensionsUsed.end());
    for (const std::string& required : model.extensionsRequired) {
        EXPECT_EQ(required, "KHR_lights_punctual");
    }
    // Every view must use the one buffer, start and stride on four-byte boundaries and end inside
    // it; a stride of 0, meaning tightly packed, passes.
    for (const tinygltf::BufferView& view : model.bufferViews) {
        EXPECT_EQ(view.buffer, 0);
        EXPECT_EQ(view.byteOffset % 4, 0u);
        EXPECT_EQ(view.byteStride % 4, 0u);
        EXPECT_LE(view.byteOffset + view.byteLength, model.buffers[0].data.size());
    }
}

// Depth-first walk from scene 0's roots with an explicit stack; counting visits catches a node
// reached twice, and the final loop catches nodes never reached.
TEST(CitySceneTest, SceneZeroReachesEveryNodeExactlyOnce) {
    const tinygltf::Model model = loadCityScene().model;
    ASSERT_FALSE(model.scenes.empty());
    std::vector<int> seen(model.nodes.size(), 0);
    std::vector<int> stack(model.scenes[0].nodes.begin(), model.scenes[0].nodes.end());
    while (!stack.empty()) {
        const int node = stack.back();
        stack.pop_back();
        ASSERT_GE(node, 0);
        ASSERT_LT(size_t(node), model.nodes.size());
        // ASSERT stops at the first revisit, which also keeps a cycle from looping forever.
        ASSERT_EQ(seen[size_t(node)]++, 0) << "node " << node << " has two parents or sits in a cycle";
        stack.insert(stack.end(), model.nodes[size_t(node)].children.begin(), model.nodes[size_t(node)].children.end());
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], 1) << model.nodes[i].name << " is not reachable from scene 0";
    }
}

// For every primitive: indexed triangles (mode -1 is the default, triangles), a material, all four
// attributes with equal counts, POSITION bounds equal to the data's, unit normals and tangents,
// and winding and tangent frames that agree with the UVs.
TEST(CitySceneTest, EveryPrimitiveIsIndexedTrianglesWithFourConsistentAttributes) {
    const tinygltf::Model model = loadCityScene().model;
    ASSERT_FALSE(model.meshes.empty());
    for (const tinygltf::Mesh& mesh : model.meshes) {
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            SCOPED_TRACE(mesh.name);
            EXPECT_TRUE(primitive.mode == -1 || primitive.mode == TINYGLTF_MODE_TRIANGLES);
            EXPECT_GE(primitive.material, 0);
            ASSERT_GE(primitive.indices, 0);
            EXPECT_EQ(model.accessors[size_t(primitive.indices)].type, TINYGLTF_TYPE_SCALAR);
            for (const char* attribute : {"POSITION", "NORMAL", "TANGENT", "TEXCOORD_0"}) {
                ASSERT_EQ(primitive.attributes.count(attribute), 1u) << attribute;
            }
            const auto positions = readFloats<glm::vec3>(model, primitive.attributes.at("POSITION"));
            const auto normals = readFloats<glm::vec3>(model, primitive.attributes.at("NORMAL"));
            const auto tangents = readFloats<glm::vec4>(model, primitive.attributes.at("TANGENT"));
            const auto uvs = readFloats<glm::vec2>(model, primitive.attributes.at("TEXCOORD_0"));
            const auto indices = readIndices(model, primitive.indices);
            ASSERT_EQ(normals.size(), positions.size());
            ASSERT_EQ(tangents.size(), positions.size());
            ASSERT_EQ(uvs.size(), positions.size());
            ASSERT_FALSE(indices.empty());
            ASSERT_EQ(indices.size() % 3, 0u);

            const tinygltf::Accessor& position = model.accessors[size_t(primitive.attributes.at("POSITION"))];
            ASSERT_EQ(position.minValues.size(), 3u);
            ASSERT_EQ(position.maxValues.size(), 3u);
            glm::vec3 low(INFINITY), high(-INFINITY);
            for (const glm::vec3& p : positions) {
                low = glm::min(low, p);
                high = glm::max(high, p);
            }
            for (int c = 0; c < 3; ++c) {
                EXPECT_FLOAT_EQ(float(position.minValues[size_t(c)]), low[c]);
                EXPECT_FLOAT_EQ(float(position.maxValues[size_t(c)]), high[c]);
            }
            for (size_t v = 0; v < positions.size(); ++v) {
                ASSERT_NEAR(glm::length(normals[v]), 1.0f, 1e-4f);
                ASSERT_NEAR(glm::length(glm::vec3(tangents[v])), 1.0f, 1e-4f);
                // w must be exactly plus or minus one, the sign that sets the bitangent's
                // handedness.
                ASSERT_EQ(std::abs(tangents[v].w), 1.0f);
                ASSERT_NEAR(glm::dot(normals[v], glm::vec3(tangents[v])), 0.0f, 1e-4f);
                ASSERT_TRUE(std::isfinite(uvs[v].x) && std::isfinite(uvs[v].y));
            }
            // Counter-clockwise front faces that agree with the stored normals (back faces are culled).
            for (size_t t = 0; t < indices.size(); t += 3) {
                // Indices are checked against the vertex count before they are used to index the
                // attribute arrays.
                ASSERT_LT(std::max({indices[t], indices[t + 1], indices[t + 2]}), positions.size());
                const glm::vec3 a = positions[indices[t]];
                const glm::vec3 face = glm::cross(positions[indices[t + 1]] - a, positions[indices[t + 2]] - a);
                // A degenerate triangle has no face direction to compare against, so it is
                // skipped.
                if (glm::length(face) < 1e-8f) {
                    continue;
                }
                // The sum of the three vertex normals gives their average direction; a positive
                // dot with the cross product means the corners run counter-clockwise seen from the
                // normals' side.
                const glm::vec3 stored = normals[indices[t]] + normals[indices[t + 1]] + normals[indices[t + 2]];
                ASSERT_GT(glm::dot(face, stored), 0.0f) << "triangle " << t / 3 << " faces away from its normals";
                // Tangents run along +u, and cross(normal, tangent) * w up the image (towards smaller v).
                const glm::vec2 d1 = uvs[indices[t + 1]] - uvs[indices[t]];
                const glm::vec2 d2 = uvs[indices[t + 2]] - uvs[indices[t]];
                // Near zero the triangle's UVs are collinear and no tangent frame follows from
                // them, so the triangle is skipped.
                const float determinant = d1.x * d2.y - d2.x * d1.y;
                if (std::abs(determinant) < 1e-6f) {
                    continue;
                }
                const glm::vec3 e1 = positions[indices[t + 1]] - a;
                const glm::vec3 e2 = positions[indices[t + 2]] - a;
                // Solves e1 = d1.x * U + d1.y * V and e2 = d2.x * U + d2.y * V for the surface
                // directions of increasing u and v by inverting the 2x2 UV matrix; with d1 = (1,
                // 0) and d2 = (0, 1), U = e1 and V = e2.
                const glm::vec3 alongU = (e1 * d2.y - e2 * d1.y) / determinant;
                const glm::vec3 alongV = (e2 * d1.x - e1 * d2.x) / determinant;
                for (int k = 0; k < 3; ++k) {
                    const glm::vec4 tangent = tangents[indices[t + size_t(k)]];
                    const glm::vec3 bitangent = glm::cross(normals[indices[t + size_t(k)]], glm::vec3(tangent)) * tangent.w;
                    ASSERT_GT(glm::dot(glm::vec3(tangent), alongU), 0.0f) << "triangle " << t / 3;
                    ASSERT_GT(glm::dot(bitangent, -alongV), 0.0f) << "triangle " << t / 3;
                }
            }
        }
    }
}

// Images must be embedded through buffer views as 8-bit PNGs with three or four channels, 64 to
// 512 pixels wide and at most 512 high; sizes is filled in image order, so texture sources can
// index it.
TEST(CitySceneTest, ImagesAreEmbeddedPngsAndMaterialsCoverEveryKind) {
    const tinygltf::Model model = loadCityScene().model;
    struct Size {
        int width = 0, height = 0;
    };
    std::vector<Size> sizes;
    for (const tinygltf::Image& image : model.images) {
        SCOPED_TRACE(image.name);
        EXPECT_EQ(image.uri, "");
        EXPECT_GE(image.bufferView, 0);
        EXPECT_EQ(image.mimeType, "image/png");
        Size size;
        int channels = 0;
        ASSERT_EQ(stbi_info_from_memory(image.image.data(), int(image.image.size()), &size.width, &size.height, &channels), 1);
        EXPECT_TRUE(channels == 3 || channels == 4) << "grey images turn red when widened";
        EXPECT_EQ(stbi_is_16_bit_from_memory(image.image.data(), int(image.image.size())), 0);
        EXPECT_GE(size.width, 64);
        EXPECT_LE(size.width, 512);
        EXPECT_LE(size.height, 512);
        sizes.push_back(size);
    }
    // Maps a material's texture index to its image, -1 when the slot is unused.
    const auto imageOf = [&](int texture) { return texture < 0 ? -1 : model.textures.at(size_t(texture)).source; };
    for (const tinygltf::Texture& texture : model.textures) {
        EXPECT_GE(texture.source, 0);
        EXPECT_LT(size_t(texture.source), model.images.size());
    }

    int separate = 0, packed = 0, factorOnly = 0, emissive = 0;
    for (const tinygltf::Material& m : model.materials) {
        SCOPED_TRACE(m.name);
        const int occlusion = imageOf(m.occlusionTexture.index);
        const int roughness = imageOf(m.pbrMetallicRoughness.metallicRoughnessTexture.index);
        const int color = imageOf(m.pbrMetallicRoughness.baseColorTexture.index);
        const int normal = imageOf(m.normalTexture.index);
        // Distinct occlusion and metallic-roughness images must have the same size; such a
        // material counts as separate only if it also has base colour and normal textures.
        if (occlusion >= 0 && roughness >= 0 && occlusion != roughness) {
            EXPECT_EQ(sizes[size_t(occlusion)].width, sizes[size_t(roughness)].width);
            EXPECT_EQ(sizes[size_t(occlusion)].height, sizes[size_t(roughness)].height);
            separate += color >= 0 && normal >= 0;
        }
        // packed counts materials whose occlusion and metallic-roughness share one image;
        // factorOnly counts those using none of the four textures.
        packed += occlusion >= 0 && occlusion == roughness;
        factorOnly += color < 0 && occlusion < 0 && roughness < 0 && normal < 0;
        // A material is emissive when some component of its emissive factor is above zero; an
        // empty factor does not count.
        if (!m.emissiveFactor.empty() && *std::max_element(m.emissiveFactor.begin(), m.emissiveFactor.end()) > 0.0) {
            ++emissive;
        }
    }
    EXPECT_GE(separate, 1) << "base colour, separate occlusion and metallic-roughness, normal map";
    EXPECT_GE(packed, 1) << "occlusion and metallic-roughness sharing one image";
    EXPECT_GE(factorOnly, 3);
    EXPECT_GE(emissive, 3);
}

// Each animation belongs to the node its first channel targets; every channel must target that
// node, a root with no matrix and with absent or unit scale.
TEST(CitySceneTest, EveryAnimationDrivesOneUnitScaleRootWithLinearKeysFromZero) {
    const tinygltf::Model model = loadCityScene().model;
    std::map<int, int> animationsPerNode;
    for (const tinygltf::Animation& animation : model.animations) {
        SCOPED_TRACE(animation.name);
        ASSERT_FALSE(animation.channels.empty());
        const int node = animation.channels[0].target_node;
        ASSERT_GE(node, 0);
        ++animationsPerNode[node];
        const tinygltf::Node& target = model.nodes[size_t(node)];
        EXPECT_TRUE(isRoot(model, node));
        EXPECT_TRUE(target.scale.empty() || target.scale == std::vector<double>({1.0, 1.0, 1.0}));
        EXPECT_TRUE(target.matrix.empty());
        for (const tinygltf::AnimationChannel& channel : animation.channels) {
            EXPECT_EQ(channel.target_node, node) << "every channel targets the animation's node";
            EXPECT_NE(channel.target_path, "weights");
            const tinygltf::AnimationSampler& sampler = animation.samplers.at(size_t(channel.sampler));
            EXPECT_EQ(sampler.interpolation, "LINEAR");
            const tinygltf::Accessor& input = model.accessors.at(size_t(sampler.input));
            EXPECT_EQ(input.type, TINYGLTF_TYPE_SCALAR);
            EXPECT_EQ(input.minValues.size(), 1u);
            EXPECT_EQ(input.maxValues.size(), 1u);
            // Key times start at 0 and rise strictly, with at least two keys.
            const auto times = readFloats<float>(model, sampler.input);
            ASSERT_GE(times.size(), 2u);
            EXPECT_EQ(times.front(), 0.0f) << "tracks start at t = 0";
            for (size_t i = 1; i < times.size(); ++i) {
                ASSERT_GT(times[i], times[i - 1]);
            }
            const tinygltf::Accessor& output = model.accessors.at(size_t(sampler.output));
            // One output value per key time.
            EXPECT_EQ(output.count, input.count);
            if (channel.target_path == "translation") {
                EXPECT_EQ(output.type, TINYGLTF_TYPE_VEC3);
            } else {
                // Any path other than translation must be rotation, whose quaternion keys must be
                // of unit length; a scale track fails here.
                ASSERT_EQ(channel.target_path, "rotation");
                for (const glm::vec4& q : readFloats<glm::vec4>(model, sampler.output)) {
                    ASSERT_NEAR(glm::length(q), 1.0f, 1e-4f);
                }
            }
        }
    }
    // Each target node may have only one animation, and no two target nodes may share a name.
    std::set<std::string> names;
    for (const auto& [node, count] : animationsPerNode) {
        EXPECT_EQ(count, 1) << model.nodes[size_t(node)].name;
        EXPECT_TRUE(names.insert(model.nodes[size_t(node)].name).second) << "duplicate " << model.nodes[size_t(node)].name;
    }
}

// Each named node must be a meshless root with exactly one animation and translation keys; the
// camera's rotation and translation tracks must both run to at least 140 seconds.
TEST(CitySceneTest, NodesTheShowLooksUpAreAnimatedMeshlessRoots) {
    const tinygltf::Model model = loadCityScene().model;
    for (const char* name : {"Camera", "Blob", "Blue Van.Sound", "Blue Car.Sound", "White Van.Sound", "UFO.Sound", "Dumpster.Sound"}) {
        SCOPED_TRACE(name);
        const int node = test::findNode(model, name);
        ASSERT_GE(node, 0);
        EXPECT_EQ(model.nodes[size_t(node)].mesh, -1);
        EXPECT_TRUE(isRoot(model, node));
        EXPECT_EQ(test::animationsOf(model, node).size(), 1u);
        EXPECT_FALSE(test::keysOf(model, node, "translation").times.empty());
    }
    const test::Keys camera = test::keysOf(model, test::findNode(model, "Camera"), "rotation");
    ASSERT_FALSE(camera.times.empty());
    EXPECT_GE(camera.times.back(), 140.0f);
    EXPECT_GE(test::keysOf(model, test::findNode(model, "Camera"), "translation").times.back(), 140.0f);

    // The one-shots play at the stored position: it stays put and sits by the dumpster.
    const int sound = test::findNode(model, "Dumpster.Sound");
    const int dumpster = test::findNode(model, "Dumpster");
    ASSERT_GE(dumpster, 0);
    EXPECT_GE(model.nodes[size_t(dumpster)].mesh, 0);
    const std::vector<double>& t = model.nodes[size_t(sound)].translation;
    ASSERT_EQ(t.size(), 3u);
    const glm::vec3 stored(t[0], t[1], t[2]);
    // Every translation key of the dumpster sound equals the node's stored translation, so the
    // sound never moves.
    for (const glm::vec3& key : test::keysOf(model, sound, "translation").translations) {
        EXPECT_EQ(key, stored);
    }
    // The sound must lie within 3 units of the dumpster's pose at time 0.
    EXPECT_LT(glm::distance(stored, test::samplePose(model, dumpster, 0.0f).position), 3.0f);
}

// Each vehicle is a mesh node with translation and rotation keys; its .Sound node's translation
// keys must match it time for time and value for value, so the sound travels with it, and the
// track runs to at least 140.
TEST(CitySceneTest, VehiclesAreAnimatedMeshRootsFollowedByTheirSounds) {
    const tinygltf::Model model = loadCityScene().model;
    for (const std::string name : {"Blue Van", "Blue Car", "White Van", "UFO"}) {
        SCOPED_TRACE(name);
        const int vehicle = test::findNode(model, name);
        const int sound = test::findNode(model, name + ".Sound");
        ASSERT_GE(vehicle, 0);
        EXPECT_GE(model.nodes[size_t(vehicle)].mesh, 0);
        const test::Keys moves = test::keysOf(model, vehicle, "translation");
        EXPECT_FALSE(test::keysOf(model, vehicle, "rotation").times.empty());
        const test::Keys follows = test::keysOf(model, sound, "translation");
        EXPECT_EQ(follows.times, moves.times);
        EXPECT_EQ(follows.translations, moves.translations);
        EXPECT_GE(moves.times.back(), 140.0f);
    }
}

// Only nodes carrying KHR_lights_punctual are checked: meshless, with a positive colour component
// and intensity; a light that is not a point must be a spot with 0 <= inner < outer <= pi / 2.
TEST(CitySceneTest, LightsArePointAndSpotLightsOnMeshlessNodesAndOneSpotMoves) {
    const tinygltf::Model model = loadCityScene().model;
    int points = 0, spots = 0, animatedSpots = 0;
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        const tinygltf::Node& node = model.nodes[i];
        if (!hasLight(node)) {
            continue;
        }
        SCOPED_TRACE(node.name);
        EXPECT_EQ(node.mesh, -1);
        const tinygltf::Light& light = lightOf(model, node);
        ASSERT_EQ(light.color.size(), 3u);
        EXPECT_GT(*std::max_element(light.color.begin(), light.color.end()), 0.0);
        EXPECT_GT(light.intensity, 0.0);
        if (light.type == "point") {
            ++points;
        } else {
            ASSERT_EQ(light.type, "spot");
            ++spots;
            EXPECT_GE(light.spot.innerConeAngle, 0.0);
            EXPECT_LT(light.spot.innerConeAngle, light.spot.outerConeAngle);
            EXPECT_LE(light.spot.outerConeAngle, std::numbers::pi / 2);
            // A spot light that has an animation must be a root.
            if (!test::animationsOf(model, int(i)).empty()) {
                ++animatedSpots;
                EXPECT_TRUE(isRoot(model, int(i)));
            }
        }
    }
    EXPECT_GE(points, 10);
    EXPECT_GE(spots, 3);
    EXPECT_GE(animatedSpots, 1);
}

// Counts one draw per primitive of every node that has a mesh, and triangles as index count
// divided by three; a mesh used by two nodes counts twice.
TEST(CitySceneTest, FitsTheBudgetOfACpuRenderer) {
    const tinygltf::Model model = loadCityScene().model;
    size_t triangles = 0;
    size_t draws = 0;
    for (const tinygltf::Node& node : model.nodes) {
        if (node.mesh < 0) {
            continue;
        }
        for (const tinygltf::Primitive& primitive : model.meshes[size_t(node.mesh)].primitives) {
            ++draws;
            triangles += model.accessors[size_t(primitive.indices)].count / 3;
        }
    }
    EXPECT_LE(triangles, 60000u);
    EXPECT_LE(draws, 200u);
    EXPECT_GE(draws, 50u) << "a city block, not a test fixture";
}

} // namespace
