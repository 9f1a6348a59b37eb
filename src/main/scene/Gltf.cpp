#include "scene/Gltf.hpp"

#include "backend/Logging.hpp"
#include "scene/GltfAccessor.hpp"
#include "scene/GltfError.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace gltf {

namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kCandelaPerIntensity = 683.0f;
constexpr std::string_view kLightsExtension = "KHR_lights_punctual";

// Deeper JSON nesting is refused before parsing: the parser builds nested values recursively, so
// a hostile file could otherwise exhaust the stack.
constexpr int kMaxJsonDepth = 512;

constexpr uint32_t kChunkJson = 0x4E4F534A;
constexpr uint32_t kChunkBin = 0x004E4942;

// ---------------------------------------------------------------------------------------------
// Reading and parsing

std::vector<unsigned char> readFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        fail(Error::InvalidPath, fmt::format("'{}' is not a file that can be read", path.string()));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail(Error::InvalidPath, fmt::format("'{}' cannot be opened", path.string()));
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        fail(Error::InvalidPath, fmt::format("'{}' cannot be read", path.string()));
    }
    return bytes;
}

uint32_t readU32(std::span<const unsigned char> bytes, std::size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

void appendU32(std::vector<unsigned char>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

bool hasGlbMagic(std::span<const unsigned char> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l' && bytes[2] == 'T' && bytes[3] == 'F';
}

bool looksLikeJson(std::span<const unsigned char> bytes) {
    std::size_t start = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        start = 3;
    }
    for (std::size_t i = start; i < bytes.size(); ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') {
            return bytes[i] == '{';
        }
    }
    return false;
}

void checkJsonDepth(std::span<const unsigned char> json) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const unsigned char c : json) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonDepth) {
                fail(Error::InvalidJson, fmt::format("The JSON nests deeper than {} levels", kMaxJsonDepth));
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
}

