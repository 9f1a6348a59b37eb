/*
 * GPU tests for scene::SceneLoader. Each test loads a glTF file onto the test device and reads the
 * uploaded buffers and images back to compare them with what gltf::Loader decodes on the CPU. The
 * fixture's load builds a loader over the test device. bytesOf maps an allocation's memory
 * directly, and expectBytes compares it with a typed vector. readLevel copies one mip level into a
 * host buffer and returns the image to shader reads. The tests cover a bundled city scene, a
 * hand-built scene checked byte by byte, a scene with no materials or lights, and refusal of an
 * over-wide texture.
 */
#include "DebugMode.hpp"
#include "backend/Buffer.hpp"
#include "backend/Image.hpp"
#include "scene/Gltf.hpp"
#include "scene/SceneLoader.hpp"
#include "support/FatalMessage.hpp"
#include "support/GltfBuilder.hpp"
#include "support/GpuTestContext.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"
#include "tools/SceneFile.hpp"

#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <vector>

namespace {

class SceneLoaderGpuTest : public test::GpuTest {
protected:
    scene::Scene load(const std::filesystem::path& path) {
        const DeviceQueue queue = gpu.queue();
        // The one queue is passed for both queue parameters, so the loader runs entirely on it.
        return scene::SceneLoader(gpu.allocator(), gpu.device(), gpu.physicalDevice(), queue, queue).load(path);
    }

    // The bytes of an uploaded buffer, read through its memory (host-visible on lavapipe): the scene
    // buffers are not transfer sources.
    std::vector<unsigned char> bytesOf(vma::Allocation allocation, std::size_t size) {
        const vma::AllocationInfo info = gpu.allocator().getAllocationInfo(allocation);
        const auto flags = gpu.allocator().getMemoryProperties().memoryTypes[info.memoryType].propertyFlags;
        // Without host visibility the memory cannot be mapped, and without coherence a read after
        // mapping may miss device writes; the empty result then fails expectBytes' size assertion.
        if (!(flags & vk::MemoryPropertyFlagBits::eHostVisible) || !(flags & vk::MemoryPropertyFlagBits::eHostCoherent)) {
            ADD_FAILURE() << "scene memory is not host-visible and coherent here";
            return {};
        }
        EXPECT_LE(size, info.size);
        // Maps from the allocation's offset because its range may lie inside a larger device
        // memory block.
        void* mapped = gpu.device().mapMemory(info.deviceMemory, info.offset, size);
        std::vector<unsigned char> bytes(size);
        std::memcpy(bytes.data(), mapped, size);
        gpu.device().unmapMemory(info.deviceMemory);
        return bytes;
    }

    template <typename T>
    void expectBytes(vma::Allocation allocation, const std::vector<T>& expected, const char* what) {
        SCOPED_TRACE(what);
        // Compares only expected.size() × sizeof(T) bytes, so any padding past the data in the
        // buffer is ignored.
        const std::size_t size = expected.size() * sizeof(T);
        const auto bytes = bytesOf(allocation, size);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), size), 0);
    }

    // One mip level of a sampled texture, tightly packed; the texture goes back to shader reads.
    std::vector<unsigned char> readLevel(Image& image, uint32_t level, uint32_t texelBytes) {
        // Level sizes halve and clamp at 1: a 4 × 2 image gives 2 × 1 at level 1 and 1 × 1 at
        // level 2.
        const uint32_t width = std::max(1u, image.properties.width >> level);
        const uint32_t height = std::max(1u, image.properties.height >> level);
        const vk::DeviceSize size = vk::DeviceSize(width) * height * texelBytes;
        Buffer target(gpu.allocator(), {size, vk::BufferUsageFlagBits::eTransferDst, vma::AllocationCreateFlagBits::eMapped,
                                        vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eHostVisible, {}, {}});
        gpu.runCommands([&](vk::CommandBuffer commands) {
            // The image must be in a transfer-source layout for the copy; afterwards it goes back
            // to FragmentShaderRead, which the city test expects as the images' resting state.
            image.barrier(commands, ImageResourceState::TransferSrc);
            target.barrier(commands, BufferResourceState::TransferWrite);
            commands.copyImageToBuffer(image.getImage(), vk::ImageLayout::eTransferSrcOptimal, target.getBuffer(),
                                       vk::BufferImageCopy(0, 0, 0, {vk::ImageAspectFlagBits::eColor, level, 0, 1},
                                                           {0, 0, 0}, {width, height, 1}));
            // Makes the copy's writes visible to host reads before the mapped bytes are copied out
            // below.
            target.barrier(commands, {vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead});
            image.barrier(commands, ImageResourceState::FragmentShaderRead);
        });
        std::vector<unsigned char> bytes(size);
        std::memcpy(bytes.data(), target.mapped, size);
        return bytes;
    }
};

