/*
 * Loads the generated city scene twice, once through the test helper as a raw tinygltf model and
 * once through gltf::Loader, and checks the loader's result against counts taken from the raw
 * records. Instances are counted by summing mesh primitives over every node that has a mesh, while
 * light counts are fixed numbers for this one scene. Every image the loader gives a format must be
 * one that some material points at.
 */
#include "scene/Gltf.hpp"
#include "support/LogCapture.hpp"
#include "tools/SceneFile.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The generated city scene, read by the program's loader: counts against the file's own records.
TEST(GltfCitySceneTest, LoadsTheGeneratedSceneCleanly) {
    const test::SceneFile file = test::loadCityScene();
    ASSERT_TRUE(file.loaded) << file.error;
    const tinygltf::Model& model = file.model;

    // The capture is made before the load so that any warning or check line the loader logs lands
    // in it; empty text means none was written.
    test::LogCapture capture;
    const gltf::Scene scene = gltf::Loader().load(test::resourcePath("scenes/city_scene.glb"));
    EXPECT_EQ(capture.text(), "") << "the generated scene loads without a warning or check line";

    // Each primitive of a node's mesh becomes one instance, so a mesh of 3 primitives used by 2
    // nodes adds 6 draws.
    std::size_t draws = 0;
    for (const auto& node : model.nodes) {
        if (node.mesh >= 0) {
            draws += model.meshes[std::size_t(node.mesh)].primitives.size();
        }
    }
    EXPECT_EQ(scene.objects.size(), model.nodes.size()) << "scene 0 reaches every node once";
    EXPECT_EQ(scene.instances.size(), draws);
    EXPECT_EQ(scene.pointLights.size(), 12u);
    EXPECT_EQ(scene.spotLights.size(), 7u);
    EXPECT_TRUE(scene.directionalLights.empty());
    EXPECT_EQ(scene.animations.size(), model.animations.size()) << "one animation per animated node";
    EXPECT_EQ(scene.materials.size(), model.materials.size());

    // Image indices claimed by at least one material, compared below with the number of images
    // that were given a format.
    std::set<int> referenced;
    for (std::size_t i = 0; i < scene.materials.size(); ++i) {
        const gltf::Material& material = scene.materials[i];
        const tinygltf::Material& source = model.materials[i];
        SCOPED_TRACE(source.name);
        EXPECT_EQ(material.albedoImage >= 0, source.pbrMetallicRoughness.baseColorTexture.index >= 0);
        EXPECT_EQ(material.normalImage >= 0, source.normalTexture.index >= 0);
        EXPECT_EQ(material.ormImage >= 0, source.occlusionTexture.index >= 0 ||
                                              source.pbrMetallicRoughness.metallicRoughnessTexture.index >= 0);
        for (const auto& [image, format] : {std::pair{material.albedoImage, vk::Format::eR8G8B8A8Srgb},
                                            std::pair{material.ormImage, vk::Format::eR8G8B8A8Unorm},
                                            std::pair{material.normalImage, vk::Format::eR8G8Unorm}}) {
            if (image >= 0) {
                EXPECT_EQ(scene.images[std::size_t(image)].format, format);
                referenced.insert(image);
            }
        }
    }
    std::size_t textures = 0;
    for (const auto& image : scene.images) {
        textures += image.format != vk::Format::eUndefined ? 1 : 0;
    }
    EXPECT_GT(textures, 0u);
    EXPECT_EQ(textures, referenced.size()) << "every texture is a material's, and only those are claimed";
    // Strictly greater, because the generated ORM and two-channel normal images are appended after
    // the file's own images.
    EXPECT_GT(scene.images.size(), model.images.size()) << "generated ORM and normal images follow the file's";
}

} // namespace