// Checks the GLB container and returns it rebuilt as exactly header, JSON chunk and BIN chunk:
// every chunk must lie inside the file, the first one be JSON, a BIN chunk be the second; other
// chunk types are skipped. The parser only ever sees this checked form.
std::vector<unsigned char> repackGlb(std::span<const unsigned char> file) {
    if (file.size() < 12) {
        fail(Error::InvalidGLB, fmt::format("The file has {} bytes, fewer than the 12 of a GLB header", file.size()));
    }
    if (const uint32_t version = readU32(file, 4); version != 2) {
        fail(Error::InvalidGLB, fmt::format("GLB version {} is not 2", version));
    }
    const uint32_t length = readU32(file, 8);
    if (length > file.size() || length < 12) {
        fail(Error::InvalidGLB, fmt::format("The GLB header gives a length of {} bytes for a file of {}", length,
                                            file.size()));
    }
    std::span<const unsigned char> json;
    std::span<const unsigned char> bin;
    std::size_t offset = 12;
    for (int chunk = 0; offset < length; ++chunk) {
        if (length - offset < 8) {
            fail(Error::InvalidGLB, fmt::format("The chunk header at byte {} is cut off", offset));
        }
        const uint32_t chunkLength = readU32(file, offset);
        const uint32_t chunkType = readU32(file, offset + 4);
        if (chunkLength > length - offset - 8) {
            fail(Error::InvalidGLB, fmt::format("The chunk at byte {} claims {} bytes but {} remain", offset,
                                                chunkLength, length - offset - 8));
        }
        if (chunkLength % 4 != 0) {
            fail(Error::InvalidGLB, fmt::format("The chunk at byte {} has {} bytes, not a multiple of 4", offset,
                                                chunkLength));
        }
        const auto data = file.subspan(offset + 8, chunkLength);
        if (chunk == 0 && chunkType != kChunkJson) {
            fail(Error::InvalidGLB, "The first chunk is not the JSON chunk");
        }
        if (chunk > 0 && chunkType == kChunkJson) {
            fail(Error::InvalidGLB, fmt::format("A second JSON chunk starts at byte {}", offset));
        }
        if (chunkType == kChunkJson) {
            json = data;
        } else if (chunkType == kChunkBin) {
            if (chunk != 1) {
                fail(Error::InvalidGLB, fmt::format("The BIN chunk at byte {} is not the second chunk", offset));
            }
            bin = data;
        }
        offset += 8 + std::size_t(chunkLength);
    }
    if (offset == 12) {
        fail(Error::InvalidGLB, "The GLB has no chunks");
    }
    if (json.empty()) {
        fail(Error::InvalidJson, "The JSON chunk is empty");
    }
    checkJsonDepth(json);

    std::vector<unsigned char> packed;
    packed.reserve(12 + 8 + json.size() + 8 + bin.size());
    packed.insert(packed.end(), {'g', 'l', 'T', 'F'});
    appendU32(packed, 2);
    appendU32(packed, uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    appendU32(packed, uint32_t(json.size()));
    appendU32(packed, kChunkJson);
    packed.insert(packed.end(), json.begin(), json.end());
    if (!bin.empty()) {
        appendU32(packed, uint32_t(bin.size()));
        appendU32(packed, kChunkBin);
        packed.insert(packed.end(), bin.begin(), bin.end());
    }
    return packed;
}

// The parser asks these callbacks for every file a glTF names. None is read: the names are kept
// so that the refusal can say which file was wanted.
struct ExternalFiles {
    std::vector<std::string> requested;
};

bool refuseFileExists(const std::string& path, void* user) {
    static_cast<ExternalFiles*>(user)->requested.push_back(path);
    return false;
}

std::string keepPath(const std::string& path, void*) {
    return path;
}

bool refuseReadWholeFile(std::vector<unsigned char>*, std::string* error, const std::string& path, void* user) {
    static_cast<ExternalFiles*>(user)->requested.push_back(path);
    if (error != nullptr) {
        *error = "external files are not read";
    }
    return false;
}

bool refuseWriteWholeFile(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
    return false;
}

// Images are decoded by loadImages from their checked buffer views, so the parser's image step
// does nothing (it would hand over bytes of a buffer view it has not checked).
bool deferImageDecoding(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                        void*) {
    return true;
}

// The parser joins each name to the file's directory and treats every URI that is not base64 data
// of a known type as a file name.
[[noreturn]] void failExternal(std::string name, const std::string& baseDirectory) {
    if (!baseDirectory.empty() && name.starts_with(baseDirectory + "/")) {
        name.erase(0, baseDirectory.size() + 1);
    }
    if (name.empty()) {
        fail(Error::InvalidGltf, "A buffer or image has no data: only the BIN chunk of a GLB needs no URI");
    }
    constexpr std::size_t shown = 64;
    if (name.starts_with("data:")) {
        fail(Error::InvalidGltf, fmt::format("The data URI '{}{}' is not base64 data of a supported type",
                                             name.substr(0, shown), name.size() > shown ? "..." : ""));
    }
    fail(Error::InvalidGltf,
         fmt::format("The file refers to the external file '{}'; only data inside the file is read", name));
}

bool isJsonSyntaxError(const std::string& error) {
    return error.find("[json.exception.parse_error") != std::string::npos ||
           error.starts_with("JSON string too short");
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? "The parser gave no reason" : text;
}

// ---------------------------------------------------------------------------------------------
// Checks of the parsed asset

void validateNode(const tinygltf::Model& asset, const tinygltf::Node& node, std::size_t index) {
    const auto sizeIs = [](const std::vector<double>& values, std::size_t size) {
        return values.empty() || values.size() == size;
    };
    if (!sizeIs(node.matrix, 16) || !sizeIs(node.translation, 3) || !sizeIs(node.rotation, 4) ||
        !sizeIs(node.scale, 3)) {
        fail(Error::InvalidGltf, fmt::format("Node {} has a transform with the wrong number of values", index));
    }
    for (const int child : node.children) {
        checkedAt(asset.nodes, child, fmt::format("Child node of node {}:", index));
    }
    if (node.mesh != -1) {
        checkedAt(asset.meshes, node.mesh, fmt::format("Mesh of node {}:", index));
    }
    if (node.camera != -1) {
        checkedAt(asset.cameras, node.camera, fmt::format("Camera of node {}:", index));
    }
    if (const auto entry = node.extensions.find(std::string(kLightsExtension)); entry != node.extensions.end()) {
        const tinygltf::Value& light = entry->second.Get("light");
        if (!entry->second.IsObject() || !light.IsInt()) {
            fail(Error::InvalidGltf, fmt::format("Node {} has a {} entry without a light index", index,
                                                 kLightsExtension));
        }
        checkedAt(asset.lights, light.GetNumberAsInt(), fmt::format("Light of node {}:", index));
    }
}

// ---------------------------------------------------------------------------------------------
// Images and materials

// The image of a texture reference.
int textureImage(const tinygltf::Model& asset, int textureIndex) {
    const auto& texture = checkedAt(asset.textures, textureIndex, "Texture");
    if (texture.source < 0) {
        logging::fatal(fmt::format("Texture {} has no image", textureIndex), logging::StackTrace());
    }
    checkedAt(asset.images, texture.source, fmt::format("Image of texture {}:", textureIndex));
    return texture.source;
}

// Gives an unclaimed image a four-channel format; such an image must have three or four channels,
// or its upload would read past its pixels.
void claimFourChannelImage(PlainImageData<unsigned char>& image, int index, vk::Format format,
                           std::string_view use) {
    if (image.format != vk::Format::eUndefined) {
        return;
    }
    if (image.channels < 3) {
        logging::fatal(fmt::format("Image {} has {} channels but is used as {} texture, which needs 3 or 4", index,
                                   image.channels, use),
                       logging::StackTrace());
    }
    image.format = format;
}

// ---------------------------------------------------------------------------------------------
// Animations

enum class Interpolation { Linear, Step, CubicSpline };

Interpolation interpolationOf(const std::string& name, int samplerIndex) {
    if (name.empty() || name == "LINEAR") {
        return Interpolation::Linear;
    }
    if (name == "STEP") {
        return Interpolation::Step;
    }
    if (name == "CUBICSPLINE") {
        return Interpolation::CubicSpline;
    }
    fail(Error::InvalidGltf,
         fmt::format("Animation sampler {} has the unknown interpolation '{}'", samplerIndex, name));
}

template <typename T>
void checkTrack(const char* name, int node, std::vector<float>& times, std::vector<T>& values) {
    if (times.size() != values.size()) {
        logging::warn(fmt::format("Ignoring {} animation of node {} because there are {} time stamps but {} values", name,
                                  node, times.size(), values.size()));
        times.clear();
        values.clear();
    }
}

} // namespace

