#pragma once

#include <vulkan/vulkan.hpp>

#include <filesystem>

namespace gltf {
struct Scene;
}

namespace scene {

// Refuses, with a fatal error naming the file and the limit, a scene the device cannot hold: a
// scene buffer larger than maxStorageBufferRange (every scene buffer is held to it, the vertex and
// index streams included), or a draw whose first vertex does not fit the signed vertex offset of
// a draw command. The upload calls it before it creates anything. The textures were held to the
// device's limits before they were decoded (gltf::Loader's image limits).
void checkDeviceLimits(const gltf::Scene& gltfScene, const vk::PhysicalDeviceLimits& limits,
                       const std::filesystem::path& file);

} // namespace scene
