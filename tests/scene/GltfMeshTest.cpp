/*
 * Checks how gltf::Loader turns glTF meshes into the scene's flat index, vertex and bounding-box
 * arrays, using test::GltfBuilder to make small models in memory. loadMeshes runs loadMeshData and
 * collects the per-primitive draw info and the per-mesh offsets into that primitive list. The
 * tests trace how index and vertex counts add up across meshes, how converted and sparse accessors
 * are read, and which fatal or logged messages bad primitives produce.
 */
#include "scene/Gltf.hpp"
#include "support/FatalMessage.hpp"
#include "support/GltfBuilder.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Holds the three outputs of loadMeshData: the scene being filled, one PrimitiveInfo per loaded
// primitive, and one offset per mesh giving where that mesh's primitives start in the primitive
// list.
struct MeshData {
    gltf::Scene scene;
    std::vector<gltf::Loader::PrimitiveInfo> primitives;
    std::vector<uint64_t> offsets;
};

MeshData loadMeshes(const test::GltfBuilder& builder) {
    MeshData data;
    gltf::Loader().loadMeshData(builder.model, data.scene, data.primitives, data.offsets);
    return data;
}

// Zig-zag positions: x counts up from 0 and y alternates 0, 1, so square(5) spans x 0 to 4 and has
// a box max of (4, 1, 0), which the bounds checks below rely on.
std::vector<glm::vec3> square(int count) {
    std::vector<glm::vec3> positions;
    for (int i = 0; i < count; ++i) {
        positions.emplace_back(float(i), float(i % 2), 0.0f);
    }
    return positions;
}

TEST(GltfMeshTest, PrimitivesFollowEachOther) {
    test::GltfBuilder builder;
    const int material = builder.addMaterial();
    builder.addMesh("first", {builder.trianglePrimitive(square(3), {0, 1, 2}, material)});
    builder.addMesh("empty", {});
    builder.addMesh("second", {builder.trianglePrimitive(square(5), {0, 1, 2, 2, 3, 4}, material)});
    // Four vertices but one-byte indices: its index accessor is swapped for a u8 one just below.
    auto bytePrimitive = builder.trianglePrimitive(square(4), {0, 1, 2}, material);
    bytePrimitive.indices = builder.addAccessor(std::vector<uint8_t>{0, 1, 2}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                                TINYGLTF_TYPE_SCALAR);
    // The second primitive of 'bytes' gets no material argument, which should give kNoIndex and a
    // logged warning.
    builder.addMesh("bytes", {bytePrimitive, builder.trianglePrimitive(square(3), {2, 1, 0})});

    // Started before the load so the warnings it logs can be searched afterwards.
    test::LogCapture capture;
    const MeshData data = loadMeshes(builder);

    // The mesh without primitives has the next mesh's offset and an empty box.
    EXPECT_EQ(data.offsets, (std::vector<uint64_t>{0, 1, 1, 2}));
    ASSERT_EQ(data.scene.meshes.size(), 4u);
    EXPECT_EQ(data.scene.meshes[1].name, "empty");
    // An empty box has min at +infinity and max at -infinity, so any first point would replace
    // both.
    EXPECT_TRUE(std::isinf(data.scene.meshes[1].bounds.min.x) && data.scene.meshes[1].bounds.min.x > 0);
    EXPECT_TRUE(std::isinf(data.scene.meshes[1].bounds.max.x) && data.scene.meshes[1].bounds.max.x < 0);

    struct Expected {
        uint32_t firstIndex, indexCount, vertexOffset, materialIndex, boxIndex;
    };
    // Traced: 'first' takes indices 0-2 and vertices 0-2; 'second' starts at index 3 and vertex 3
    // with 6 indices; the u8 primitive starts at index 9 and vertex 3 + 5 = 8 but adds no indices;
    // the last starts at vertex 8 + 4 = 12 and again at index 9.
    const Expected expected[] = {
        {0, 3, 0, 0, 0},
        {3, 6, 3, 0, 1},                   // indices stored unchanged, relative to the primitive
        {9, 0, 8, 0, 2},                   // u8 indices: none appended, vertices kept
        {9, 3, 12, gltf::kNoIndex, 3},     // the first index did not advance
    };
    ASSERT_EQ(data.primitives.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& p = data.primitives[i];
        EXPECT_EQ(p.firstIndex, expected[i].firstIndex) << i;
        EXPECT_EQ(p.indexCount, expected[i].indexCount) << i;
        EXPECT_EQ(p.vertexOffset, expected[i].vertexOffset) << i;
        EXPECT_EQ(p.materialIndex, expected[i].materialIndex) << i;
        EXPECT_EQ(p.boxIndex, expected[i].boxIndex) << i;
    }
    // Each primitive's indices are appended as written, with no vertex offset added: 3 + 6 + 3 =
    // 12 in all.
    EXPECT_EQ(data.scene.indices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 2, 3, 4, 2, 1, 0}));
    // Positions and texcoords hold every primitive's vertices, the u8 one included: 3 + 5 + 4 + 3
    // = 15.
    EXPECT_EQ(data.scene.positions.size(), 15u);
    EXPECT_EQ(data.scene.texcoords.size(), 15u);
    EXPECT_EQ(data.scene.meshes[2].bounds.max, glm::vec3(4, 1, 0));
    EXPECT_EQ(data.scene.meshes[3].bounds.max, glm::vec3(3, 1, 0));

    const std::string log = capture.text();
    EXPECT_NE(log.find("Mesh 'bytes' has indices which aren't unsigned shorts or unsigned ints\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("]: Mesh bytes has no material\n"), std::string::npos) << log;
    // Only 'bytes' has a primitive without a material, so 'first' must not be named.
    EXPECT_EQ(log.find("Mesh first has no material"), std::string::npos) << log;
}

