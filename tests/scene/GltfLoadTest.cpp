/*
 * Tests gltf::Loader on a one-triangle scene built by test::GltfBuilder, on copies of it spoiled
 * in the model, in the JSON text or in the raw GLB bytes, and on embedded images of several kinds.
 * The helpers at the top read and write little-endian 32-bit words in the GLB bytes. triangleGlb
 * changes the builder's model before writing, editedGlb changes the finished bytes, and editedJson
 * rewrites only the JSON chunk. Each refusal checks the exact fatal message, a detail in the log
 * and the general line naming the path. Image loads that could hang run in a child process.
 */
#include "scene/Gltf.hpp"
#include "support/ChildFatalMessage.hpp"
#include "support/FatalMessage.hpp"
#include "support/GltfBuilder.hpp"
#include "support/ImageFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the value least significant byte first, the byte order of GLB header and chunk words;
// bytes[offset + 3] must already exist.
void putU32(Bytes& bytes, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + std::size_t(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Reverses putU32: bytes 4, 0, 0, 0 read as 4, and 0, 1, 0, 0 as 256.
uint32_t getU32(const Bytes& bytes, std::size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

Bytes textBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The triangle scene as GLB bytes, changed by `spoil` first.
Bytes triangleGlb(const std::function<void(test::GltfBuilder&)>& spoil = {}) {
    // Each call starts from a new builder, so one case's spoil never reaches another.
    auto builder = test::oneTriangle();
    if (spoil) {
        spoil(builder);
    }
    return builder.glb();
}

// The triangle GLB with its bytes changed by `spoil`.
Bytes editedGlb(const std::function<void(Bytes&)>& spoil) {
    Bytes bytes = triangleGlb();
    spoil(bytes);
    return bytes;
}

// The triangle GLB with its JSON text changed by `edit`, BIN chunk kept.
Bytes editedJson(const std::function<void(std::string&)>& edit) {
    // The triangle GLB is parsed back into its JSON text and BIN bytes, and makeGlb wraps the
    // edited text and the kept BIN bytes in a new container.
    auto parts = test::splitGlb(triangleGlb());
    edit(parts.json);
    return test::makeGlb(parts.json, parts.bin);
}

// Only the first occurrence is replaced. The ASSERT fails the test when the text to replace is
// absent, rather than letting an unchanged file load.
void replace(std::string& text, std::string_view from, std::string_view to) {
    const auto position = text.find(from);
    ASSERT_NE(position, std::string::npos) << from << " in " << text;
    text.replace(position, from.size(), to);
}

TEST(GltfLoadTest, LoadsATriangle) {
    test::TemporaryDirectory directory;
    const auto path = directory.path() / "triangle.glb";
    auto builder = test::oneTriangle();
    // The box comes from the data, not from what the accessor claims.
    auto& position = builder.model.accessors[std::size_t(builder.model.meshes[0].primitives[0].attributes["POSITION"])];
    // This ±5 box disagrees with the vertices, so the expected box of (0,0,0) to (1,1,0) shows the
    // loader measured the positions.
    position.minValues = {-5, -5, -5};
    position.maxValues = {5, 5, 5};
    builder.writeGlb(path);

    // Made before the load so that an empty text proves the load logged nothing.
    test::LogCapture capture;
    const gltf::Scene scene = gltf::Loader().load(path);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(scene.positions, (std::vector<glm::vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(scene.normals.size(), 3u);
    EXPECT_EQ(scene.tangents[2], glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(scene.texcoords[1], glm::vec2(1, 0));
    EXPECT_EQ(scene.indices, (std::vector<uint32_t>{0, 1, 2}));
    ASSERT_EQ(scene.primitiveBoxes.size(), 1u);
    EXPECT_EQ(scene.primitiveBoxes[0].min, glm::vec3(0, 0, 0));
    EXPECT_EQ(scene.primitiveBoxes[0].max, glm::vec3(1, 1, 0));
    ASSERT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(scene.meshes[0].name, "tri");
    EXPECT_EQ(scene.meshes[0].bounds.max, glm::vec3(1, 1, 0));
    // One node holding a mesh of one primitive gives one instance starting at offset 0, with its
    // object, box and material indices all at entry 0.
    ASSERT_EQ(scene.instances.size(), 1u);
    const gltf::Instance& instance = scene.instances[0];
    EXPECT_EQ(instance.firstIndex, 0u);
    EXPECT_EQ(instance.indexCount, 3u);
    EXPECT_EQ(instance.vertexOffset, 0u);
    EXPECT_EQ(instance.objectIndex, 0u);
    EXPECT_EQ(instance.boxIndex, 0u);
    EXPECT_EQ(instance.materialIndex, 0u);
    ASSERT_EQ(scene.objects.size(), 1u);
    EXPECT_EQ(scene.objects[0].name, "node");
    EXPECT_EQ(scene.objects[0].mesh, 0);
    EXPECT_EQ(scene.materials.size(), 1u);
    EXPECT_TRUE(scene.images.empty());
    EXPECT_TRUE(scene.animations.empty());
}

TEST(GltfLoadTest, AcceptsEmbeddedDataInEveryContainerForm) {
    test::TemporaryDirectory directory;
    std::vector<std::pair<std::string, Bytes>> files;

    // JSON glTF with its buffer as a base64 data URI.
    tinygltf::TinyGLTF writer;
    // The two false arguments ask tinygltf for compact JSON text rather than binary GLB.
    std::ostringstream json;
    auto builder = test::oneTriangle();
    // KHR_lights_punctual as a required extension is accepted here, unlike EXT_x in the refusal
    // cases below.
    builder.model.extensionsRequired = {"KHR_lights_punctual"};
    ASSERT_TRUE(writer.WriteGltfSceneToStream(&builder.model, json, false, false));
    files.emplace_back("embedded.gltf", textBytes(json.str()));

    // GLB with an unknown chunk after the BIN chunk and bytes after the declared length.
    Bytes extended = triangleGlb();
    // The total file length, read from the GLB header word at byte 8.
    const uint32_t length = getU32(extended, 8);
    // A chunk is a length word, a type word and that many bytes; here the length is 4, the type is
    // one the loader does not know, and the data is one zero word, 12 bytes in all.
    for (const uint32_t word : {4u, 0x54534554u, 0u}) {
        extended.push_back(static_cast<unsigned char>(word));
        extended.push_back(static_cast<unsigned char>(word >> 8));
        extended.push_back(static_cast<unsigned char>(word >> 16));
        extended.push_back(static_cast<unsigned char>(word >> 24));
    }
    // Only the 12 bytes of the new chunk are added to the declared length, so the three bytes
    // appended next lie past it.
    putU32(extended, 8, length + 12);
    extended.insert(extended.end(), {1, 2, 3});
    files.emplace_back("extended.glb", extended);

    // Both forms must yield the triangle's 3 positions and 1 instance.
    for (const auto& [name, bytes] : files) {
        const auto path = directory.path() / name;
        test::writeFile(path, bytes);
        const gltf::Scene scene = gltf::Loader().load(path);
        EXPECT_EQ(scene.positions.size(), 3u) << name;
        EXPECT_EQ(scene.instances.size(), 1u) << name;
    }
}

// The message with "<file>" replaced by the path.
std::string withFile(std::string message, const std::filesystem::path& path) {
    if (const auto at = message.find("<file>"); at != std::string::npos) {
        message.replace(at, 6, path.string());
    }
    return message;
}

TEST(GltfLoadTest, RefusesBadFilesWithClearErrors) {
    // One refusal: the bytes to write, the exact fatal message expected, a piece of text that must
    // appear in the log, and the name the file is written under.
    struct Case {
        std::string name;
        std::function<Bytes()> bytes;
        std::string message;
        std::string logged = "";
        std::string fileName = "scene.glb";
    };
    // A minimal glTF whose only scene has no nodes, left without its closing brace so a case can
    // append an images array and close it.
    const std::string noScene = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[]}])";
    // The container cases edit header words. Byte 4 is the version, 8 the total length, 12 the
    // JSON chunk's length and 16 its type, and the BIN chunk's length sits at 20 plus the JSON
    // length. For example, the lying JSON length writes 0xFFFFFFF0, which the message prints as
    // 4294967280. Taking 1 from the JSON length leaves it no longer a multiple of 4.
    const Case cases[] = {
        // The container
        {"empty file", [] { return Bytes(); }, "Failed to load GLTF: InvalidGLB"},
        {"truncated header", [] { return editedGlb([](Bytes& b) { b.resize(10); }); },
         "Failed to load GLTF: InvalidGLB", "fewer than the 12 of a GLB header"},
        {"wrong magic", [] { return editedGlb([](Bytes& b) { b[3] = 'X'; }); }, "Failed to load GLTF: InvalidGLB",
         "neither with the GLB magic"},
        {"wrong version", [] { return editedGlb([](Bytes& b) { putU32(b, 4, 1); }); },
         "Failed to load GLTF: InvalidGLB", "GLB version 1 is not 2"},
        {"length beyond the file", [] { return editedGlb([](Bytes& b) { putU32(b, 8, uint32_t(b.size() + 4)); }); },
         "Failed to load GLTF: InvalidGLB", "gives a length of"},
        {"JSON chunk length that lies", [] { return editedGlb([](Bytes& b) { putU32(b, 12, 0xFFFFFFF0u); }); },
         "Failed to load GLTF: InvalidGLB", "The chunk at byte 12 claims 4294967280 bytes"},
        {"BIN chunk length that lies",
         [] { return editedGlb([](Bytes& b) { putU32(b, 20 + getU32(b, 12), getU32(b, 20 + getU32(b, 12)) + 4); }); },
         "Failed to load GLTF: InvalidGLB", "claims"},
        {"unaligned chunk", [] { return editedGlb([](Bytes& b) { putU32(b, 12, getU32(b, 12) - 1); }); },
         "Failed to load GLTF: InvalidGLB", "not a multiple of 4"},
        {"BIN chunk first",
         [] {
             // Overwrites the first chunk's type word at byte 16, so the chunk after the header is
             // no longer typed as JSON.
             return editedGlb([](Bytes& b) { putU32(b, 16, 0x004E4942); });
         },
         "Failed to load GLTF: InvalidGLB", "The first chunk is not the JSON chunk"},
        {"missing BIN chunk", [] { return test::makeGlb(test::splitGlb(triangleGlb()).json); },
         "Failed to load GLTF: InvalidGltf", "empty BIN chunk"},
        {"buffer of zero bytes", [] { return editedJson([](std::string& j) { replace(j, "\"buffers\":[{\"byteLength\":", "\"buffers\":[{\"byteLength\":0,\"x\":"); }); },
         "Failed to load GLTF: InvalidGltf", "content it cannot handle"},
        {"not glTF at all", [] { return textBytes("hello"); }, "Failed to load GLTF: InvalidGLB"},
        // The JSON
        {"bad JSON in a GLB", [] { return test::makeGlb(R"({"asset": {"version": "2.0"})"); },
         "Failed to load GLTF: InvalidJson", "parse error"},
        {"bad JSON file", [] { return textBytes(R"({"asset": {"version": "2.0"})"); },
         "Failed to load GLTF: InvalidJson", "parse error", "scene.gltf"},
        {"JSON nested too deep", [] { return textBytes("{\"extras\":" + std::string(100000, '[')); },
         "Failed to load GLTF: InvalidJson", "nests deeper than 512 levels", "scene.gltf"},
        {"JSON that is no glTF", [] { return textBytes(R"({"x": 1})"); }, "Failed to load GLTF: InvalidGltf",
         "\"asset\" object not found", "scene.gltf"},
        {"unsupported required extension",
         [] { return triangleGlb([](auto& b) { b.model.extensionsRequired = {"KHR_lights_punctual", "EXT_x"}; }); },
         "Failed to load GLTF: MissingExtensions", "does not support: [\"EXT_x\"]"},
        // External data
        {"external buffer",
         [] { return textBytes(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"external.bin"}]})"); },
         "Failed to load GLTF: InvalidGltf", "external file 'external.bin'; only data inside the file is read",
         "scene.gltf"},
        {"external image", [=] { return textBytes(noScene + R"(,"images":[{"uri":"picture.png"}]})"); },
         "Failed to load GLTF: InvalidGltf", "external file 'picture.png'; only data inside the file is read",
         "scene.gltf"},
        {"buffer without data",
         [] { return textBytes(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4}]})"); },
         "Failed to load GLTF: InvalidGltf", "A buffer or image has no data", "scene.gltf"},
        {"unsupported data URI",
         [] {
             // The payload is a single byte, yet the URI is refused because it lacks the base64
             // marker.
             return textBytes(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":1,"uri":"data:application/gltf-buffer,0"}]})");
         },
         "Failed to load GLTF: InvalidGltf", "The data URI 'data:application/gltf-buffer,0' is not base64 data",
         "scene.gltf"},
        {"image as data URI",
         [=] { return textBytes(noScene + R"(,"images":[{"uri":"data:image/png;base64,iVBORw0KGgo="}]})"); },
         "Image data source must be a buffer view (image 0)", "", "scene.gltf"},
        // Structure
        {"no scene", [] { return triangleGlb([](auto& b) { b.model.scenes.clear(); }); },
         "Failed to load GLTF: InvalidGltf", "The file has no scene"},
        {"node cycle", [] { return triangleGlb([](auto& b) { b.model.nodes[0].children = {1}; b.addNode("back", -1, {0}); }); },
         "Failed to load GLTF: InvalidGltf", "Node 0 is reached twice"},
        {"second parent",
         [] {
             // Node 0 stays a root and is also listed as the child of the new root, so it is
             // reached from two parents.
             return triangleGlb([](auto& b) {
                 b.setRoots({0, b.addNode("a", -1, {0})});
             });
         },
         "Failed to load GLTF: InvalidGltf", "Node 0 is reached twice"},
        {"root out of range", [] { return triangleGlb([](auto& b) { b.setRoots({0, 7}); }); },
         "Failed to load GLTF: InvalidGltf", "Root node of scene 0: 7 does not exist (there are 1)"},
        {"child out of range", [] { return triangleGlb([](auto& b) { b.model.nodes[0].children = {9}; }); },
         "Failed to load GLTF: InvalidGltf", "Child node of node 0: 9 does not exist"},
        {"mesh out of range", [] { return triangleGlb([](auto& b) { b.model.nodes[0].mesh = 5; }); },
         "Failed to load GLTF: InvalidGltf", "Mesh of node 0: 5 does not exist"},
        {"camera out of range", [] { return triangleGlb([](auto& b) { b.model.nodes[0].camera = 0; }); },
         "Failed to load GLTF: InvalidGltf", "Camera of node 0: 0 does not exist"},
        {"light out of range", [] { return triangleGlb([](auto& b) { b.attachLight(0, 3); }); },
         "Failed to load GLTF: InvalidGltf", "Light of node 0: 3 does not exist"},
        {"transform of the wrong size", [] { return triangleGlb([](auto& b) { b.model.nodes[0].matrix = {1, 0, 0}; }); },
         "Failed to load GLTF: InvalidGltf", "Node 0 has a transform with the wrong number of values"},
        {"unknown light type",
         [] { return triangleGlb([](auto& b) { b.attachLight(b.addNode("l"), b.addLight("area")); }); },
         "Failed to load GLTF: InvalidGltf", "Light 0 has the unknown type 'area'"},
        {"material out of range",
         [] { return triangleGlb([](auto& b) { b.model.meshes[0].primitives[0].material = 4; }); },
         "Failed to load GLTF: InvalidGltf", "Material of mesh 'tri': 4 does not exist"},
        {"texture out of range",
         [] {
             // The triangle scene has no texture 3.
             return triangleGlb([](auto& b) { b.model.materials[0].pbrMetallicRoughness.baseColorTexture.index = 3; });
         },
         "Failed to load GLTF: InvalidGltf", "Texture 3 does not exist"},
        {"no draws", [] { return triangleGlb([](auto& b) { b.setRoots({b.addNode("empty")}); }); },
         "Scene has no draws"},
        // Mesh data
        {"accessor out of bounds",
         [] {
             // Four elements of 12 bytes need 48 bytes, while the data written holds three
             // positions.
             return triangleGlb([](auto& b) {
                 b.model.accessors[std::size_t(b.model.meshes[0].primitives[0].attributes["POSITION"])].count = 4;
             });
         },
         "Failed to load GLTF: InvalidGltf", "4 elements of 12 bytes"},
        {"index out of range",
         [] {
             return triangleGlb([](auto& b) {
                 auto& primitive = b.model.meshes[0].primitives[0];
                 // Index 3 names a fourth vertex, but the triangle has only vertices 0 to 2.
                 primitive.indices = b.addAccessor(std::vector<uint16_t>{0, 1, 3}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                   TINYGLTF_TYPE_SCALAR);
             });
         },
         "Mesh 'tri' has the index 3 but only 3 vertices"},
        {"unequal attribute counts",
         [] {
             return triangleGlb([](auto& b) {
                 // Two normals against three positions.
                 b.model.meshes[0].primitives[0].attributes["NORMAL"] = b.addFloats({0, 0, 1, 0, 0, 1}, TINYGLTF_TYPE_VEC3);
             });
         },
         "Mesh 'tri' has attributes of different lengths"},
        {"non-triangle primitive", [] { return triangleGlb([](auto& b) { b.model.meshes[0].primitives[0].mode = 1; }); },
         "Mesh 'tri' has primitive with non triangle type"},
        {"primitive without indices",
         [] { return triangleGlb([](auto& b) { b.model.meshes[0].primitives[0].indices = -1; }); },
         "Mesh 'tri' has primitive without index accessor"},
        // Images and textures
        {"texture without image",
         [] {
             return triangleGlb([](auto& b) {
                 // The sampler keeps the texture object from being written as null.
                 const int texture = b.addTexture(-1);
                 b.model.textures[std::size_t(texture)].sampler = 0;
                 b.model.materials[0].pbrMetallicRoughness.baseColorTexture.index = texture;
             });
         },
         "Texture 0 has no image"},
        {"undecodable image",
         [] {
             return triangleGlb([](auto& b) {
                 tinygltf::Image image;
                 // Five bytes labelled image/png that no decoder recognises, as the expected
                 // "unknown image type" shows.
                 image.bufferView = b.addBufferView(std::vector<unsigned char>{1, 2, 3, 4, 5});
                 image.mimeType = "image/png";
                 b.model.images.push_back(image);
             });
         },
         "Failed to decode image 0 of '<file>': unknown image type"},
        {"image view out of bounds",
         [] {
             return triangleGlb([](auto& b) {
                 b.addPngImage(1, 1, 3, {1, 2, 3});
                 // Growing the last buffer view by 100 bytes pushes its end past the buffer.
                 b.model.bufferViews.back().byteLength += 100;
             });
         },
         "Failed to load GLTF: InvalidGltf", "does not fit in buffer 0"},
        {"grey image as base colour",
         [] {
             return triangleGlb([](auto& b) {
                 // A one-channel image is used as base colour, which needs three or four channels.
                 b.model.materials[0].pbrMetallicRoughness.baseColorTexture.index = b.addTexture(b.addPngImage(1, 1, 1, {9}));
             });
         },
         "Image 0 has 1 channels but is used as a base colour texture, which needs 3 or 4"},
        {"grey-alpha image as packed ORM",
         [] {
             return triangleGlb([](auto& b) {
                 // One texture in both the occlusion and metallic-roughness slots is the packed
                 // ORM case, so its two channels are too few.
                 const int texture = b.addTexture(b.addPngImage(1, 1, 2, {9, 9}));
                 b.model.materials[0].occlusionTexture.index = texture;
                 b.model.materials[0].pbrMetallicRoughness.metallicRoughnessTexture.index = texture;
             });
         },
         "Image 0 has 2 channels but is used as an ORM texture, which needs 3 or 4"},
        // Animations
        {"unknown animation path",
         [] {
             return triangleGlb([](auto& b) {
                 // The channel targets node 0 through the path 'colour', which glTF does not
                 // define.
                 b.addChannel(b.addAnimation(), 0, "colour", {0}, b.addFloats({1, 2, 3}, TINYGLTF_TYPE_VEC3));
             });
         },
         "Failed to load GLTF: InvalidGltf", "unknown target path 'colour'"},
        {"unknown interpolation",
         [] {
             return triangleGlb([](auto& b) {
                 // A translation channel whose only fault is its interpolation name.
                 b.addChannel(b.addAnimation(), 0, "translation", {0}, b.addFloats({1, 2, 3}, TINYGLTF_TYPE_VEC3), "SMOOTH");
             });
         },
         "Failed to load GLTF: InvalidGltf", "unknown interpolation 'SMOOTH'"},
    };

    // external.bin and picture.png exist beside the scene, so the external-data cases fail because
    // outside files are refused, not because they are missing. picture.png holds GLB bytes; only
    // its presence matters.
    test::TemporaryDirectory directory;
    test::writeFile(directory.path() / "external.bin", Bytes{0, 0, 0, 0});
    test::writeFile(directory.path() / "picture.png", triangleGlb());
    for (const auto& c : cases) {
        const auto path = directory.path() / c.fileName;
        test::writeFile(path, c.bytes());
        // A new capture for each case keeps one case's log out of the next.
        test::LogCapture capture;
        EXPECT_EQ(test::fatalMessage([&] { gltf::Loader().load(path); }), withFile(c.message, path))
            << c.name << ":\n" << capture.text();
        EXPECT_NE(capture.text().find(c.logged), std::string::npos) << c.name << ":\n" << capture.text();
        EXPECT_NE(capture.text().find("Cannot load the glTF file '" + path.string() + "'"), std::string::npos)
            << c.name << ":\n" << capture.text();
    }

    // A missing file and a directory both fail as InvalidPath, and the log names the path.
    test::LogCapture capture;
    for (const auto& path : {directory.path() / "missing.glb", directory.path()}) {
        EXPECT_EQ(test::fatalMessage([&] { gltf::Loader().load(path); }), "Failed to load GLTF: InvalidPath");
        EXPECT_NE(capture.text().find("'" + path.string() + "' is not a file that can be read"), std::string::npos)
            << capture.text();
    }
}