// The two-channel R8G8 format takes 2 bytes per texel; every other format is treated as 4.
uint32_t texelBytes(vk::Format format) {
    return format == vk::Format::eR8G8Unorm ? 2 : 4;
}

TEST_F(SceneLoaderGpuTest, CitySceneStandsOnTheGpu) {
    const auto path = test::resourcePath("scenes/city_scene.glb");
    const gltf::Scene source = gltf::Loader().load(path);
    scene::Scene loaded = load(path);
    const scene::GpuData& data = loaded.gpu;

    // One indirect draw per glTF instance (primitive use).
    EXPECT_EQ(data.drawCount, source.instances.size());
    EXPECT_GT(data.drawCount, 0u);
    std::size_t meshNodes = 0;
    for (const auto& object : source.objects) {
        meshNodes += object.mesh >= 0 ? 1 : 0;
    }
    // One 64-byte row (a 4 × 4 float matrix) per node with a mesh; nodes with mesh < 0 get none.
    EXPECT_EQ(data.instanceBuffer.size, 64 * meshNodes);
    // 48 bytes per light record, with 1000 spare records after the scene's point and spot lights.
    EXPECT_EQ(data.lightBuffer.size, 48 * (source.pointLights.size() + source.spotLights.size() + 1000));
    EXPECT_EQ(loaded.lights.size(), source.pointLights.size() + source.spotLights.size() + 1000);
    // The instance buffer stays in its upload state after loading.
    EXPECT_EQ(data.instanceBuffer.state, BufferResourceState::TransferWrite);

    std::vector<const PlainImageData<unsigned char>*> textures;
    // Images with an undefined format are not uploaded, so GPU images line up with the defined
    // ones in source order.
    for (const auto& image : source.images) {
        if (image.format != vk::Format::eUndefined) {
            textures.push_back(&image);
        }
    }
    ASSERT_FALSE(textures.empty());
    ASSERT_EQ(data.images.size(), textures.size());
    ASSERT_EQ(data.imageViews.size(), textures.size());
    for (std::size_t i = 0; i < textures.size(); ++i) {
        SCOPED_TRACE(i);
        const Image& image = data.images[i];
        EXPECT_EQ(image.properties.format, textures[i]->format);
        // Every uploaded texture carries its full mip chain.
        EXPECT_EQ(image.properties.mipLevels, fullMipLevelCount(textures[i]->width, textures[i]->height));
        EXPECT_EQ(image.state, ImageResourceState::FragmentShaderRead);
    }

    // A texture's first level is its pixels; its second is the 2 x 2 average (a UNORM one: no sRGB).
    std::size_t unorm = textures.size();
    for (std::size_t i = 0; i < textures.size(); ++i) {
        if (textures[i]->format == vk::Format::eR8G8B8A8Unorm && textures[i]->width >= 2 && textures[i]->height >= 2) {
            unorm = i;
            break;
        }
    }
    ASSERT_LT(unorm, textures.size());
    const PlainImageData<unsigned char>& pixels = *textures[unorm];
    Image& image = loaded.gpu.images[unorm];
    const auto level0 = readLevel(image, 0, 4);
    ASSERT_EQ(level0.size(), pixels.data.size());
    // Level 0 must match the decoded pixels exactly.
    EXPECT_EQ(std::memcmp(level0.data(), pixels.data.data(), level0.size()), 0);
    const auto level1 = readLevel(image, 1, 4);
    const uint32_t width1 = std::max(1u, pixels.width / 2);
    int worst = 0;
    // Halving floors odd heights, so a trailing odd row of level 0 is not checked.
    for (uint32_t y = 0; y < pixels.height / 2; ++y) {
        for (uint32_t x = 0; x < width1; ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                const auto at = [&](uint32_t px, uint32_t py) { return int(level0[(py * pixels.width + px) * 4 + c]); };
                // Rounded mean of the 2 × 2 block: texels 10, 11, 12 and 13 give (46 + 2) / 4 =
                // 12.
                const int average = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                     at(2 * x + 1, 2 * y + 1) + 2) / 4;
                worst = std::max(worst, std::abs(int(level1[(y * width1 + x) * 4 + c]) - average));
            }
        }
    }
    // Allows up to 2 of difference per channel, since the GPU's filtering may round differently
    // from this integer mean.
    EXPECT_LE(worst, 2) << "level 1 is the box-filtered level 0";
}

