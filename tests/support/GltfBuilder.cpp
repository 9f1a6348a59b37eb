/*
 * Builds small glTF models in memory for tests and turns them into GLB bytes, files or loaded
 * scenes. Each add method appends one object to the tinygltf model and returns its index, so later
 * calls refer to earlier results. Buffer views feed accessors, accessors feed primitives and
 * animation samplers, primitives feed meshes, meshes feed nodes, and setRoots puts nodes into the
 * single scene. All binary data goes into the one buffer created by the constructor. makeGlb and
 * splitGlb assemble and take apart GLB containers byte by byte.
 */
#include "support/GltfBuilder.hpp"

#include "support/ImageFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

namespace {

// Appends the value least significant byte first, the order GLB header fields use.
void appendU32(std::vector<unsigned char>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// Reads a little-endian 32-bit value; offset + 3 must lie within bytes.
uint32_t readU32(std::span<const unsigned char> bytes, std::size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

} // namespace

GltfBuilder::GltfBuilder() {
    model.asset.version = "2.0";
    // Buffer 0 and scene 0 exist from the start, because addBufferView and setRoots write to them
    // by index.
    model.buffers.emplace_back();
    model.scenes.emplace_back();
}

int GltfBuilder::addBufferView(std::span<const unsigned char> bytes, std::size_t byteStride) {
    auto& data = model.buffers[0].data;
    // Pads the buffer with zeros to a multiple of 4 before each view, so every view starts
    // aligned: a buffer of 6 bytes grows to 8, and the new view starts at offset 8.
    data.resize((data.size() + 3) / 4 * 4, 0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = bytes.size();
    view.byteStride = byteStride;
    data.insert(data.end(), bytes.begin(), bytes.end());
    model.bufferViews.push_back(view);
    return static_cast<int>(model.bufferViews.size() - 1);
}

int GltfBuilder::addAccessorOver(int bufferView, int componentType, int type, std::size_t count, bool normalized) {
    tinygltf::Accessor accessor;
    accessor.bufferView = bufferView;
    // The accessor reads from the start of its view.
    accessor.byteOffset = 0;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    accessor.normalized = normalized;
    accessor.sparse.isSparse = false;
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size() - 1);
}

int GltfBuilder::addFloats(const std::vector<float>& values, int type) {
    return addAccessor(values, TINYGLTF_COMPONENT_TYPE_FLOAT, type);
}

tinygltf::Primitive GltfBuilder::trianglePrimitive(const std::vector<glm::vec3>& positions,
                                                   const std::vector<uint16_t>& indices, int material) {
    std::vector<float> position;
    std::vector<float> normal;
    std::vector<float> tangent;
    std::vector<float> texcoord;
    for (const auto& p : positions) {
        position.insert(position.end(), {p.x, p.y, p.z});
        // Every vertex gets a normal along +z, a tangent along +x with handedness 1, and texture
        // coordinates equal to its x and y, which fit flat triangles in the z = 0 plane.
        normal.insert(normal.end(), {0.0f, 0.0f, 1.0f});
        tangent.insert(tangent.end(), {1.0f, 0.0f, 0.0f, 1.0f});
        texcoord.insert(texcoord.end(), {p.x, p.y});
    }
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.material = material;
    // Indices are added before the attributes, so their accessor precedes the attribute accessors.
    primitive.indices = addAccessor(indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
    primitive.attributes["POSITION"] = addFloats(position, TINYGLTF_TYPE_VEC3);
    primitive.attributes["NORMAL"] = addFloats(normal, TINYGLTF_TYPE_VEC3);
    primitive.attributes["TANGENT"] = addFloats(tangent, TINYGLTF_TYPE_VEC4);
    primitive.attributes["TEXCOORD_0"] = addFloats(texcoord, TINYGLTF_TYPE_VEC2);
    return primitive;
}

int GltfBuilder::addMesh(std::string name, std::vector<tinygltf::Primitive> primitives) {
    tinygltf::Mesh mesh;
    mesh.name = std::move(name);
    mesh.primitives = std::move(primitives);
    model.meshes.push_back(std::move(mesh));
    return static_cast<int>(model.meshes.size() - 1);
}

int GltfBuilder::addNode(std::string name, int mesh, std::vector<int> children) {
    tinygltf::Node node;
    node.name = std::move(name);
    node.mesh = mesh;
    node.children = std::move(children);
    model.nodes.push_back(std::move(node));
    return static_cast<int>(model.nodes.size() - 1);
}

void GltfBuilder::setRoots(std::vector<int> roots) {
    model.scenes[0].nodes = std::move(roots);
}

int GltfBuilder::addMaterial(std::string name) {
    tinygltf::Material material;
    material.name = std::move(name);
    model.materials.push_back(std::move(material));
    return static_cast<int>(model.materials.size() - 1);
}

int GltfBuilder::addPngImage(int width, int height, int channels, const std::vector<unsigned char>& pixels) {
    return addImage(encodePng(width, height, channels, pixels), "image/png");
}

int GltfBuilder::addImage(std::span<const unsigned char> bytes, std::string mimeType) {
    tinygltf::Image image;
    image.bufferView = addBufferView(bytes);
    image.mimeType = std::move(mimeType);
    model.images.push_back(std::move(image));
    return static_cast<int>(model.images.size() - 1);
}

int GltfBuilder::addTexture(int image) {
    tinygltf::Texture texture;
    texture.source = image;
    model.textures.push_back(texture);
    return static_cast<int>(model.textures.size() - 1);
}

int GltfBuilder::addLight(std::string type, glm::vec3 color, double intensity) {
    tinygltf::Light light;
    light.type = std::move(type);
    light.color = {color.r, color.g, color.b};
    light.intensity = intensity;
    model.lights.push_back(std::move(light));
    // The extension is declared with the first light; a later light finds the list non-empty and
    // adds nothing.
    if (model.extensionsUsed.empty()) {
        model.extensionsUsed.push_back("KHR_lights_punctual");
    }
    return static_cast<int>(model.lights.size() - 1);
}

void GltfBuilder::attachLight(int node, int light) {
    tinygltf::Value::Object entry;
    entry["light"] = tinygltf::Value(light);
    // The node refers to its light through the extension object {"light": index}, which replaces
    // any light attached before.
    model.nodes[std::size_t(node)].extensions["KHR_lights_punctual"] = tinygltf::Value(std::move(entry));
}

int GltfBuilder::addAnimation() {
    model.animations.emplace_back();
    return static_cast<int>(model.animations.size() - 1);
}

void GltfBuilder::addChannel(int animation, int node, std::string path, const std::vector<float>& times,
                             int outputAccessor, std::string interpolation) {
    auto& target = model.animations[std::size_t(animation)];
    tinygltf::AnimationSampler sampler;
    // Each channel gets a sampler of its own with a new accessor for its key times; the output
    // accessor must already exist.
    sampler.input = addFloats(times, TINYGLTF_TYPE_SCALAR);
    sampler.output = outputAccessor;
    sampler.interpolation = std::move(interpolation);
    target.samplers.push_back(sampler);
    tinygltf::AnimationChannel channel;
    // The channel refers to the sampler just appended, which is the last one of this animation.
    channel.sampler = static_cast<int>(target.samplers.size() - 1);
    channel.target_node = node;
    channel.target_path = std::move(path);
    target.channels.push_back(channel);
}

std::vector<unsigned char> GltfBuilder::glb() const {
    tinygltf::TinyGLTF writer;
    std::ostringstream stream;
    // The flags ask for compact JSON and binary GLB output; a failed write throws instead of
    // returning partial bytes.
    if (!writer.WriteGltfSceneToStream(&model, stream, false, true)) {
        throw std::runtime_error("writing the GLB failed");
    }
    const std::string text = stream.str();
    return {text.begin(), text.end()};
}

void GltfBuilder::writeGlb(const std::filesystem::path& path) const {
    writeFile(path, glb());
}

gltf::Scene GltfBuilder::load() const {
    // The GLB exists only inside the temporary directory, which goes out of scope once the loader
    // has returned.
    TemporaryDirectory directory;
    const auto path = directory.path() / "scene.glb";
    writeGlb(path);
    return gltf::Loader().load(path);
}

std::size_t GltfBuilder::componentsOf(int type) {
    return type == TINYGLTF_TYPE_SCALAR ? 1 : static_cast<std::size_t>(type & 31);
}

// One material, one mesh with a single triangle, and one root node that shows it.
GltfBuilder oneTriangle() {
    GltfBuilder builder;
    const int material = builder.addMaterial();
    const int mesh =
        builder.addMesh("tri", {builder.trianglePrimitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, material)});
    builder.setRoots({builder.addNode("node", mesh)});
    return builder;
}

std::vector<unsigned char> makeGlb(std::string_view json, std::span<const unsigned char> bin) {
    std::string paddedJson(json);
    // The JSON chunk is padded with spaces and the binary one with zeros, each to a multiple of 4:
    // 10 bytes of JSON become 12.
    paddedJson.resize((paddedJson.size() + 3) / 4 * 4, ' ');
    std::vector<unsigned char> paddedBin(bin.begin(), bin.end());
    paddedBin.resize((paddedBin.size() + 3) / 4 * 4, 0);

    std::vector<unsigned char> glb = {'g', 'l', 'T', 'F'};
    appendU32(glb, 2);
    // The total length covers the 12-byte header, the JSON chunk with its 8-byte chunk header, and
    // the binary chunk with its own only when there is one. JSON of 12 and binary of 8 padded
    // bytes give 12 + 8 + 12 + 8 + 8 = 48.
    appendU32(glb, uint32_t(12 + 8 + paddedJson.size() + (paddedBin.empty() ? 0 : 8 + paddedBin.size())));
    appendU32(glb, uint32_t(paddedJson.size()));
    // Type word of the JSON chunk, written after its length as GLB lays out chunk headers.
    appendU32(glb, 0x4E4F534A);
    glb.insert(glb.end(), paddedJson.begin(), paddedJson.end());
    // An empty binary part writes no chunk at all rather than an empty one.
    if (!paddedBin.empty()) {
        appendU32(glb, uint32_t(paddedBin.size()));
        appendU32(glb, 0x004E4942);
        glb.insert(glb.end(), paddedBin.begin(), paddedBin.end());
    }
    return glb;
}

GlbParts splitGlb(std::span<const unsigned char> glb) {
    GlbParts parts;
    const uint32_t jsonLength = readU32(glb, 12);
    // The JSON chunk starts at byte 20, after the 12-byte file header and its 8-byte chunk header.
    parts.json.assign(reinterpret_cast<const char*>(glb.data()) + 20, jsonLength);
    const std::size_t binHeader = 20 + std::size_t(jsonLength);
    // A binary chunk is read only when its 8-byte header fits after the JSON; otherwise bin stays
    // empty.
    if (binHeader + 8 <= glb.size()) {
        const uint32_t binLength = readU32(glb, binHeader);
        parts.bin.assign(glb.begin() + std::ptrdiff_t(binHeader + 8),
                         glb.begin() + std::ptrdiff_t(binHeader + 8 + binLength));
    }
    return parts;
}

void writeFile(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked once after writing, so a failure to open or a failure to write both throw.
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace test