// -------------------------------------------------------------------------------------------------

Loader::Loader() : parser(std::make_unique<tinygltf::TinyGLTF>()) {
    parser->SetImageLoader(deferImageDecoding, nullptr);
}

Loader::~Loader() = default;

Scene Loader::load(const std::filesystem::path& path) {
    try {
        const tinygltf::Model asset = parseAsset(path);
        validateAsset(asset);
        Scene scene;
        std::vector<PrimitiveInfo> primitives;
        std::vector<uint64_t> meshPrimitiveOffsets;
        NodeAnimations nodeAnimations;
        loadImages(asset, scene);
        loadMeshData(asset, scene, primitives, meshPrimitiveOffsets);
        loadMaterials(asset, scene);
        loadAnimations(asset, scene, nodeAnimations);
        loadNodes(asset, primitives, meshPrimitiveOffsets, nodeAnimations, scene);
        if (scene.instances.empty()) {
            logging::fatal("Scene has no draws", logging::StackTrace());
        }
        sortInstances(scene.instances);
        return scene;
    } catch (const std::exception&) {
        logging::error(fmt::format("Cannot load the glTF file '{}'", path.string()));
        throw;
    }
}

tinygltf::Model Loader::parseAsset(const std::filesystem::path& path) {
    const std::vector<unsigned char> file = readFile(path);

    std::vector<unsigned char> glb;
    if (hasGlbMagic(file)) {
        glb = repackGlb(file);
    } else if (looksLikeJson(file)) {
        if (file.size() > UINT_MAX) {
            fail(Error::InvalidJson, fmt::format("The file has {} bytes, too many for a glTF", file.size()));
        }
        checkJsonDepth(file);
    } else {
        fail(Error::InvalidGLB, "The file starts neither with the GLB magic 'glTF' nor with a JSON object");
    }

    ExternalFiles externalFiles;
    parser->SetFsCallbacks(
        {refuseFileExists, keepPath, refuseReadWholeFile, refuseWriteWholeFile, &externalFiles});

    tinygltf::Model asset;
    std::string error;
    std::string warning;
    bool parsed = false;
    bool threw = false;
    const std::string baseDirectory = path.parent_path().string();
    try {
        parsed = glb.empty() ? parser->LoadASCIIFromString(&asset, &error, &warning,
                                                           reinterpret_cast<const char*>(file.data()),
                                                           static_cast<unsigned int>(file.size()), baseDirectory)
                             : parser->LoadBinaryFromMemory(&asset, &error, &warning, glb.data(),
                                                            static_cast<unsigned int>(glb.size()), baseDirectory);
    } catch (const std::exception&) {
        // The parser throws standard-library errors on some malformed content.
        threw = true;
    }

    if (!externalFiles.requested.empty()) {
        failExternal(externalFiles.requested.front(), baseDirectory);
    }
    if (threw) {
        fail(Error::InvalidGltf, "The parser stopped on content it cannot handle (for example an empty buffer)");
    }
    if (!parsed) {
        fail(isJsonSyntaxError(error) ? Error::InvalidJson : Error::InvalidGltf, trimmed(error));
    }
    for (const auto& text : {error, warning}) {
        if (!text.empty()) {
            logging::warn(fmt::format("glTF parser: {}", trimmed(text)));
        }
    }
    return asset;
}