// glTF images are PNG or JPEG; anything else is refused before a decoder sees it. Loading runs in a
// child, since a decoder handed a picture cut short may loop for ever. PNG and JPEG files cut short
// are crafted files (below).
TEST(GltfLoadTest, ImagesCutShortOrOfOtherTypesAreFatal) {
    const auto pixels = test::variedPixels(16, 16, 3);
    const auto texels = test::variedTexels(16, 16);
    // Keeps the first half of the bytes; 1000 bytes give 500.
    const auto half = [](const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2); };
    const Bytes hdr = test::encodeRadianceHdr(16, 16, texels);
    const Bytes png = test::encodePng(16, 16, 3, pixels);
    const Bytes jpeg = test::encodeJpeg(16, 16, 3, pixels);
    const std::string notPngOrJpeg = "; glTF images are image/png or image/jpeg";
    // The first three cases are decided by the MIME type alone, which is refused before decoding
    // even when empty. The last two carry a PNG or JPEG label over HDR bytes, so the decoder
    // itself fails with "unknown image type".
    const struct {
        const char* name;
        Bytes image;
        const char* mimeType;
        std::string message;
    } cases[] = {
        {"Radiance HDR cut short", half(hdr), "image/vnd.radiance",
         "Image 0 has the MIME type 'image/vnd.radiance'" + notPngOrJpeg},
        {"Radiance HDR", hdr, "image/vnd.radiance", "Image 0 has the MIME type 'image/vnd.radiance'" + notPngOrJpeg},
        {"Radiance HDR cut short, no MIME type", half(hdr), "", "Image 0 has the MIME type ''" + notPngOrJpeg},
        {"Radiance HDR cut short, called PNG", half(hdr), "image/png",
         "Failed to decode image 0 of '<file>': unknown image type"},
        {"Radiance HDR called JPEG", hdr, "image/jpeg", "Failed to decode image 0 of '<file>': unknown image type"},
    };
    test::TemporaryDirectory directory;
    for (const auto& c : cases) {
        auto builder = test::oneTriangle();
        builder.addImage(c.image, c.mimeType);
        const auto path = directory.path() / "image.glb";
        builder.writeGlb(path);
        // The optional is empty when the child ends without a fatal message.
        const auto message = test::fatalMessageInChild([&] { gltf::Loader().load(path); });
        // Stops this test at once rather than reading an empty optional.
        ASSERT_TRUE(message.has_value()) << c.name;
        EXPECT_EQ(*message, withFile(c.message, path)) << c.name;
    }

    // The types glTF allows load.
    auto builder = test::oneTriangle();
    // Both allowed types are embedded in one scene, and each must decode to 16 by 16 pixels.
    builder.addImage(png, "image/png");
    builder.addImage(jpeg, "image/jpeg");
    const gltf::Scene scene = builder.load();
    ASSERT_EQ(scene.images.size(), 2u);
    for (const auto& image : scene.images) {
        EXPECT_EQ(image.width, 16u);
        EXPECT_EQ(image.height, 16u);
        EXPECT_EQ(image.channels, 4u) << "RGB widened";
    }
}

