/*
 * Tests how gltf::Loader turns decoded images into materials, calling loadImages and then
 * loadMaterials directly on a builder model with no meshes or nodes. Every test image is a 2 by 1
 * PNG of one repeated pixel, so expected pixel data stays short. The tests check that RGB gains
 * alpha while other channel counts stay, that factors are copied, that occlusion and
 * metallic-roughness images are merged into generated ORM images, and that normal maps get a
 * shared two-channel image. They also check that an image's format comes from the first material
 * that claims it.
 */
#include "scene/Gltf.hpp"
#include "scene/GpuData.hpp"
#include "support/FatalMessage.hpp"
#include "support/GltfBuilder.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pixels = std::vector<unsigned char>;

// loadImages runs first, so scene.images is filled when loadMaterials looks images up and appends
// generated ones.
gltf::Scene loadMaterials(const test::GltfBuilder& builder) {
    gltf::Loader loader;
    gltf::Scene scene;
    loader.loadImages(builder.model, "materials.glb", scene);
    loader.loadMaterials(builder.model, scene);
    return scene;
}

Pixels pixelsOf(const PlainImageData<unsigned char>& image) {
    return {image.data.begin(), image.data.end()};
}

// 2 x 1 images filled with one pixel value.
int addImage(test::GltfBuilder& builder, const Pixels& pixel) {
    // Two copies of the pixel side by side: {1, 2, 3} gives {1, 2, 3, 1, 2, 3} and a three-channel
    // PNG.
    Pixels pixels = pixel;
    pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    return builder.addPngImage(2, 1, int(pixel.size()), pixels);
}

// Texture indices for each slot, where -1 leaves the slot empty.
struct MaterialTextures {
    int albedo = -1;
    int occlusion = -1;
    int metallicRoughness = -1;
    int normal = -1;
};

int addMaterial(test::GltfBuilder& builder, const MaterialTextures& textures) {
    const int index = builder.addMaterial();
    auto& material = builder.model.materials[std::size_t(index)];
    material.pbrMetallicRoughness.baseColorTexture.index = textures.albedo;
    material.occlusionTexture.index = textures.occlusion;
    material.pbrMetallicRoughness.metallicRoughnessTexture.index = textures.metallicRoughness;
    material.normalTexture.index = textures.normal;
    return index;
}

TEST(GltfMaterialTest, DecodesImagesKeepingTheirChannels) {
    test::GltfBuilder builder;
    addImage(builder, {1, 2, 3});
    addImage(builder, {9});
    addImage(builder, {4, 5});
    addImage(builder, {6, 7, 8, 9});
    const gltf::Scene scene = loadMaterials(builder);
    ASSERT_EQ(scene.images.size(), 4u);
    // RGB gains an alpha of 255, while grey, grey-alpha and RGBA images keep their channels.
    EXPECT_EQ(pixelsOf(scene.images[0]), (Pixels{1, 2, 3, 255, 1, 2, 3, 255}));
    EXPECT_EQ(pixelsOf(scene.images[1]), (Pixels{9, 9}));
    EXPECT_EQ(scene.images[2].channels, 2u);
    EXPECT_EQ(pixelsOf(scene.images[3]), (Pixels{6, 7, 8, 9, 6, 7, 8, 9}));
    for (const auto& image : scene.images) {
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.height, 1u);
        EXPECT_EQ(image.format, vk::Format::eUndefined) << "no material claims it";
    }
}

