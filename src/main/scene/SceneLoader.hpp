#pragma once

#include "backend/MemoryAllocator.hpp"
#include "backend/StagingBuffer.hpp"
#include "backend/VulkanContext.hpp"
#include "scene/GpuData.hpp"
#include "scene/Scene.hpp"

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gltf {
struct Scene;
}

namespace scene {

// Reads a glTF file into the scene model and puts it on the GPU: all copies on the transfer queue,
// the texture mip chains on the main queue. Lives for one load; owns nothing.
class SceneLoader {
public:
    // `computeQueue`, when it exists, reads the light buffer too (the light tiles may run there).
    SceneLoader(vma::Allocator allocator, vk::Device device, vk::PhysicalDevice physicalDevice,
                DeviceQueue transferQueue, DeviceQueue mainQueue, DeviceQueue computeQueue = {});

    // The whole load; returns once the GPU has finished. A scene beyond the device's limits is
    // refused before anything is created on it.
    Scene load(const std::filesystem::path& path);

    // The CPU part: objects (animated mesh nodes last), light records, animations, name map.
    static SceneData createSceneData(const gltf::Scene& gltfScene);
    // The point lights, then the spot lights, then kSpareLights spare records.
    static std::vector<UberLight> createUberLights(const gltf::Scene& gltfScene);
    static void linkAnimatedLights(const gltf::Scene& gltfScene, SceneData& sceneData);

    GpuData createGpuData(const gltf::Scene& gltfScene);

    void createDescriptorLayoutAndPool(GpuData& gpu);
    void createSampler(GpuData& gpu);
    // Records the texture copies on the staging command buffer and the ownership acquires, mip
    // chains and final barriers on `mainCommands`. Returns per loader image its texture element,
    // -1 for an image no material claimed.
    std::vector<int32_t> uploadImages(const gltf::Scene& gltfScene, vk::CommandBuffer mainCommands,
                                      StagingBuffer& staging, GpuData& gpu);
    void createVertexBuffers(const gltf::Scene& gltfScene, StagingBuffer& staging, GpuData& gpu);
    // Returns per glTF object its row in the instance buffer, -1 for a node without mesh.
    std::vector<int32_t> createInstanceBuffer(const gltf::Scene& gltfScene, StagingBuffer& staging, GpuData& gpu);
    void createDrawBuffers(const gltf::Scene& gltfScene, StagingBuffer& staging, const std::vector<int32_t>& rowMap,
                           GpuData& gpu);
    void createMaterialBuffer(const gltf::Scene& gltfScene, StagingBuffer& staging,
                              const std::vector<int32_t>& imageMap, GpuData& gpu);
    // Shared by the transfer, main and compute families when the compute queue has a family of its
    // own; owned by one family at a time otherwise.
    void createLightBuffer(const gltf::Scene& gltfScene, StagingBuffer& staging, GpuData& gpu);
    // The families sharing the light buffer; empty when it is not shared.
    static_vector<uint32_t, 4> lightBufferFamilies() const;

    // Uploads the whole list into a new device-local buffer named "scene_" + name.
    template <typename T>
    void createBuffer(StagingBuffer& staging, const std::vector<T>& values, vk::BufferUsageFlags usage,
                      const std::string& name, vma::UniqueBuffer& buffer, vma::UniqueAllocation& allocation);

private:
    // Hands the scene buffers written on the transfer family to the main family when the two differ;
    // the release is recorded before the buffer batch is submitted, the acquire runs after it.
    void releaseBuffers(const GpuData& gpu, vk::CommandBuffer transferCommands) const;
    void acquireBuffers(const GpuData& gpu, vk::CommandPool mainPool) const;

    vma::Allocator allocator;
    vk::Device device;
    vk::PhysicalDevice physicalDevice;
    DeviceQueue transferQueue;
    DeviceQueue mainQueue;
    DeviceQueue computeQueue;
};

} // namespace scene