void Loader::validateAsset(const tinygltf::Model& asset) {
    std::vector<std::string> unsupported;
    for (const auto& extension : asset.extensionsRequired) {
        if (extension != kLightsExtension) {
            unsupported.push_back(extension);
        }
    }
    if (!unsupported.empty()) {
        fail(Error::MissingExtensions,
             fmt::format("The file requires extensions this reader does not support: {}", unsupported));
    }
    if (asset.scenes.empty()) {
        fail(Error::InvalidGltf, "The file has no scene");
    }
    for (const int root : asset.scenes[0].nodes) {
        checkedAt(asset.nodes, root, "Root node of scene 0:");
    }
    for (std::size_t i = 0; i < asset.nodes.size(); ++i) {
        validateNode(asset, asset.nodes[i], i);
    }
    for (std::size_t i = 0; i < asset.lights.size(); ++i) {
        const auto& light = asset.lights[i];
        if (light.type != "directional" && light.type != "point" && light.type != "spot") {
            fail(Error::InvalidGltf, fmt::format("Light {} has the unknown type '{}'", i, light.type));
        }
        if (!light.color.empty() && light.color.size() != 3) {
            fail(Error::InvalidGltf, fmt::format("Light {} has a colour of {} values", i, light.color.size()));
        }
    }
}

void Loader::loadImages(const tinygltf::Model& asset, Scene& scene) {
    for (std::size_t index = 0; index < asset.images.size(); ++index) {
        const auto& image = asset.images[index];
        if (image.bufferView < 0) {
            logging::fatal(fmt::format("Image data source must be a buffer view (image {})", index),
                           logging::StackTrace());
        }
        const auto bytes = bufferViewBytes(asset, image.bufferView);
        if (bytes.size() > std::size_t(INT_MAX)) {
            logging::fatal(fmt::format("Failed to decode image {}: {} bytes are too many", index, bytes.size()),
                           logging::StackTrace());
        }
        int width = 0;
        int height = 0;
        int channels = 0;
        const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
            stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 0),
            &stbi_image_free);
        if (!pixels) {
            logging::fatal(fmt::format("Failed to decode image {}: {}", index, imageDecodeFailureReason()),
                           logging::StackTrace());
        }
        const auto fileChannels = static_cast<uint32_t>(channels);
        scene.images.push_back(PlainImageData<unsigned char>::fromPixels(
            uint32_t(width), uint32_t(height), fileChannels == 3 ? 4 : fileChannels, fileChannels, pixels.get()));
    }
}

void Loader::loadMeshData(const tinygltf::Model& asset, Scene& scene, std::vector<PrimitiveInfo>& primitives,
                          std::vector<uint64_t>& meshPrimitiveOffsets) {
    uint64_t nextFirstIndex = 0;
    uint64_t nextVertexOffset = 0;
    for (const auto& gltfMesh : asset.meshes) {
        meshPrimitiveOffsets.push_back(primitives.size());
        scene.meshes.push_back(Mesh{gltfMesh.name, AABB{}});
        for (const auto& primitive : gltfMesh.primitives) {
            const uint64_t counts = loadMeshPrimitive(asset, primitive, gltfMesh.name, scene, scene.meshes.back());
            const uint32_t indexCount = uint32_t(counts);
            const uint32_t vertexCount = uint32_t(counts >> 32);
            if (primitive.material != -1) {
                checkedAt(asset.materials, primitive.material, fmt::format("Material of mesh '{}':", gltfMesh.name));
            }
            primitives.push_back(PrimitiveInfo{
                .firstIndex = uint32_t(nextFirstIndex),
                .indexCount = indexCount,
                .vertexOffset = uint32_t(nextVertexOffset),
                .materialIndex = primitive.material >= 0 ? uint32_t(primitive.material) : kNoIndex,
                .boxIndex = uint32_t(scene.primitiveBoxes.size() - 1),
            });
            logging::check(primitive.material >= 0, fmt::format("Mesh {} has no material", gltfMesh.name));
            nextFirstIndex += indexCount;
            nextVertexOffset += vertexCount;
            if (nextFirstIndex > UINT32_MAX || nextVertexOffset > UINT32_MAX) {
                logging::fatal("Scene has more indices or vertices than 32-bit offsets can address",
                               logging::StackTrace());
            }
        }
    }
}