TEST(GltfMaterialTest, CopiesFactors) {
    test::GltfBuilder builder;
    const int plain = builder.addMaterial();
    auto& material = builder.model.materials[std::size_t(plain)];
    material.pbrMetallicRoughness.baseColorFactor = {0.1, 0.2, 0.3, 0.4};
    material.pbrMetallicRoughness.metallicFactor = 0.25;
    material.pbrMetallicRoughness.roughnessFactor = 0.75;
    material.emissiveFactor = {0.2, 0.9, 0.4};
    const int normalTexture = builder.addTexture(addImage(builder, {128, 128, 255}));
    const int withNormal = addMaterial(builder, {.normal = normalTexture});
    builder.model.materials[std::size_t(withNormal)].normalTexture.scale = 0.5;

    const gltf::Scene scene = loadMaterials(builder);
    ASSERT_EQ(scene.materials.size(), 2u);
    const gltf::Material& first = scene.materials[0];
    EXPECT_EQ(first.baseColorFactor, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(first.metallic, 0.25f);
    EXPECT_EQ(first.roughness, 0.75f);
    // From the emissive factor {0.2, 0.9, 0.4} a single value of 0.9 is expected, and material 1,
    // which sets no emissive factor, gets 0.
    EXPECT_EQ(first.emissive, 0.9f);
    // The normal scale stays 1 when the material has no normal texture.
    EXPECT_EQ(first.normalScale, 1.0f);
    EXPECT_EQ(first.albedoImage, -1);
    EXPECT_EQ(first.ormImage, -1);
    EXPECT_EQ(first.normalImage, -1);
    // The scale is set on the second material's normal texture, which is where it is read.
    EXPECT_EQ(scene.materials[1].normalScale, 0.5f);
    EXPECT_EQ(scene.materials[1].emissive, 0.0f);
}

TEST(GltfMaterialTest, BuildsOrmImages) {
    test::GltfBuilder builder;
    const int packed = builder.addTexture(addImage(builder, {10, 20, 30}));               // image 0
    const int occlusion = builder.addTexture(addImage(builder, {77}));                     // image 1
    const int metallicRoughness = builder.addTexture(addImage(builder, {0, 128, 255}));    // image 2
    // Materials 1 and 2 use the same separate pair, so a second generated image is not expected
    // for material 2.
    addMaterial(builder, {.occlusion = packed, .metallicRoughness = packed});
    addMaterial(builder, {.occlusion = occlusion, .metallicRoughness = metallicRoughness});
    addMaterial(builder, {.occlusion = occlusion, .metallicRoughness = metallicRoughness});
    addMaterial(builder, {.metallicRoughness = metallicRoughness});
    addMaterial(builder, {.occlusion = occlusion});

    const gltf::Scene scene = loadMaterials(builder);
    // Three source images plus three generated ones, for the separate pair, the metallic-roughness
    // alone and the occlusion alone.
    ASSERT_EQ(scene.images.size(), 6u);
    // The packed image is used as it is.
    EXPECT_EQ(scene.materials[0].ormImage, 0);
    EXPECT_EQ(scene.images[0].format, vk::Format::eR8G8B8A8Unorm);
    // The same separate pair shares one generated image.
    EXPECT_EQ(scene.materials[1].ormImage, 3);
    EXPECT_EQ(scene.materials[2].ormImage, 3);
    // Each pixel takes red from occlusion 77, green and blue from the metallic-roughness pixel's
    // 128 and 255, and alpha 255; its red value of 0 is dropped.
    EXPECT_EQ(pixelsOf(scene.images[3]), (Pixels{77, 128, 255, 255, 77, 128, 255, 255}));
    // Metallic-roughness only: its own image, occlusion left at 255.
    EXPECT_EQ(scene.materials[3].ormImage, 4);
    EXPECT_EQ(pixelsOf(scene.images[4]), (Pixels{255, 128, 255, 255, 255, 128, 255, 255}));
    // Occlusion only: roughness and metallic left at 255.
    EXPECT_EQ(scene.materials[4].ormImage, 5);
    EXPECT_EQ(pixelsOf(scene.images[5]), (Pixels{77, 255, 255, 255, 77, 255, 255, 255}));
    for (int generated = 3; generated < 6; ++generated) {
        EXPECT_EQ(scene.images[std::size_t(generated)].format, vk::Format::eR8G8B8A8Unorm);
    }
    // The separate sources are read only to build the generated images, so no format is set on
    // them.
    EXPECT_EQ(scene.images[1].format, vk::Format::eUndefined);
    EXPECT_EQ(scene.images[2].format, vk::Format::eUndefined);
}

TEST(GltfMaterialTest, RefusesOrmImagesOfDifferentSizes) {
    test::GltfBuilder builder;
    const int occlusion = builder.addTexture(addImage(builder, {77}));
    // A 1 by 1 image against the 2 by 1 occlusion image.
    const int metallicRoughness = builder.addTexture(builder.addPngImage(1, 1, 3, {0, 128, 255}));
    addMaterial(builder, {.occlusion = occlusion, .metallicRoughness = metallicRoughness});
    EXPECT_EQ(test::fatalMessage([&] { loadMaterials(builder); }),
              "Occlusion and roughness-metalness texture sizes don't match");
}

TEST(GltfMaterialTest, SharesOneTwoChannelImagePerNormalMap) {
    test::GltfBuilder builder;
    // A four-channel normal image; the generated image keeps only its first two values, 100 and
    // 150, for each pixel.
    const int normal = builder.addTexture(addImage(builder, {100, 150, 200, 250}));
    const int albedo = builder.addTexture(addImage(builder, {1, 2, 3}));
    addMaterial(builder, {.normal = normal});
    addMaterial(builder, {.albedo = albedo, .normal = normal});
    addMaterial(builder, {.normal = normal});

    const gltf::Scene scene = loadMaterials(builder);
    // The normal source at 0, the albedo at 1, and one generated normal image at 2 shared by all
    // three materials.
    ASSERT_EQ(scene.images.size(), 3u);
    for (const auto& material : scene.materials) {
        EXPECT_EQ(material.normalImage, 2);
    }
    EXPECT_EQ(scene.materials[1].albedoImage, 1);
    EXPECT_EQ(scene.images[1].format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(scene.images[2].format, vk::Format::eR8G8Unorm);
    EXPECT_EQ(pixelsOf(scene.images[2]), (Pixels{100, 150, 100, 150}));
    EXPECT_EQ(scene.images[0].format, vk::Format::eUndefined) << "the source of a normal map stays unclaimed";
}

TEST(GltfMaterialTest, FirstClaimOfAnImageWins) {
    struct Case {
        bool albedoFirst;
        vk::Format format;
        std::string check;
    };
    // Whichever use comes first sets the format. The later, conflicting use logs a single CHK line
    // naming the format it needed, yet its material still points at the image.
    const Case cases[] = {
        {true, vk::Format::eR8G8B8A8Srgb, "]: Format of orm texture must be R8G8B8A8_UNORM\n"},
        {false, vk::Format::eR8G8B8A8Unorm, "]: Format of albedo texture must be R8G8B8A8_SRGB\n"},
    };
    for (const auto& c : cases) {
        test::GltfBuilder builder;
        const int texture = builder.addTexture(addImage(builder, {1, 2, 3}));
        const MaterialTextures albedo{.albedo = texture};
        const MaterialTextures orm{.occlusion = texture, .metallicRoughness = texture};
        addMaterial(builder, c.albedoFirst ? albedo : orm);
        addMaterial(builder, c.albedoFirst ? orm : albedo);

        test::LogCapture capture;
        const gltf::Scene scene = loadMaterials(builder);
        EXPECT_EQ(scene.images.size(), 1u);
        EXPECT_EQ(scene.images[0].format, c.format);
        EXPECT_EQ(scene.materials[c.albedoFirst ? 0 : 1].albedoImage, 0);
        EXPECT_EQ(scene.materials[c.albedoFirst ? 1 : 0].ormImage, 0);
        const std::string log = capture.text();
        EXPECT_TRUE(log.starts_with("[CHK ") && log.ends_with(c.check)) << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line only: " << log;
    }
}

TEST(GltfMaterialTest, RefusesMoreTexturesThanCanBeBound) {
    test::GltfBuilder builder;
    // The loop runs kMaxSceneTextures + 1 times, one texture over, and the message gives 4097
    // against 4096.
    for (std::size_t i = 0; i <= scene::kMaxSceneTextures; ++i) {
        const int texture = builder.addTexture(builder.addPngImage(1, 1, 3, {1, 2, 3}));
        addMaterial(builder, {.albedo = texture});
    }
    EXPECT_EQ(test::fatalMessage([&] { loadMaterials(builder); }),
              "Scene uses 4097 textures, more than the 4096 that can be bound");

    // Dropping the last material, and with it the extra texture, leaves exactly the limit, which
    // loads.
    builder.model.materials.pop_back();
    EXPECT_EQ(loadMaterials(builder).materials.size(), scene::kMaxSceneTextures);
}

} // namespace