// Three static mesh nodes, an animated node whose mesh has two primitives (material 1 and none),
// 3 point and 2 spot lights; five unclaimed images before the albedo image, a 1 x 1 normal image.
TEST_F(SceneLoaderGpuTest, SmallSceneBuffersByteByByte) {
    // The five 1 × 1 images become textures that no material uses, so none of them is uploaded.
    auto builder = test::oneTriangle(); // mesh 0 with material 0, node 0
    for (int i = 0; i < 5; ++i) {
        builder.addTexture(builder.addPngImage(1, 1, 4, {9, 9, 9, 255}));
    }
    const std::vector<unsigned char> albedoPixels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9,
                                                  1, 2, 3, 4,   5, 6, 7, 8,     9, 10, 11, 12,  13, 14, 15, 16};
    // A 4 × 2 image, which gives three mip levels: 4 × 2, 2 × 1 and 1 × 1.
    const int albedo = builder.addTexture(builder.addPngImage(4, 2, 4, albedoPixels)); // image 5
    // A three-channel normal image is uploaded as R8G8, keeping only its first two channels (10
    // and 20).
    const int normal = builder.addTexture(builder.addPngImage(1, 1, 3, {10, 20, 30}));
    builder.model.materials[0].pbrMetallicRoughness.baseColorTexture.index = albedo;
    builder.model.materials[0].pbrMetallicRoughness.baseColorFactor = {0.1, 0.2, 0.3, 0.4};
    builder.model.materials[0].pbrMetallicRoughness.roughnessFactor = 0.25;
    builder.model.materials[0].pbrMetallicRoughness.metallicFactor = 0.75;
    const int second = builder.addMaterial("second");
    builder.model.materials[std::size_t(second)].normalTexture.index = normal;
    builder.model.materials[std::size_t(second)].normalTexture.scale = 0.5;

    // The first primitive uses the second material; the second primitive has no material.
    const int twoParts = builder.addMesh("two parts", {builder.trianglePrimitive({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {0, 1, 2}, second),
                                                       builder.trianglePrimitive({{0, 0, 1}, {3, 0, 1}, {0, 3, 1}}, {2, 1, 0})});
    std::vector<int> roots{0};
    roots.push_back(builder.addNode("static 2", 0));
    const int animated = builder.addNode("animated", twoParts);
    builder.model.nodes[std::size_t(animated)].translation = {5, 0, 0};
    roots.push_back(animated);
    roots.push_back(builder.addNode("static 3", 0));
    const int animation = builder.addAnimation();
    // A single key at time 0 is enough to make the node animated.
    builder.addChannel(animation, animated, "translation", {0.0f}, builder.addFloats({5, 0, 0}, TINYGLTF_TYPE_VEC3));
    for (int i = 0; i < 5; ++i) {
        // Lights 0 to 2 are point lights and 3 and 4 are spot lights, each with a different
        // intensity.
        const bool spot = i >= 3;
        const int light = builder.addLight(spot ? "spot" : "point", glm::vec3(1, 0.5f, 0.25f), 683.0 * (i + 1));
        const int node = builder.addNode("light " + std::to_string(i));
        builder.model.nodes[std::size_t(node)].translation = {double(i), 1, 0};
        builder.attachLight(node, light);
        roots.push_back(node);
    }
    builder.setRoots(roots);
    test::TemporaryDirectory dir;
    const auto path = dir.path() / "small.glb";
    builder.writeGlb(path);

    const gltf::Scene source = gltf::Loader().load(path);
    // debugMode is global, so it is reset right after the load.
    debugMode = true; // names every object, with validation watching
    scene::Scene loaded = load(path);
    debugMode = false;
    const scene::GpuData& data = loaded.gpu;

    expectBytes(*data.positionAllocation, source.positions, "positions");
    expectBytes(*data.normalAllocation, source.normals, "normals");
    expectBytes(*data.tangentAllocation, source.tangents, "tangents");
    expectBytes(*data.texcoordAllocation, source.texcoords, "texcoords");
    expectBytes(*data.indexAllocation, source.indices, "indices");

    // Rows: the static mesh nodes in visiting order, then the animated one (row 3).
    std::vector<glm::mat4> rows;
    // Objects 0, 1 and 3 are the static mesh nodes and object 2 is the animated one, which moves
    // to the last row.
    for (const std::size_t object : {0u, 1u, 3u, 2u}) {
        rows.push_back(source.objects[object].worldTransform);
    }
    expectBytes(*data.instanceBuffer.allocation, rows, "instances");

    ASSERT_EQ(data.drawCount, 5u);
    std::vector<vk::DrawIndexedIndirectCommand> commands;
    std::vector<scene::Section> sections;
    std::vector<scene::GpuBoundingBox> boxes;
    // Maps object index to instance row, matching the order above: object 2 → row 3, object 3 →
    // row 2.
    const uint32_t rowOfObject[] = {0, 1, 3, 2};
    for (uint32_t i = 0; i < source.instances.size(); ++i) {
        const gltf::Instance& instance = source.instances[i];
        // firstInstance carries the draw's own index i.
        commands.emplace_back(instance.indexCount, 1, instance.firstIndex, int32_t(instance.vertexOffset), i);
        sections.push_back({rowOfObject[instance.objectIndex], instance.materialIndex});
        const AABB& box = source.primitiveBoxes[instance.boxIndex];
        // Boxes are stored as two vec4 with w set to 0.
        boxes.push_back({glm::vec4(box.min, 0), glm::vec4(box.max, 0)});
    }
    // Draws 3 and 4 are the two primitives of the animated node, so both point at its row 3.
    EXPECT_EQ(sections[3].instanceIndex, 3u);
    EXPECT_EQ(sections[4].instanceIndex, 3u);
    EXPECT_EQ(sections[4].materialIndex, 0xFFFFFFFFu) << "the draw without material comes last";
    expectBytes(*data.drawCommandAllocation, commands, "draw commands");
    expectBytes(*data.sectionAllocation, sections, "sections");
    expectBytes(*data.boundingBoxAllocation, boxes, "bounding boxes");

    scene::GpuMaterial first;
    first.baseColorFactor = glm::vec4(0.1f, 0.2f, 0.3f, 0.4f);
    first.roughness = 0.25f;
    first.metallic = 0.75f;
    // GPU textures are numbered among uploaded images only, so image 5 becomes texture 0 and the
    // derived normal image texture 1.
    first.albedoTexture = 0; // loader image 5
    scene::GpuMaterial secondMaterial;
    secondMaterial.normalScale = 0.5f;
    secondMaterial.normalTexture = 1; // the generated two-channel image
    expectBytes(*data.materialAllocation, std::vector{first, secondMaterial}, "materials");

    // 48 × (5 lights + 1000 spare) = 48240.
    ASSERT_EQ(data.lightBuffer.size, 48240u);
    expectBytes(*data.lightBuffer.allocation, loaded.lights, "lights");

    ASSERT_EQ(data.images.size(), 2u);
    // Level counts follow the image size: 4 × 2 → 3 levels, 1 × 1 → 1.
    EXPECT_EQ(data.images[0].properties.mipLevels, 3u);
    EXPECT_EQ(data.images[1].properties.mipLevels, 1u);
    EXPECT_EQ(data.images[1].properties.format, vk::Format::eR8G8Unorm);
    EXPECT_EQ(readLevel(loaded.gpu.images[0], 0, texelBytes(data.images[0].properties.format)), albedoPixels);
    EXPECT_EQ(readLevel(loaded.gpu.images[1], 0, 2), (std::vector<unsigned char>{10, 20}));
}