uint64_t Loader::loadMeshPrimitive(const tinygltf::Model& asset, const tinygltf::Primitive& primitive,
                                   std::string_view meshName, Scene& scene, Mesh& mesh) {
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES) {
        logging::fatal(fmt::format("Mesh '{}' has primitive with non triangle type", meshName), logging::StackTrace());
    }
    const std::size_t firstIndex = scene.indices.size();
    const uint32_t indexCount = appendMeshPrimitiveIndices(asset, primitive, meshName, scene);

    const int positions = findAttributeAccessor(primitive, "POSITION", meshName);
    const int normals = findAttributeAccessor(primitive, "NORMAL", meshName);
    const int tangents = findAttributeAccessor(primitive, "TANGENT", meshName);
    const int texcoords = findAttributeAccessor(primitive, "TEXCOORD_0", meshName);

    const std::size_t firstVertex = scene.positions.size();
    appendAccessorData(scene.positions, asset, positions);
    appendAccessorData(scene.normals, asset, normals);
    appendAccessorData(scene.tangents, asset, tangents);
    appendAccessorData(scene.texcoords, asset, texcoords);
    const std::size_t vertexCount = scene.positions.size() - firstVertex;
    if (scene.normals.size() != scene.positions.size() || scene.tangents.size() != scene.positions.size() ||
        scene.texcoords.size() != scene.positions.size()) {
        logging::fatal(fmt::format("Mesh '{}' has attributes of different lengths", meshName), logging::StackTrace());
    }
    for (std::size_t i = firstIndex; i < scene.indices.size(); ++i) {
        if (scene.indices[i] >= vertexCount) {
            logging::fatal(fmt::format("Mesh '{}' has the index {} but only {} vertices", meshName, scene.indices[i],
                                       vertexCount),
                           logging::StackTrace());
        }
    }

    // The box follows the data (sparse values included), not the accessor's min and max.
    AABB box;
    for (std::size_t i = firstVertex; i < scene.positions.size(); ++i) {
        box.extend(scene.positions[i]);
    }
    scene.primitiveBoxes.push_back(box);
    mesh.bounds.extend(box);
    return uint64_t(vertexCount) << 32 | indexCount;
}

uint32_t Loader::appendMeshPrimitiveIndices(const tinygltf::Model& asset, const tinygltf::Primitive& primitive,
                                            std::string_view meshName, Scene& scene) {
    if (primitive.indices < 0) {
        logging::fatal(fmt::format("Mesh '{}' has primitive without index accessor", meshName), logging::StackTrace());
    }
    const auto& accessor = accessorAt(asset, primitive.indices);
    if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT &&
        accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
        logging::warn(fmt::format("Mesh '{}' has indices which aren't unsigned shorts or unsigned ints", meshName));
        return 0;
    }
    const std::vector<uint32_t> indices = readAccessorUints(asset, primitive.indices);
    scene.indices.insert(scene.indices.end(), indices.begin(), indices.end());
    return uint32_t(indices.size());
}

int Loader::findAttributeAccessor(const tinygltf::Primitive& primitive, std::string_view attribute,
                                  std::string_view meshName) {
    const auto entry = primitive.attributes.find(std::string(attribute));
    if (entry == primitive.attributes.end()) {
        logging::fatal(fmt::format("Mesh '{}' has primitive that's missing a '{}' attribute", meshName, attribute),
                       logging::StackTrace());
    }
    return entry->second;
}

void Loader::loadMaterials(const tinygltf::Model& asset, Scene& scene) {
    OrmCache ormCache;
    NormalCache normalCache;
    for (const auto& gltfMaterial : asset.materials) {
        const auto& pbr = gltfMaterial.pbrMetallicRoughness;
        const auto& emissive = gltfMaterial.emissiveFactor;
        if (pbr.baseColorFactor.size() != 4 || (!emissive.empty() && emissive.size() != 3)) {
            fail(Error::InvalidGltf, fmt::format("Material '{}' has factors with the wrong number of values",
                                                 gltfMaterial.name));
        }
        Material material;
        material.baseColorFactor = glm::vec4(glm::make_vec4(pbr.baseColorFactor.data()));
        material.metallic = float(pbr.metallicFactor);
        material.roughness = float(pbr.roughnessFactor);
        material.normalScale = gltfMaterial.normalTexture.index >= 0 ? float(gltfMaterial.normalTexture.scale) : 1.0f;
        // The emissive strength extension is not read: its strength is always 1.
        material.emissive = emissive.empty() ? 0.0f : float(std::max({emissive[0], emissive[1], emissive[2]}));
        material.albedoImage = loadMaterialAlbedoTexture(asset, gltfMaterial, scene);
        material.ormImage = loadMaterialOrmTexture(asset, gltfMaterial, scene, ormCache);
        material.normalImage = loadMaterialNormalTexture(asset, gltfMaterial, scene, normalCache);
        scene.materials.push_back(material);
    }
    const auto textures = std::count_if(scene.images.begin(), scene.images.end(),
                                        [](const auto& image) { return image.format != vk::Format::eUndefined; });
    if (std::size_t(textures) > kMaxTextures) {
        logging::fatal(fmt::format("Scene uses {} textures, more than the {} that can be bound", textures,
                                   kMaxTextures),
                       logging::StackTrace());
    }
}

int Loader::loadMaterialAlbedoTexture(const tinygltf::Model& asset, const tinygltf::Material& material,
                                      Scene& scene) {
    const int texture = material.pbrMetallicRoughness.baseColorTexture.index;
    if (texture < 0) {
        return -1;
    }
    const int index = textureImage(asset, texture);
    auto& image = scene.images[std::size_t(index)];
    claimFourChannelImage(image, index, vk::Format::eR8G8B8A8Srgb, "a base colour");
    logging::check(image.format == vk::Format::eR8G8B8A8Srgb, "Format of albedo texture must be R8G8B8A8_SRGB");
    return index;
}

