/*
 * Accumulates a glTF 2.0 model in memory and writes it out as one binary .glb. All vertex data,
 * indices, PNG images and animation keys go into the single buffer 0, each in its own
 * 4-byte-aligned buffer view created by addView. The add methods return the index of what they
 * appended, so callers can link meshes to materials, nodes to meshes and animations to nodes.
 * Every node becomes a root of the single default scene, so there is no node hierarchy. glb()
 * serializes the model as it stands, so it belongs after all additions.
 */
#include "assetgen/GltfBuilder.hpp"

#include <glm/common.hpp>

#include <limits>
#include <sstream>
#include <stdexcept>

namespace assetgen {

namespace {

// glTF needs each accessor's data offset to be a multiple of its component size. Padding every
// view start to 4 covers floats, uint32 and uint16.
void padToFour(std::vector<unsigned char>& data) {
    while (data.size() % 4 != 0) {
        data.push_back(0);
    }
}

std::vector<double> asDoubles(glm::vec3 v) { return {double(v.x), double(v.y), double(v.z)}; }

} // namespace

// Creates the one buffer and the one scene the other methods append to. It also creates sampler 0,
// which addPngTexture attaches to every texture: trilinear filtering with repeat wrapping.
GltfBuilder::GltfBuilder() {
    gltf.asset.version = "2.0";
    gltf.asset.generator = "velmora assetgen";
    gltf.buffers.emplace_back();
    gltf.scenes.emplace_back();
    gltf.defaultScene = 0;
    tinygltf::Sampler sampler;
    sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
    sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
    sampler.wrapS = TINYGLTF_TEXTURE_WRAP_REPEAT;
    sampler.wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
    gltf.samplers.push_back(sampler);
}

// Copies size bytes into buffer 0 after alignment padding and returns the new view's index. A
// target of 0 is passed for images and animation data, which are not vertex or index arrays.
int GltfBuilder::addView(const void* data, size_t size, int target) {
    auto& bytes = gltf.buffers[0].data;
    padToFour(bytes);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = bytes.size();
    view.byteLength = size;
    view.target = target;
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
    gltf.bufferViews.push_back(view);
    return int(gltf.bufferViews.size() - 1);
}

int GltfBuilder::addAccessor(const void* data, size_t count, int componentType, int type, int target,
                             std::vector<double> min, std::vector<double> max) {
    // Byte size is count × component bytes × component count; for example, 100 VEC3 floats take
    // 100 × 4 × 3 = 1200 bytes.
    const size_t size = count * size_t(tinygltf::GetComponentSizeInBytes(uint32_t(componentType))) *
                        size_t(tinygltf::GetNumComponentsInType(uint32_t(type)));
    tinygltf::Accessor accessor;
    accessor.bufferView = addView(data, size, target);
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    // Min and max default to empty. Only positions and animation times pass bounds, since glTF
    // requires them there.
    accessor.minValues = std::move(min);
    accessor.maxValues = std::move(max);
    gltf.accessors.push_back(accessor);
    return int(gltf.accessors.size() - 1);
}

int GltfBuilder::addPngTexture(const std::string& name, const Bytes& png) {
    tinygltf::Image image;
    image.name = name;
    image.mimeType = "image/png";
    // The PNG bytes are embedded in buffer 0 rather than referenced by URI, so the .glb is
    // self-contained.
    image.bufferView = addView(png.data(), png.size(), 0);
    gltf.images.push_back(image);
    tinygltf::Texture texture;
    texture.name = name;
    texture.sampler = 0;
    texture.source = int(gltf.images.size() - 1);
    gltf.textures.push_back(texture);
    return int(gltf.textures.size() - 1);
}

int GltfBuilder::addMaterial(tinygltf::Material material) {
    gltf.materials.push_back(std::move(material));
    return int(gltf.materials.size() - 1);
}

// Each non-empty Part becomes one triangle primitive with its own material, so one mesh can carry
// several materials. Empty parts are dropped, and a list of only empty parts yields a mesh with no
// primitives.
int GltfBuilder::addMesh(const std::string& name, const std::vector<Part>& parts) {
    tinygltf::Mesh mesh;
    mesh.name = name;
    for (const Part& part : parts) {
        const MeshData& data = *part.mesh;
        if (data.empty()) {
            continue;
        }
        // The TANGENT accessor reads positions.size() vec4 values from this array, so a shorter
        // one is rejected up front.
        if (data.tangents.size() != data.positions.size()) {
            throw std::logic_error("mesh '" + name + "' has no tangents");
        }
        // Bounding box for POSITION's required min and max. It starts at the extreme float values
        // so the first vertex sets both corners.
        glm::vec3 low(std::numeric_limits<float>::max());
        glm::vec3 high(std::numeric_limits<float>::lowest());
        for (const glm::vec3& p : data.positions) {
            low = glm::min(low, p);
            high = glm::max(high, p);
        }
        const size_t count = data.positions.size();
        tinygltf::Primitive primitive;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        primitive.material = part.material;
        primitive.attributes["POSITION"] = addAccessor(data.positions.data(), count, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                       TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, asDoubles(low),
                                                       asDoubles(high));
        primitive.attributes["NORMAL"] = addAccessor(data.normals.data(), count, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                     TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER);
        primitive.attributes["TANGENT"] = addAccessor(data.tangents.data(), count, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                      TINYGLTF_TYPE_VEC4, TINYGLTF_TARGET_ARRAY_BUFFER);
        primitive.attributes["TEXCOORD_0"] = addAccessor(data.uvs.data(), count, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                         TINYGLTF_TYPE_VEC2, TINYGLTF_TARGET_ARRAY_BUFFER);
        // With up to 65536 vertices the largest index is 65535, which fits in uint16 and halves
        // the index data. Above that, indices are written as 32-bit.
        if (count <= 65536) {
            const std::vector<uint16_t> shortIndices(data.indices.begin(), data.indices.end());
            primitive.indices = addAccessor(shortIndices.data(), shortIndices.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                            TINYGLTF_TYPE_SCALAR, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        } else {
            primitive.indices = addAccessor(data.indices.data(), data.indices.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                            TINYGLTF_TYPE_SCALAR, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        }
        mesh.primitives.push_back(std::move(primitive));
    }
    gltf.meshes.push_back(std::move(mesh));
    return int(gltf.meshes.size() - 1);
}

int GltfBuilder::addNode(tinygltf::Node node) {
    gltf.nodes.push_back(std::move(node));
    const int index = int(gltf.nodes.size() - 1);
    // Each node joins scene 0's root list, including the nodes built by addMeshNode, addLightNode
    // and addEmptyNode.
    gltf.scenes[0].nodes.push_back(index);
    return index;
}

int GltfBuilder::addMeshNode(const std::string& name, int mesh, glm::vec3 translation) {
    tinygltf::Node node;
    node.name = name;
    node.mesh = mesh;
    node.translation = asDoubles(translation);
    return addNode(std::move(node));
}

int GltfBuilder::addLightNode(const std::string& name, tinygltf::Light light, glm::vec3 translation, glm::quat rotation) {
    gltf.lights.push_back(std::move(light));
    tinygltf::Node node;
    node.name = name;
    node.translation = asDoubles(translation);
    // glTF stores a node's rotation in x, y, z, w order.
    node.rotation = {double(rotation.x), double(rotation.y), double(rotation.z), double(rotation.w)};
    tinygltf::Value::Object reference;
    // Points at the light just appended to gltf.lights, through the KHR_lights_punctual node
    // extension.
    reference["light"] = tinygltf::Value(int(gltf.lights.size() - 1));
    node.extensions["KHR_lights_punctual"] = tinygltf::Value(reference);
    return addNode(std::move(node));
}

int GltfBuilder::addEmptyNode(const std::string& name, glm::vec3 translation) {
    tinygltf::Node node;
    node.name = name;
    node.translation = asDoubles(translation);
    return addNode(std::move(node));
}

// Adds one animation named after the node. A shared time accessor drives one LINEAR sampler per
// non-empty channel. Times must be non-empty, and each channel must have exactly one value per
// key.
void GltfBuilder::animate(int node, const NodeTrack& track) {
    tinygltf::Animation animation;
    animation.name = gltf.nodes[size_t(node)].name;
    const int input = addAccessor(track.times.data(), track.times.size(), TINYGLTF_COMPONENT_TYPE_FLOAT,
                                  TINYGLTF_TYPE_SCALAR, 0, {double(track.times.front())}, {double(track.times.back())});
    const auto addChannel = [&](const char* path, const void* values, size_t count, int type) {
        if (count != track.times.size()) {
            throw std::logic_error("animation of '" + animation.name + "' has " + std::to_string(count) + " " + path +
                                   " values for " + std::to_string(track.times.size()) + " keys");
        }
        tinygltf::AnimationSampler sampler;
        sampler.input = input;
        // Target 0 because animation data is not bound as a vertex or index buffer.
        sampler.output = addAccessor(values, count, TINYGLTF_COMPONENT_TYPE_FLOAT, type, 0);
        sampler.interpolation = "LINEAR";
        animation.samplers.push_back(sampler);
        tinygltf::AnimationChannel channel;
        channel.sampler = int(animation.samplers.size() - 1);
        channel.target_node = node;
        channel.target_path = path;
        animation.channels.push_back(channel);
    };
    if (!track.translations.empty()) {
        addChannel("translation", track.translations.data(), track.translations.size(), TINYGLTF_TYPE_VEC3);
    }
    if (!track.rotations.empty()) {
        // Copied into x, y, z, w order, the component order glTF uses for rotations, rather than
        // relying on glm::quat's memory layout.
        std::vector<float> xyzw;
        for (const glm::quat& q : track.rotations) {
            xyzw.insert(xyzw.end(), {q.x, q.y, q.z, q.w});
        }
        // The count passed is the number of quaternions, not floats, so it matches the key-count
        // check.
        addChannel("rotation", xyzw.data(), track.rotations.size(), TINYGLTF_TYPE_VEC4);
    }
    gltf.animations.push_back(std::move(animation));
}

Bytes GltfBuilder::glb() const {
    std::ostringstream stream;
    tinygltf::TinyGLTF writer;
    // The flags select no pretty printing and binary output. Images and geometry are already
    // inside buffer 0.
    if (!writer.WriteGltfSceneToStream(&gltf, stream, false, true)) {
        throw std::runtime_error("tinygltf failed to write the binary glTF");
    }
    const std::string text = stream.str();
    // The stream's string holds raw binary, copied byte for byte into the result.
    return Bytes(text.begin(), text.end());
}

} // namespace assetgen