// A crafted image, embedded after a sound one and used by no material, is refused within a second
// (the child's alarm), naming the scene file, the image and the file's own reason. The crafted files
// themselves are PlainImageDataTest's.
TEST(GltfLoadTest, ACraftedImageIsRefusedNamingTheSceneAndTheImage) {
    // Only the first crafted file is used; its name and expected reason come with it.
    const test::CraftedImage crafted = test::craftedImages().front();
    auto builder = test::oneTriangle();
    builder.addImage(test::encodePng(16, 16, 3, test::variedPixels(16, 16, 3)), "image/png");
    builder.addImage(crafted.bytes, "image/jpeg");
    test::TemporaryDirectory directory;
    const auto path = directory.path() / "crafted.glb";
    builder.writeGlb(path);
    // Loads with test::kTextureLimits and a one-second limit on the child. The expected image
    // index is 1 because the crafted bytes follow the sound PNG at index 0.
    const auto message = test::fatalMessageInChild([&] { gltf::Loader(test::kTextureLimits).load(path); }, 1);
    // With no message inside the second, the placeholder text makes the mismatch visible.
    EXPECT_EQ(message.value_or("(none within a second)"),
              "Failed to decode image 1 of '" + path.string() + "': " + crafted.reason)
        << crafted.name;
}

} // namespace