// No material, no texture, no light: the materials buffer is a 4-byte stand-in, the texture binding
// stays unwritten and the lights are the spare records.
TEST_F(SceneLoaderGpuTest, BareSceneLoads) {
    auto builder = test::oneTriangle();
    // With no materials left, the loader logs a zero-size materials buffer (checked below).
    builder.model.materials.clear();
    builder.model.meshes[0].primitives[0].material = -1;
    test::TemporaryDirectory dir;
    const auto path = dir.path() / "bare.glb";
    builder.writeGlb(path);

    test::LogCapture capture;
    scene::Scene loaded = load(path);
    EXPECT_NE(capture.text().find("zero size"), std::string::npos) << capture.text();
    EXPECT_TRUE(loaded.gpu.images.empty());
    EXPECT_EQ(loaded.gpu.drawCount, 1u);
    // Only the 1000 spare records: 1000 × 48 = 48000 bytes.
    EXPECT_EQ(loaded.gpu.lightBuffer.size, 48000u);
    // The single draw uses row 0 and the no-material index 0xFFFFFFFF.
    expectBytes(*loaded.gpu.sectionAllocation, std::vector<scene::Section>{{0, 0xFFFFFFFF}}, "sections");
    expectBytes(*loaded.gpu.lightBuffer.allocation, std::vector<scene::UberLight>(1000), "lights");
}

