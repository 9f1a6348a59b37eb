/*
 * Exercises the glTF accessor readers: readAccessorFloats with a required component count,
 * readAccessorUints, and appendAccessorData into GLM vectors. Each test builds a small model with
 * the GltfBuilder, whose buffer views lie one after another in buffer 0, and reads the raw bytes
 * back with normalisation, byte stride, offsets and sparse substitution applied. An accessor that
 * does not fit its view, a view that does not fit its buffer, or a type that does not match ends
 * in one fixed fatal message, and the log names the cause.
 */
#include "scene/GltfAccessor.hpp"
#include "support/FatalMessage.hpp"
#include "support/GltfBuilder.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Copies the values' object bytes into a byte vector, the raw form that a buffer view holds.
template <typename T>
std::vector<unsigned char> bytesOf(const std::vector<T>& values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Normalised unsigned integers are divided by the type's maximum: 51 / 255 = 13107 / 65535 = 0.2.
// Normalised signed integers are divided by the positive maximum and clamped at -1, so bytes -128
// and -127 both give -1. Unnormalised integers keep their value, and floats ignore the normalised
// flag.
TEST(GltfAccessorTest, ConvertsEveryComponentType) {
    struct Case {
        std::vector<unsigned char> bytes;
        int componentType;
        bool normalized;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {{0, 255, 51}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, true, {0.0f, 1.0f, 0.2f}},
        {{0, 255, 51}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, false, {0.0f, 255.0f, 51.0f}},
        {bytesOf<uint16_t>({0, 65535, 13107}), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, true, {0.0f, 1.0f, 0.2f}},
        {bytesOf<int8_t>({-128, -127, 127, 0}), TINYGLTF_COMPONENT_TYPE_BYTE, true, {-1.0f, -1.0f, 1.0f, 0.0f}},
        {bytesOf<int8_t>({-5, 7}), TINYGLTF_COMPONENT_TYPE_BYTE, false, {-5.0f, 7.0f}},
        {bytesOf<int16_t>({-32768, 32767, 0}), TINYGLTF_COMPONENT_TYPE_SHORT, true, {-1.0f, 1.0f, 0.0f}},
        {bytesOf<int16_t>({-300}), TINYGLTF_COMPONENT_TYPE_SHORT, false, {-300.0f}},
        {bytesOf<uint32_t>({123456}), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, false, {123456.0f}},
        {bytesOf<float>({1.5f, -2.25f}), TINYGLTF_COMPONENT_TYPE_FLOAT, true, {1.5f, -2.25f}},
    };
    for (const auto& c : cases) {
        test::GltfBuilder builder;
        const int view = builder.addBufferView(c.bytes);
        const int accessor = builder.addAccessorOver(view, c.componentType, TINYGLTF_TYPE_SCALAR, c.expected.size(),
                                                     c.normalized);
        // The last argument is the number of components each element must have, which is 1 for
        // these scalars.
        const auto values = gltf::readAccessorFloats(builder.model, accessor, 1);
        ASSERT_EQ(values.size(), c.expected.size()) << c.componentType;
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_NEAR(values[i], c.expected[i], 1e-6f) << c.componentType << " normalized " << c.normalized
                                                         << " element " << i;
        }
    }
}

TEST(GltfAccessorTest, HonoursStrideAndOffsets) {
    // Interleaved records of (vec2 a, float b): read b of records 1 and 2 and a of all three.
    const std::vector<float> records = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    test::GltfBuilder builder;
    // A stride of 12 bytes makes each record three floats.
    const int view = builder.addBufferView(bytesOf(records), 12);
    // Accessor a reads the first two floats of each record: (1, 2), (4, 5), (7, 8).
    const int a = builder.addAccessorOver(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 3);
    const int b = builder.addAccessorOver(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 2);
    // Byte 20 is the start of record 1 (12) plus the 8 bytes of a, so b reads 6 and, one stride
    // later, 9.
    builder.model.accessors[std::size_t(b)].byteOffset = 12 + 8;

    std::vector<glm::vec2> pairs = {glm::vec2(-1.0f)};
    // The data is appended after what the vector already holds, so the leading -1 element stays.
    gltf::appendAccessorData(pairs, builder.model, a);
    EXPECT_EQ(pairs, (std::vector<glm::vec2>{glm::vec2(-1.0f), {1, 2}, {4, 5}, {7, 8}}));
    EXPECT_EQ(gltf::readAccessorFloats(builder.model, b, 1), (std::vector<float>{6, 9}));
}