int Loader::loadMaterialOrmTexture(const tinygltf::Model& asset, const tinygltf::Material& material, Scene& scene,
                                   OrmCache& ormCache) {
    const int occlusionTexture = material.occlusionTexture.index;
    const int metallicRoughnessTexture = material.pbrMetallicRoughness.metallicRoughnessTexture.index;
    const int occlusion = occlusionTexture >= 0 ? textureImage(asset, occlusionTexture) : -1;
    const int metallicRoughness = metallicRoughnessTexture >= 0 ? textureImage(asset, metallicRoughnessTexture) : -1;
    if (occlusion < 0 && metallicRoughness < 0) {
        return -1;
    }
    if (occlusion == metallicRoughness) {
        auto& image = scene.images[std::size_t(occlusion)];
        claimFourChannelImage(image, occlusion, vk::Format::eR8G8B8A8Unorm, "an ORM");
        logging::check(image.format == vk::Format::eR8G8B8A8Unorm, "Format of orm texture must be R8G8B8A8_UNORM");
        return occlusion;
    }
    if (occlusion >= 0 && metallicRoughness >= 0) {
        const auto& a = scene.images[std::size_t(occlusion)];
        const auto& b = scene.images[std::size_t(metallicRoughness)];
        if (a.width != b.width || a.height != b.height) {
            logging::fatal("Occlusion and roughness-metalness texture sizes don't match", logging::StackTrace());
        }
    }
    const auto key = std::make_pair(occlusion, metallicRoughness);
    if (const auto cached = ormCache.find(key); cached != ormCache.end()) {
        return cached->second;
    }
    const auto& sized = scene.images[std::size_t(occlusion >= 0 ? occlusion : metallicRoughness)];
    auto orm = PlainImageData<unsigned char>::create(vk::Format::eR8G8B8A8Unorm, sized.width, sized.height);
    orm.fillChannels(std::array<uint32_t, 4>{0, 1, 2, 3}, std::array<unsigned char, 4>{255, 255, 255, 255});
    if (occlusion >= 0) {
        scene.images[std::size_t(occlusion)].copyChannelsTo(orm, std::array{0});
    }
    if (metallicRoughness >= 0) {
        scene.images[std::size_t(metallicRoughness)].copyChannelsTo(orm, std::array{-1, 1, 2});
    }
    const int index = static_cast<int>(scene.images.size());
    ormCache.emplace(key, index);
    scene.images.push_back(std::move(orm));
    return index;
}

int Loader::loadMaterialNormalTexture(const tinygltf::Model& asset, const tinygltf::Material& material, Scene& scene,
                                      NormalCache& normalCache) {
    const int texture = material.normalTexture.index;
    if (texture < 0) {
        return -1;
    }
    const int source = textureImage(asset, texture);
    if (const auto cached = normalCache.find(source); cached != normalCache.end()) {
        return cached->second;
    }
    const auto& sourceImage = scene.images[std::size_t(source)];
    auto normal = PlainImageData<unsigned char>::create(vk::Format::eR8G8Unorm, sourceImage.width, sourceImage.height);
    sourceImage.copyChannelsTo(normal, std::array{0, 1});
    const int index = static_cast<int>(scene.images.size());
    normalCache.emplace(source, index);
    scene.images.push_back(std::move(normal));
    return index;
}

void Loader::loadAnimations(const tinygltf::Model& asset, Scene& scene, NodeAnimations& nodeAnimations) {
    for (std::size_t animationIndex = 0; animationIndex < asset.animations.size(); ++animationIndex) {
        const auto& gltfAnimation = asset.animations[animationIndex];
        if (gltfAnimation.channels.empty()) {
            logging::warn("Ignoring animation because it contains no channel");
            continue;
        }
        // The parser drops a channel whose target lacks its node, but keeps one without any target.
        const int node = gltfAnimation.channels.front().target_node;
        if (node < 0) {
            logging::warn("Ignoring animation because it is not associated with any node");
            continue;
        }
        checkedAt(asset.nodes, node, fmt::format("Target node of animation {}:", animationIndex));

        // Every channel goes into this one record: an animation is taken to move its first
        // channel's node only.
        Animation animation;
        for (const auto& channel : gltfAnimation.channels) {
            if (channel.target_node < 0) {
                fail(Error::InvalidGltf, fmt::format("A channel of animation {} has no target node", animationIndex));
            }
            checkedAt(asset.nodes, channel.target_node, fmt::format("Target node of animation {}:", animationIndex));
            if (channel.target_path == "translation") {
                loadAnimationChannel(asset, gltfAnimation, channel, animation.translationTimes, animation.translations);
            } else if (channel.target_path == "rotation") {
                loadAnimationChannel(asset, gltfAnimation, channel, animation.rotationTimes, animation.rotations);
            } else if (channel.target_path == "scale") {
                loadAnimationChannel(asset, gltfAnimation, channel, animation.scaleTimes, animation.scales);
            } else if (channel.target_path == "weights") {
                logging::debug(fmt::format("Ignoring unsupported weight animation channel of node {}", node));
            } else {
                fail(Error::InvalidGltf, fmt::format("A channel of animation {} has the unknown target path '{}'",
                                                     animationIndex, channel.target_path));
            }
        }
        checkTrack("translation", node, animation.translationTimes, animation.translations);
        checkTrack("rotation", node, animation.rotationTimes, animation.rotations);

        nodeAnimations[uint64_t(node)] = scene.animations.size();
        scene.animations.push_back(std::move(animation));
    }
}