TEST(GltfMeshTest, ReadsConvertedAndSparseAttributes) {
    test::GltfBuilder builder;
    auto primitive = builder.trianglePrimitive(square(3), {0, 1, 2}, builder.addMaterial());
    // Normalised u16 texture coordinates and a sparse POSITION that moves vertex 1 to (7, 8, 9).
    primitive.attributes["TEXCOORD_0"] = builder.addAccessor(std::vector<uint16_t>{0, 65535, 32768, 0, 65535, 65535},
                                                             TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                             TINYGLTF_TYPE_VEC2, true);
    // Turns the builder's plain POSITION accessor into a sparse one by editing it in place.
    auto& position = builder.model.accessors[std::size_t(primitive.attributes["POSITION"])];
    position.sparse.isSparse = true;
    position.sparse.count = 1;
    // Sparse index data: one u8 entry, read from the first of these bytes, selecting vertex 1.
    position.sparse.indices = {0, builder.addBufferView(std::vector<unsigned char>{1, 0, 0, 0}),
                               TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE};
    const std::vector<float> moved = {7, 8, 9};
    // Three floats, 12 bytes, that replace the chosen vertex.
    position.sparse.values = {builder.addBufferView({reinterpret_cast<const unsigned char*>(moved.data()), 12}), 0};
    builder.addMesh("sparse", {primitive});

    const MeshData data = loadMeshes(builder);
    EXPECT_EQ(data.scene.positions[1], glm::vec3(7, 8, 9));
    // The primitive's box is built after the sparse substitution, so (7, 8, 9) becomes its max.
    EXPECT_EQ(data.scene.primitiveBoxes[0].max, glm::vec3(7, 8, 9));
    EXPECT_EQ(data.scene.texcoords[0], glm::vec2(0, 1));
    // 32768 / 65535 is just above one half, hence the tolerance.
    EXPECT_NEAR(data.scene.texcoords[1].x, 0.5f, 1e-4f);
    EXPECT_EQ(data.scene.texcoords[2], glm::vec2(1, 1));
}

TEST(GltfMeshTest, KeepsLargeShortIndices) {
    test::GltfBuilder builder;
    // 65535 is the largest u16 value; it must reach the scene as an ordinary index.
    auto primitive = builder.trianglePrimitive(square(3), {65535, 0, 1});
    gltf::Scene scene;
    // Called directly, it returns how many indices it appended.
    EXPECT_EQ(gltf::Loader().appendMeshPrimitiveIndices(builder.model, primitive, "big", scene), 3u);
    EXPECT_EQ(scene.indices, (std::vector<uint32_t>{65535, 0, 1}));
}

TEST(GltfMeshTest, NamesTheFirstMissingAttribute) {
    struct Case {
        std::vector<std::string> removed;
        std::string named;
    };
    // Each case removes some attributes and expects the first missing one, in the order POSITION,
    // NORMAL, TANGENT, TEXCOORD_0, to be named, whatever else is gone.
    const Case cases[] = {
        {{"POSITION", "NORMAL", "TANGENT", "TEXCOORD_0"}, "POSITION"},
        {{"TEXCOORD_0", "NORMAL"}, "NORMAL"},
        {{"TEXCOORD_0", "TANGENT"}, "TANGENT"},
        {{"TEXCOORD_0"}, "TEXCOORD_0"},
    };
    for (const auto& c : cases) {
        // A new builder per case, so removals don't carry over.
        test::GltfBuilder builder;
        auto primitive = builder.trianglePrimitive(square(3), {0, 1, 2});
        for (const auto& name : c.removed) {
            primitive.attributes.erase(name);
        }
        builder.addMesh("holes", {primitive});
        EXPECT_EQ(test::fatalMessage([&] { loadMeshes(builder); }),
                  "Mesh 'holes' has primitive that's missing a '" + c.named + "' attribute");
    }
}

} // namespace
