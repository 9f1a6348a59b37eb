/*
 * Builds the scene's images and materials from a parsed asset. loadImages decodes each glTF image,
 * PNG or JPEG read from a buffer view, and pushes it to scene.images in asset order, so a glTF
 * image index is also its scene index. loadMaterials copies each material's factors and asks three
 * texture loaders for indices into scene.images. The albedo loader claims the source image with an
 * sRGB format. The ORM loader either reuses one image or builds a combined one, and the normal
 * loader builds a two-channel copy. Built images are cached so that materials with the same
 * sources share them. Last, the number of images with a format is checked against the texture
 * binding limit.
 */
#include "scene/Gltf.hpp"

#include "backend/Logging.hpp"
#include "scene/GltfAccessor.hpp"
#include "scene/GltfError.hpp"
#include "scene/GpuData.hpp"

#include <fmt/format.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>

namespace gltf {

namespace {

// The image of a texture reference.
int textureImage(const tinygltf::Model& asset, int textureIndex) {
    // The texture index and its image index are both range-checked. The image index returned also
    // indexes scene.images, because loadImages pushes one entry per asset image in order.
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
    // An image that already has a format keeps it, and the caller's check then catches a clash: an
    // image used as base colour (sRGB) and later as ORM fails the UNORM check.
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

} // namespace

void Loader::loadImages(const tinygltf::Model& asset, const std::filesystem::path& file, Scene& scene) {
    for (std::size_t index = 0; index < asset.images.size(); ++index) {
        const auto& image = asset.images[index];
        // An image given only by a URI has no buffer view and ends the load here.
        if (image.bufferView < 0) {
            logging::fatal(fmt::format("Image data source must be a buffer view (image {})", index),
                           logging::StackTrace());
        }
        if (image.mimeType != "image/png" && image.mimeType != "image/jpeg") {
            logging::fatal(fmt::format("Image {} has the MIME type '{}'; glTF images are image/png or image/jpeg",
                                       index, printableText(image.mimeType)),
                           logging::StackTrace());
        }
        // Any image may become a four-channel texture: RGBA, or an ORM image of its size.
        const auto decoded = decodePngOrJpeg(bufferViewBytes(asset, image.bufferView), imageLimits, 4);
        if (!decoded.error.empty()) {
            logging::fatal(fmt::format("Failed to decode image {} of '{}': {}", index, file.string(), decoded.error),
                           logging::StackTrace());
        }
        const uint32_t fileChannels = decoded.channels;
        // A three-channel file is widened to four channels; any other channel count passes through
        // unchanged.
        scene.images.push_back(PlainImageData<unsigned char>::fromPixels(
            decoded.width, decoded.height, fileChannels == 3 ? 4 : fileChannels, fileChannels, decoded.pixels.get()));
    }
}

void Loader::loadMaterials(const tinygltf::Model& asset, Scene& scene) {
    OrmCache ormCache;
    NormalCache normalCache;
    for (const auto& gltfMaterial : asset.materials) {
        const auto& pbr = gltfMaterial.pbrMetallicRoughness;
        const auto& emissive = gltfMaterial.emissiveFactor;
        // The base colour factor must have exactly four values; the emissive factor may be absent
        // or must have three.
        if (pbr.baseColorFactor.size() != 4 || (!emissive.empty() && emissive.size() != 3)) {
            fail(Error::InvalidGltf, fmt::format("Material '{}' has factors with the wrong number of values",
                                                 gltfMaterial.name));
        }
        Material material;
        material.baseColorFactor = glm::vec4(glm::make_vec4(pbr.baseColorFactor.data()));
        material.metallic = float(pbr.metallicFactor);
        material.roughness = float(pbr.roughnessFactor);
        // The normal scale applies only when a normal texture is present; otherwise it is 1.
        material.normalScale = gltfMaterial.normalTexture.index >= 0 ? float(gltfMaterial.normalTexture.scale) : 1.0f;
        // The emissive strength extension is not read: its strength is always 1.
        material.emissive = emissive.empty() ? 0.0f : float(std::max({emissive[0], emissive[1], emissive[2]}));
        material.albedoImage = loadMaterialAlbedoTexture(asset, gltfMaterial, scene);
        material.ormImage = loadMaterialOrmTexture(asset, gltfMaterial, scene, ormCache);
        material.normalImage = loadMaterialNormalTexture(asset, gltfMaterial, scene, normalCache);
        scene.materials.push_back(material);
    }
    // Only images with a format count: decoded images that no material claimed are left out, and
    // generated ORM and normal images are counted.
    const auto textures = std::count_if(scene.images.begin(), scene.images.end(),
                                        [](const auto& image) { return image.format != vk::Format::eUndefined; });
    // Claimed and generated images alike become elements of the scene's texture binding.
    if (std::size_t(textures) > scene::kMaxSceneTextures) {
        logging::fatal(fmt::format("Scene uses {} textures, more than the {} that can be bound", textures,
                                   scene::kMaxSceneTextures),
                       logging::StackTrace());
    }
}

int Loader::loadMaterialAlbedoTexture(const tinygltf::Model& asset, const tinygltf::Material& material,
                                      Scene& scene) {
    // Each of the three texture loaders returns -1 when the material has no such texture.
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
    // Both indices cannot be -1 here, so equal indices mean one image holds occlusion and
    // metallic-roughness together; it is used as it is.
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
    // -1 stands for an absent part of the key, so (3, -1) is an occlusion-only entry.
    const auto key = std::make_pair(occlusion, metallicRoughness);
    if (const auto cached = ormCache.find(key); cached != ormCache.end()) {
        return cached->second;
    }
    const auto& sized = scene.images[std::size_t(occlusion >= 0 ? occlusion : metallicRoughness)];
    auto orm = PlainImageData<unsigned char>::create(vk::Format::eR8G8B8A8Unorm, sized.width, sized.height);
    // Every channel starts at 255, so a part with no texture keeps the value 1.
    orm.fillChannels(std::array<uint32_t, 4>{0, 1, 2, 3}, std::array<unsigned char, 4>{255, 255, 255, 255});
    if (occlusion >= 0) {
        scene.images[std::size_t(occlusion)].copyChannelsTo(orm, std::array{0});
    }
    if (metallicRoughness >= 0) {
        scene.images[std::size_t(metallicRoughness)].copyChannelsTo(orm, std::array{-1, 1, 2});
    }
    // The new image's index is the size before push_back, and it is cached under the key so later
    // materials with the same pair reuse it.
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
    // The cache is keyed by source image, so materials that share a normal image share one
    // two-channel copy.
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

} // namespace gltf