template <typename T>
void Loader::loadAnimationChannel(const tinygltf::Model& asset, const tinygltf::Animation& animation,
                                  const tinygltf::AnimationChannel& channel, std::vector<float>& times,
                                  std::vector<T>& values) {
    const auto& sampler = checkedAt(animation.samplers, channel.sampler, "Animation sampler");
    const auto& input = accessorAt(asset, sampler.input);
    if (input.type != TINYGLTF_TYPE_SCALAR) {
        logging::warn(fmt::format("Ignoring animation channel of node {} because timestamps aren't scalar values",
                                  channel.target_node));
        return;
    }
    const Interpolation interpolation = interpolationOf(sampler.interpolation, channel.sampler);

    std::vector<float> keyTimes;
    appendAccessorData(keyTimes, asset, sampler.input);
    std::vector<T> outputs;
    appendAccessorData(outputs, asset, sampler.output);
    // A cubic spline stores in-tangent, value and out-tangent per key.
    const std::size_t perKey = interpolation == Interpolation::CubicSpline ? 3 : 1;
    if (outputs.size() / perKey < keyTimes.size()) {
        logging::warn(fmt::format("Ignoring animation channel of node {} because it has {} time stamps but {} values",
                                  channel.target_node, keyTimes.size(), outputs.size()));
        return;
    }
    times = std::move(keyTimes);
    values.clear();
    for (std::size_t i = 0; i < times.size(); ++i) {
        values.push_back(perKey == 3 ? outputs[3 * i + 1] : outputs[i]);
    }
}

template void Loader::loadAnimationChannel<glm::vec3>(const tinygltf::Model&, const tinygltf::Animation&,
                                                      const tinygltf::AnimationChannel&, std::vector<float>&,
                                                      std::vector<glm::vec3>&);
template void Loader::loadAnimationChannel<glm::vec4>(const tinygltf::Model&, const tinygltf::Animation&,
                                                      const tinygltf::AnimationChannel&, std::vector<float>&,
                                                      std::vector<glm::vec4>&);

void Loader::loadNodes(const tinygltf::Model& asset, const std::vector<PrimitiveInfo>& primitives,
                       const std::vector<uint64_t>& meshPrimitiveOffsets, const NodeAnimations& nodeAnimations,
                       Scene& scene) {
    // Depth first with an explicit stack, so that a deep hierarchy cannot exhaust the call stack.
    // A node reached a second time means a cycle or a second parent: both are invalid.
    struct Pending {
        int node;
        glm::mat4 parentTransform;
    };
    std::vector<bool> visited(asset.nodes.size(), false);
    std::vector<Pending> pending;
    const auto& roots = checkedAt(asset.scenes, 0, "Scene").nodes;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
        pending.push_back({*root, glm::mat4(1.0f)});
    }
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        const auto& node = checkedAt(asset.nodes, current.node, "Node");
        if (visited[std::size_t(current.node)]) {
            fail(Error::InvalidGltf,
                 fmt::format("Node {} is reached twice from scene 0 (a cycle or a second parent)", current.node));
        }
        visited[std::size_t(current.node)] = true;

        const glm::mat4 worldTransform = current.parentTransform * localTransform(node);
        const auto animation = nodeAnimations.find(uint64_t(current.node));
        const int32_t animationIndex = animation != nodeAnimations.end() ? int32_t(animation->second) : -1;
        loadNode(asset, node, primitives, meshPrimitiveOffsets, worldTransform, animationIndex, scene);

        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
            pending.push_back({*child, worldTransform});
        }
    }
}