TEST(GltfAccessorTest, AppliesSparseValues) {
    test::GltfBuilder builder;
    const int base = builder.addFloats({1, 2, 3, 4}, TINYGLTF_TYPE_SCALAR);
    // The unsigned byte indices 1 and 3 pick the elements that take the values 20 and 40.
    const int indices = builder.addBufferView(std::vector<unsigned char>{1, 3});
    const int values = builder.addBufferView(bytesOf<float>({20, 40}));
    auto& accessor = builder.model.accessors[std::size_t(base)];
    accessor.sparse = {};
    accessor.sparse.isSparse = true;
    accessor.sparse.count = 2;
    // The index fields are byte offset, buffer view and component type; the value fields below are
    // buffer view and byte offset.
    accessor.sparse.indices = {0, indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE};
    accessor.sparse.values = {values, 0};
    EXPECT_EQ(gltf::readAccessorFloats(builder.model, base, 1), (std::vector<float>{1, 20, 3, 40}));

    // Without a buffer view the base is zeros.
    accessor.bufferView = -1;
    EXPECT_EQ(gltf::readAccessorFloats(builder.model, base, 1), (std::vector<float>{0, 20, 0, 40}));
}

// Each unsigned type is widened to uint32_t unchanged, including 4000000000, which only an
// unsigned 32-bit value holds.
TEST(GltfAccessorTest, ReadsUnsignedIntegers) {
    test::GltfBuilder builder;
    const int bytes = builder.addAccessor(std::vector<uint8_t>{0, 255}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                          TINYGLTF_TYPE_SCALAR);
    const int shorts = builder.addAccessor(std::vector<uint16_t>{65535, 2}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                           TINYGLTF_TYPE_SCALAR);
    const int ints = builder.addAccessor(std::vector<uint32_t>{4000000000u}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                         TINYGLTF_TYPE_SCALAR);
    EXPECT_EQ(gltf::readAccessorUints(builder.model, bytes), (std::vector<uint32_t>{0, 255}));
    EXPECT_EQ(gltf::readAccessorUints(builder.model, shorts), (std::vector<uint32_t>{65535, 2}));
    EXPECT_EQ(gltf::readAccessorUints(builder.model, ints), (std::vector<uint32_t>{4000000000u}));
}

