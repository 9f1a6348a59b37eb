/*
 * Loads the triangle primitives of every glTF mesh into the scene's shared, concatenated arrays:
 * indices go to scene.indices, the four vertex attributes to their own arrays in lockstep, and one
 * box per primitive to scene.primitiveBoxes. loadMeshData walks the meshes in order and calls
 * loadMeshPrimitive for each primitive. That call returns the vertex count in the high 32 bits and
 * the index count in the low 32 bits. loadMeshData turns these counts into running offsets stored
 * in PrimitiveInfo. Indices stay relative to their primitive's first vertex, so a draw needs
 * vertexOffset. Malformed input ends the program through logging::fatal.
 */
#include "scene/Gltf.hpp"

#include "backend/Logging.hpp"
#include "scene/GltfAccessor.hpp"
#include "scene/GltfError.hpp"

#include <fmt/format.h>

namespace gltf {

// Appends one PrimitiveInfo per primitive and one offset per mesh, so the primitives of mesh i
// start at primitives[meshPrimitiveOffsets[i]]. For example, meshes with 2 and 3 primitives give
// the offsets 0 and 2.
void Loader::loadMeshData(const tinygltf::Model& asset, Scene& scene, std::vector<PrimitiveInfo>& primitives,
                          std::vector<uint64_t>& meshPrimitiveOffsets) {
    // Where the next primitive starts in the concatenated index and vertex data, counted from
    // zero.
    uint64_t nextFirstIndex = 0;
    uint64_t nextVertexOffset = 0;
    for (const auto& gltfMesh : asset.meshes) {
        meshPrimitiveOffsets.push_back(primitives.size());
        scene.meshes.push_back(Mesh{gltfMesh.name, AABB{}});
        for (const auto& primitive : gltfMesh.primitives) {
            // The low half is the index count and the high half the vertex count.
            const uint64_t counts = loadMeshPrimitive(asset, primitive, gltfMesh.name, scene, scene.meshes.back());
            const uint32_t indexCount = uint32_t(counts);
            const uint32_t vertexCount = uint32_t(counts >> 32);
            // A material of -1 means none. Any other value must be in range, or checkedAt rejects
            // it.
            if (primitive.material != -1) {
                checkedAt(asset.materials, primitive.material, fmt::format("Material of mesh '{}':", gltfMesh.name));
            }
            // boxIndex is size - 1 because loadMeshPrimitive has just pushed this primitive's box.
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
            // The sums become the next primitive's offsets, which are cast to 32 bits. Stopping
            // here keeps those casts from wrapping.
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
    // Marks the start of this primitive's own indices, so the range check below covers only them.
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
    // The vertex count comes from how much the positions grew.
    const std::size_t vertexCount = scene.positions.size() - firstVertex;
    // Totals are compared, not increments. Every earlier call left the four arrays equal in
    // length, so equal totals mean equal counts for this primitive too.
    if (scene.normals.size() != scene.positions.size() || scene.tangents.size() != scene.positions.size() ||
        scene.texcoords.size() != scene.positions.size()) {
        logging::fatal(fmt::format("Mesh '{}' has attributes of different lengths", meshName), logging::StackTrace());
    }
    // Indices are relative to the primitive's first vertex, so each must be below its vertex
    // count.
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
    // For example, 24 vertices and 36 indices give (24 << 32) | 36.
    return uint64_t(vertexCount) << 32 | indexCount;
}

uint32_t Loader::appendMeshPrimitiveIndices(const tinygltf::Model& asset, const tinygltf::Primitive& primitive,
                                            std::string_view meshName, Scene& scene) {
    if (primitive.indices < 0) {
        logging::fatal(fmt::format("Mesh '{}' has primitive without index accessor", meshName), logging::StackTrace());
    }
    const auto& accessor = accessorAt(asset, primitive.indices);
    // Any other index type, such as unsigned bytes, adds no indices and returns 0. The vertices
    // are still appended, and the primitive gets a zero-length draw.
    if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT &&
        accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
        logging::warn(fmt::format("Mesh '{}' has indices which aren't unsigned shorts or unsigned ints", meshName));
        return 0;
    }
    const std::vector<uint32_t> indices = readAccessorUints(asset, primitive.indices);
    scene.indices.insert(scene.indices.end(), indices.begin(), indices.end());
    return uint32_t(indices.size());
}

// Returns the accessor index for the attribute. A missing attribute is fatal, so POSITION, NORMAL,
// TANGENT and TEXCOORD_0 are all required.
int Loader::findAttributeAccessor(const tinygltf::Primitive& primitive, std::string_view attribute,
                                  std::string_view meshName) {
    const auto entry = primitive.attributes.find(std::string(attribute));
    if (entry == primitive.attributes.end()) {
        logging::fatal(fmt::format("Mesh '{}' has primitive that's missing a '{}' attribute", meshName, attribute),
                       logging::StackTrace());
    }
    return entry->second;
}

} // namespace gltf