// A texture one texel wider than the device allows is refused with the file, the image and the limit
// named, before it is decoded.
TEST_F(SceneLoaderGpuTest, RefusesATextureBeyondTheDeviceLimit) {
    const uint32_t limit = gpu.physicalDevice().getProperties().limits.maxImageDimension2D;
    // One row of limit + 1 RGBA texels is written into the file, so very large limits are skipped.
    if (limit > 65536) {
        GTEST_SKIP() << "maxImageDimension2D " << limit << " makes the fixture too large";
    }
    auto builder = test::oneTriangle();
    const std::vector<unsigned char> row(std::size_t(limit + 1) * 4, 128);
    builder.model.materials[0].pbrMetallicRoughness.baseColorTexture.index =
        builder.addTexture(builder.addPngImage(int(limit + 1), 1, 4, row));
    test::TemporaryDirectory dir;
    const auto path = dir.path() / "wide.glb";
    builder.writeGlb(path);

    // The whole message is compared exactly: the image index, the file path, the image's size and
    // the device limit.
    EXPECT_EQ(test::fatalMessage([&] { load(path); }),
              fmt::format("Failed to decode image 0 of '{}': the image is {} x 1 pixels, more than the device's "
                          "maxImageDimension2D of {}",
                          path.string(), limit + 1, limit));
}

} // namespace