// Buffer 0 holds view 0 (24 bytes of floats), view 1 (4 bytes, the first being 7) and view 2 (4
// zero bytes), 32 bytes in all. Each case breaks one rule of that layout, and the load must stop
// with the fixed message while the log carries the detail.
TEST(GltfAccessorTest, RefusesWhatDoesNotFit) {
    constexpr auto huge = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::string name;
        std::function<void(tinygltf::Model&)> spoil; // accessor 0 is VEC3 float, 2 elements, view 0 of 24 bytes
        std::string logged;
        // The component count passed to the reader; only the type-mismatch case asks for 2.
        int components = 3;
    };
    const Case cases[] = {
        {"one element too many", [](auto& m) { m.accessors[0].count = 3; }, "do not fit in buffer view 0 of 24 bytes"},
        {"count that overflows", [&](auto& m) { m.accessors[0].count = huge; }, "do not fit in buffer view 0"},
        {"offset past the view", [](auto& m) { m.accessors[0].byteOffset = 4; }, "do not fit in buffer view 0"},
        {"view past the buffer", [](auto& m) { m.bufferViews[0].byteOffset = 12; }, "does not fit in buffer 0 of 32 bytes"},
        {"view length that overflows", [&](auto& m) { m.bufferViews[0].byteLength = huge; }, "does not fit in buffer 0"},
        {"stride below the element", [](auto& m) { m.bufferViews[0].byteStride = 8; }, "a byte stride of 8"},
        {"missing view", [](auto& m) { m.accessors[0].bufferView = 9; }, "Buffer view 9 does not exist"},
        {"missing buffer", [](auto& m) { m.bufferViews[0].buffer = 1; }, "Buffer 1 does not exist"},
        {"type mismatch", [](auto&) {}, "Accessor 0 has type VEC3 where VEC2 is needed", 2},
        {"matrix type", [](auto& m) { m.accessors[0].type = TINYGLTF_TYPE_MAT3; }, "has type MAT3 where VEC3"},
        {"double components", [](auto& m) { m.accessors[0].componentType = TINYGLTF_COMPONENT_TYPE_DOUBLE; },
         "unsupported component type 5130"},
        {"zeros beyond the file's data",
         [](auto& m) {
             m.accessors[0].bufferView = -1;
             // With no view behind it, the reader refuses to make up 2^30 zero-filled elements.
             m.accessors[0].count = 1u << 30;
         },
         "has no buffer view and 1073741824 elements"},
        {"sparse index past the end",
         [](auto& m) {
             auto& sparse = m.accessors[0].sparse;
             sparse.isSparse = true;
             sparse.count = 1;
             // Index view 1 holds the byte 7, which lies past the accessor's 2 elements.
             sparse.indices = {0, 1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE};
             sparse.values = {0, 0};
         },
         "sparse index 7 for 2 elements"},
        {"more sparse values than elements",
         [](auto& m) {
             auto& sparse = m.accessors[0].sparse;
             sparse.isSparse = true;
             // Three sparse values cannot replace elements in an accessor that has only 2.
             sparse.count = 3;
             sparse.indices = {0, 1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE};
             sparse.values = {0, 0};
         },
         "3 sparse values for 2 elements"},
        {"sparse values past the view",
         [](auto& m) {
             auto& sparse = m.accessors[0].sparse;
             sparse.isSparse = true;
             sparse.count = 1;
             sparse.indices = {0, 2, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE};
             // Offset 16 in the 24-byte view leaves 8 bytes, too few for one 12-byte VEC3 float
             // value.
             sparse.values = {0, 16};
         },
         "sparse values: 1 elements of 12 bytes"},
        {"negative sparse offset",
         [](auto& m) {
             auto& sparse = m.accessors[0].sparse;
             sparse.isSparse = true;
             sparse.count = 1;
             // The byte offset of the sparse indices is negative.
             sparse.indices = {-4, 2, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE};
             sparse.values = {0, 0};
         },
         "negative sparse byte offset"},
    };
    for (const auto& c : cases) {
        test::GltfBuilder builder;
        builder.addFloats({1, 2, 3, 4, 5, 6}, TINYGLTF_TYPE_VEC3);
        builder.addBufferView(std::vector<unsigned char>{7, 0, 0, 0});
        builder.addBufferView(std::vector<unsigned char>{0, 0, 0, 0});
        c.spoil(builder.model);
        test::LogCapture capture;
        // The fatal message is the same for every case; only the captured log tells the causes
        // apart.
        EXPECT_EQ(test::fatalMessage([&] { gltf::readAccessorFloats(builder.model, 0, c.components); }),
                  "Failed to load GLTF: InvalidGltf")
            << c.name;
        EXPECT_NE(capture.text().find(c.logged), std::string::npos) << c.name << ": " << capture.text();
    }

    // readAccessorUints accepts only unsigned integer components, so a float accessor is refused
    // with its type code 5126. An index past the end is refused with the number of accessors that
    // exist.
    test::GltfBuilder builder;
    builder.addFloats({1}, TINYGLTF_TYPE_SCALAR);
    test::LogCapture capture;
    EXPECT_EQ(test::fatalMessage([&] { gltf::readAccessorUints(builder.model, 0); }),
              "Failed to load GLTF: InvalidGltf");
    EXPECT_EQ(test::fatalMessage([&] { gltf::readAccessorUints(builder.model, 1); }),
              "Failed to load GLTF: InvalidGltf");
    EXPECT_NE(capture.text().find("unsupported component type 5126"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("Accessor 1 does not exist (there are 1)"), std::string::npos) << capture.text();
}

} // namespace
