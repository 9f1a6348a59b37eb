#include "scene/Gltf.hpp"

#include "backend/Logging.hpp"

#include <fmt/format.h>

namespace gltf {

namespace {

// Images are decoded by loadImages from their checked buffer views, so the parser's image step
// does nothing (it would hand over bytes of a buffer view it has not checked).
bool deferImageDecoding(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                        void*) {
    return true;
}

} // namespace

Loader::Loader() : Loader(kAnyDeviceTextureImageLimits) {}

Loader::Loader(const ImageLimits& imageLimits)
    : parser(std::make_unique<tinygltf::TinyGLTF>()), imageLimits(imageLimits) {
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
        loadImages(asset, path, scene);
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

} // namespace gltf