void Loader::loadNode(const tinygltf::Model& asset, const tinygltf::Node& node,
                      const std::vector<PrimitiveInfo>& primitives, const std::vector<uint64_t>& meshPrimitiveOffsets,
                      const glm::mat4& worldTransform, int32_t animationIndex, Scene& scene) {
    const auto objectIndex = uint32_t(scene.objects.size());
    scene.objects.push_back(Object{
        .name = node.name,
        .worldTransform = worldTransform,
        .mesh = node.mesh >= 0 ? node.mesh : -1,
        .animation = animationIndex,
    });
    if (node.mesh < 0) {
        Object& object = scene.objects.back();
        if (nodeLightIndex(node) >= 0) {
            loadLight(asset, scene, node, worldTransform, object);
        }
        if (node.camera >= 0 && animationIndex != -1) {
            object.animatedCamera = true;
        }
        return;
    }
    const auto meshIndex = std::size_t(node.mesh);
    const std::size_t primitiveCount = checkedAt(asset.meshes, node.mesh, "Mesh").primitives.size();
    const uint64_t offset = checkedAt(meshPrimitiveOffsets, static_cast<long long>(meshIndex), "Mesh");
    for (std::size_t i = 0; i < primitiveCount; ++i) {
        const PrimitiveInfo& info = checkedAt(primitives, static_cast<long long>(offset + i), "Primitive");
        scene.instances.push_back(Instance{
            .firstIndex = info.firstIndex,
            .indexCount = info.indexCount,
            .vertexOffset = info.vertexOffset,
            .objectIndex = objectIndex,
            .boxIndex = info.boxIndex,
            .materialIndex = info.materialIndex,
        });
    }
}

void Loader::loadLight(const tinygltf::Model& asset, Scene& scene, const tinygltf::Node& node,
                       const glm::mat4& worldTransform, Object& object) {
    const tinygltf::Light& light = checkedAt(asset.lights, nodeLightIndex(node), "Light");
    const glm::vec3 position(worldTransform[3]);
    // The light shines along the node's -Z axis. Adding +0 turns the -0 of a negated zero into +0,
    // so that a light pointing straight up or down gets the yaw atan2(0, 0) = 0 and not -pi.
    const glm::vec3 direction = glm::normalize(-glm::vec3(worldTransform[2])) + glm::vec3(0.0f);
    const float pitch = std::atan2(direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z));
    const float yaw = std::atan2(direction.x, direction.z);
    const glm::vec3 color = light.color.empty() ? glm::vec3(1.0f)
                                                : glm::vec3(float(light.color[0]), float(light.color[1]),
                                                            float(light.color[2]));
    const float intensity = float(light.intensity) / kCandelaPerIntensity;

    if (light.type == "directional") {
        object.directionalLight = int32_t(scene.directionalLights.size());
        scene.directionalLights.push_back({.pitch = pitch, .yaw = yaw, .color = color, .intensity = intensity});
    } else if (light.type == "spot") {
        // The parser always supplies both cone angles (glTF defaults 0 and pi/4), so the 75 degree
        // fallback for a missing outer angle never applies here.
        object.spotLight = int32_t(scene.spotLights.size());
        scene.spotLights.push_back({
            .name = object.name,
            .position = position,
            .pitchDegrees = pitch * kDegreesPerRadian,
            .yawDegrees = yaw * kDegreesPerRadian,
            .color = color,
            .intensity = intensity,
            .outerConeDegrees = float(light.spot.outerConeAngle) * kDegreesPerRadian,
            .innerConeDegrees = float(light.spot.innerConeAngle) * kDegreesPerRadian,
        });
    } else {
        object.pointLight = int32_t(scene.pointLights.size());
        scene.pointLights.push_back({.name = object.name, .position = position, .color = color, .intensity = intensity});
    }
}

glm::mat4 localTransform(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        glm::mat4 matrix;
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 4; ++row) {
                matrix[column][row] = float(node.matrix[std::size_t(column * 4 + row)]);
            }
        }
        return matrix;
    }
    const glm::vec3 translation = node.translation.size() == 3
                                      ? glm::vec3(float(node.translation[0]), float(node.translation[1]),
                                                  float(node.translation[2]))
                                      : glm::vec3(0.0f);
    // glTF stores x, y, z, w; glm's constructor takes w first.
    const glm::quat rotation = node.rotation.size() == 4
                                   ? glm::quat(float(node.rotation[3]), float(node.rotation[0]),
                                               float(node.rotation[1]), float(node.rotation[2]))
                                   : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    const glm::vec3 scale = node.scale.size() == 3
                                ? glm::vec3(float(node.scale[0]), float(node.scale[1]), float(node.scale[2]))
                                : glm::vec3(1.0f);
    return glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation) * glm::scale(glm::mat4(1.0f), scale);
}

int nodeLightIndex(const tinygltf::Node& node) {
    const auto entry = node.extensions.find(std::string(kLightsExtension));
    if (entry == node.extensions.end()) {
        return -1;
    }
    const tinygltf::Value& light = entry->second.Get("light");
    return light.IsInt() ? light.GetNumberAsInt() : -1;
}

void sortInstances(std::vector<Instance>& instances) {
    std::sort(instances.begin(), instances.end(),
              [](const Instance& a, const Instance& b) { return a.materialIndex < b.materialIndex; });
}

} // namespace gltf
