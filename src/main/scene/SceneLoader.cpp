/*
 * Loads a glTF file and builds both the CPU scene model and its GPU resources. load decodes the
 * file, checks it against the device limits, then builds SceneData (objects, animations, lights)
 * and GpuData. createGpuData records image copies on the transfer queue and mip generation on the
 * main queue, joined by a semaphore. It then uploads the vertex, instance, draw, material and
 * light buffers through the same staging buffer, writes the descriptor set, and hands the buffers
 * from the transfer family to the main family. The hand-over is a release on the transfer queue
 * followed by an acquire on the main queue.
 */
#include "scene/SceneLoader.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"
#include "backend/PlainImageData.hpp"
#include "scene/Gltf.hpp"
#include "scene/SceneLimits.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <exception>
#include <utility>

namespace scene {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

// Waits for the device when an exception leaves the upload, so that nothing destroyed on the way
// out is still in use by the GPU.
class IdleOnUnwind {
public:
    // Recording the count at construction lets the destructor tell an exception that starts after
    // construction from one already in flight.
    explicit IdleOnUnwind(vk::Device device) : device(device), exceptionsAtStart(std::uncaught_exceptions()) {}
    ~IdleOnUnwind() {
        // Waits only while such an exception is unwinding; on a normal return the queued work
        // keeps running.
        if (std::uncaught_exceptions() > exceptionsAtStart) {
            try {
                device.waitIdle();
            } catch (const vk::SystemError&) {
                // A lost device runs nothing any more.
            }
        }
    }
    IdleOnUnwind(const IdleOnUnwind&) = delete;
    IdleOnUnwind& operator=(const IdleOnUnwind&) = delete;

private:
    vk::Device device;
    int exceptionsAtStart;
};

// The buffers handed from the transfer family to the main family; a shared light buffer needs no
// hand-over.
std::vector<vk::Buffer> sceneBuffers(const GpuData& gpu, bool lightBufferShared) {
    std::vector<vk::Buffer> buffers{*gpu.positionBuffer,   *gpu.normalBuffer,    *gpu.tangentBuffer,
                                    *gpu.texcoordBuffer,   *gpu.indexBuffer,     *gpu.sectionBuffer,
                                    gpu.instanceBuffer.getBuffer(), *gpu.boundingBoxBuffer, *gpu.materialBuffer,
                                    *gpu.drawCommandBuffer};
    if (!lightBufferShared) {
        buffers.push_back(gpu.lightBuffer.getBuffer());
    }
    return buffers;
}

uint16_t textureElement(const std::vector<int32_t>& imageMap, int32_t image) {
    // A negative image index means the material has no texture of that kind. Otherwise the glTF
    // image index is mapped to its slot in the texture array, and at throws for an index past the
    // image list.
    if (image < 0) {
        return kNoTexture;
    }
    return static_cast<uint16_t>(imageMap.at(static_cast<std::size_t>(image)));
}

} // namespace

SceneLoader::SceneLoader(vma::Allocator allocator, vk::Device device, vk::PhysicalDevice physicalDevice,
                         DeviceQueue transferQueue, DeviceQueue mainQueue, DeviceQueue computeQueue)
    : allocator(allocator), device(device), physicalDevice(physicalDevice), transferQueue(transferQueue),
      mainQueue(mainQueue), computeQueue(computeQueue) {}

Scene SceneLoader::load(const std::filesystem::path& path) {
    // Every image is held to the device's limits before it is decoded.
    const gltf::Scene gltfScene = gltf::Loader(textureImageLimits(physicalDevice)).load(path);
    // Runs before createGpuData, so no GPU resource exists yet when a scene is refused.
    checkDeviceLimits(gltfScene, physicalDevice.getProperties().limits, path);
    SceneData data = createSceneData(gltfScene);
    GpuData gpu = createGpuData(gltfScene);
    return Scene(std::move(data), std::move(gpu));
}

// ------------------------------------------------------------------------------------------------
// Scene model

SceneData SceneLoader::createSceneData(const gltf::Scene& gltfScene) {
    std::size_t animatedInstances = 0;
    for (const gltf::Object& object : gltfScene.objects) {
        if (object.mesh >= 0 && object.animation >= 0) {
            ++animatedInstances;
        }
    }

    SceneData data;
    data.objects.reserve(gltfScene.objects.size());
    data.instanceAnimations.reserve(animatedInstances);
    // Animated mesh objects are held back and appended after all others. They form the tail that
    // SceneAnimator reads from, matching the animated rows at the end of the instance buffer.
    std::vector<Object> animatedObjects;
    animatedObjects.reserve(animatedInstances);
    for (const gltf::Object& source : gltfScene.objects) {
        Object object{source.name, source.worldTransform,
                      source.mesh >= 0 ? gltfScene.meshes.at(std::size_t(source.mesh)).bounds : AABB{}};
        if (source.animation < 0) {
            data.objects.push_back(std::move(object));
            continue;
        }
        const gltf::Animation& animation = gltfScene.animations.at(std::size_t(source.animation));
        if (source.mesh >= 0) {
            data.instanceAnimations.emplace_back(animation);
            animatedObjects.push_back(std::move(object));
            continue;
        }
        // The object index is the position this node is about to take in data.objects. It stays
        // valid because the only objects appended later are the held-back mesh objects, after
        // every node.
        const AnimatedNode node{data.objects.size(), data.nodeAnimations.size()};
        // With a repeated name the map points at the later node, while the earlier animation stays
        // in nodeAnimations with no name left to reach it.
        if (!data.animatedNodes.insert_or_assign(source.name, node).second) {
            logging::warn(fmt::format("Animated node name '{}' is used twice: the later node wins", source.name));
        }
        data.nodeAnimations.emplace_back(animation);
        data.objects.push_back(std::move(object));
    }
    for (Object& object : animatedObjects) {
        data.objects.push_back(std::move(object));
    }
    data.lights = createUberLights(gltfScene);
    // Runs after the object loop because it needs the complete animatedNodes map.
    linkAnimatedLights(gltfScene, data);
    return data;
}

// Point lights come first, then spot lights, then kSpareLights default entries; linkAnimatedLights
// and createLightBuffer rely on this order.
std::vector<UberLight> SceneLoader::createUberLights(const gltf::Scene& gltfScene) {
    std::vector<UberLight> lights;
    lights.reserve(gltfScene.pointLights.size() + gltfScene.spotLights.size() + kSpareLights);
    for (const gltf::PointLight& point : gltfScene.pointLights) {
        UberLight& light = lights.emplace_back();
        light.position = point.position;
        // Intensity is folded into the colour, and the radius is derived from that scaled colour
        // and k.
        light.color = point.color * point.intensity;
        light.k = kSceneLightK;
        light.radius = lightRadius(light.color, light.k);
    }
    for (const gltf::SpotLight& spot : gltfScene.spotLights) {
        UberLight& light = lights.emplace_back();
        const float outer = spot.outerConeDegrees * kDegreesToRadians;
        const float inner = spot.innerConeDegrees * kDegreesToRadians;
        // With these two values, cos(angle) * coneScale + coneOffset is 0 at the outer cone and 1
        // at the inner one. Example: outer 45 and inner 30 degrees give cosines 0.707 and 0.866, a
        // scale of about 6.29 and an offset of about -4.45. The max keeps the scale finite when
        // the two cones are equal.
        light.coneScale = 1.0f / std::max(std::cos(inner) - std::cos(outer), 0.001f);
        light.coneOffset = -std::cos(outer) * light.coneScale;
        const float pitch = spot.pitchDegrees * kDegreesToRadians;
        const float yaw = spot.yawDegrees * kDegreesToRadians;
        // Yaw 0 and pitch 0 point along +z, pitch 90 points along +y, and yaw 90 at pitch 0 points
        // along +x.
        light.octDirection = encodeOctahedral(
            glm::vec3(std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw)));
        light.position = spot.position;
        light.color = spot.color * spot.intensity;
        light.k = kSceneLightK;
        light.radius = lightRadius(light.color, light.k);
    }
    lights.resize(lights.size() + kSpareLights); // exactly the reserved count: no reallocation
    return lights;
}

// A light counts as animated when an animated node carries its name. The stored index is its slot
// in the light list, with spot lights offset by the point light count as in createUberLights.
void SceneLoader::linkAnimatedLights(const gltf::Scene& gltfScene, SceneData& sceneData) {
    const std::size_t pointCount = gltfScene.pointLights.size();
    for (std::size_t i = 0; i < pointCount; ++i) {
        if (sceneData.animatedNodes.contains(gltfScene.pointLights[i].name)) {
            sceneData.animatedLights.push_back({gltfScene.pointLights[i].name, i});
        }
    }
    for (std::size_t j = 0; j < gltfScene.spotLights.size(); ++j) {
        if (sceneData.animatedNodes.contains(gltfScene.spotLights[j].name)) {
            sceneData.animatedLights.push_back({gltfScene.spotLights[j].name, pointCount + j});
        }
    }
}

// ------------------------------------------------------------------------------------------------
// GPU data

GpuData SceneLoader::createGpuData(const gltf::Scene& gltfScene) {
    // Both pools are transient and are destroyed when this function returns, together with the
    // command buffers allocated from them.
    const vk::UniqueCommandPool mainPool =
        device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eTransient, mainQueue.familyIndex});
    const vk::UniqueCommandPool transferPool =
        device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eTransient, transferQueue.familyIndex});
    const vk::CommandBuffer mainCommands =
        device.allocateCommandBuffers({*mainPool, vk::CommandBufferLevel::ePrimary, 1}).front();
    // Declared before the unwind guard, like gpu and staging, so that on an exception the guard
    // waits for the device before these are destroyed.
    vk::UniqueSemaphore texturesCopied;
    vk::UniqueFence mipmapsDone;

    GpuData gpu;
    StagingBuffer staging(allocator, device, *transferPool);
    const IdleOnUnwind idleOnUnwind(device); // runs before anything above is destroyed

    createDescriptorLayoutAndPool(gpu);
    gpu.descriptorSet = device.allocateDescriptorSets({*gpu.descriptorPool, *gpu.descriptorLayout.layout}).front();
    setDebugName(device, gpu.descriptorSet, "descriptor_set");
    createSampler(gpu);
    // Records the image copies into the staging command buffer and the mip chains into
    // mainCommands. imageMap gives each glTF image its texture slot or -1.
    const std::vector<int32_t> imageMap = uploadImages(gltfScene, mainCommands, staging, gpu);

    texturesCopied = device.createSemaphoreUnique({});
    mipmapsDone = device.createFenceUnique({});
    // The first transfer batch signals texturesCopied; the main queue waits on it before running
    // mainCommands and signals mipmapsDone when they finish.
    staging.submit(transferQueue.queue, vk::SubmitInfo({}, {}, {}, *texturesCopied));
    // The mip chains start from the copies; the buffer uploads below overlap with them.
    const vk::PipelineStageFlags waitStage = vk::PipelineStageFlagBits::eTopOfPipe;
    mainQueue.queue.submit(vk::SubmitInfo(*texturesCopied, waitStage, mainCommands), *mipmapsDone);

    createVertexBuffers(gltfScene, staging, gpu);
    // rowMap ties each glTF object to its instance row, so the draw sections can point at it.
    const std::vector<int32_t> rowMap = createInstanceBuffer(gltfScene, staging, gpu);
    createDrawBuffers(gltfScene, staging, rowMap, gpu);
    createMaterialBuffer(gltfScene, staging, imageMap, gpu);
    createLightBuffer(gltfScene, staging, gpu);

    const auto storage = [&](uint32_t binding, vk::Buffer buffer) {
        return std::pair{binding, vk::DescriptorBufferInfo(buffer, 0, VK_WHOLE_SIZE)};
    };
    // Each buffer is bound whole; binding 3, the texture array, is filled image by image in
    // uploadImages.
    const std::array buffers{storage(0, *gpu.sectionBuffer), storage(1, gpu.instanceBuffer.getBuffer()),
                             storage(2, *gpu.materialBuffer), storage(4, gpu.lightBuffer.getBuffer()),
                             storage(6, *gpu.boundingBoxBuffer)};
    std::vector<vk::WriteDescriptorSet> writes;
    for (const auto& [binding, info] : buffers) {
        writes.emplace_back(gpu.descriptorSet, binding, 0, vk::DescriptorType::eStorageBuffer, nullptr, info);
    }
    device.updateDescriptorSets(writes, {});

    // The release barriers are recorded after all buffer copies in the staging command buffer, and
    // that batch then goes to the transfer queue.
    releaseBuffers(gpu, staging.commandBuffer());
    staging.submit(transferQueue.queue, vk::SubmitInfo());
    // Waiting for the mip chains here means the main queue has finished mainCommands before the
    // acquire and before mainPool is destroyed.
    const vk::Result waited = device.waitForFences(*mipmapsDone, VK_TRUE, UINT64_MAX);
    if (waited == vk::Result::eTimeout) {
        logging::fatal(fmt::format("waitForFences failed: {}", vk::to_string(waited)), logging::StackTrace());
    }
    acquireBuffers(gpu, *mainPool);
    return gpu;
}

void SceneLoader::createDescriptorLayoutAndPool(GpuData& gpu) {
    gpu.descriptorLayout = SceneDescriptorLayout(device);
    setDebugName(device, *gpu.descriptorLayout.layout, "scene_descriptor_layout");
    // The pool holds one set, with room for 1024 uniform buffers, 1024 storage buffers and
    // kMaxSceneTextures combined image samplers.
    const std::array poolSizes{
        vk::DescriptorPoolSize(vk::DescriptorType::eUniformBuffer, 1024),
        vk::DescriptorPoolSize(vk::DescriptorType::eCombinedImageSampler, kMaxSceneTextures),
        vk::DescriptorPoolSize(vk::DescriptorType::eStorageBuffer, 1024),
    };
    gpu.descriptorPool = device.createDescriptorPoolUnique({{}, 1, poolSizes});
    setDebugName(device, *gpu.descriptorPool, "descriptor_pool");
}

void SceneLoader::createSampler(GpuData& gpu) {
    // Anisotropic filtering is enabled at the device's maximum, and the lod range of 0 to 1000
    // leaves every mip level reachable.
    const float maxAnisotropy = physicalDevice.getProperties().limits.maxSamplerAnisotropy;
    gpu.sampler = device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, vk::Filter::eLinear, vk::Filter::eLinear, vk::SamplerMipmapMode::eLinear, vk::SamplerAddressMode::eRepeat,
        vk::SamplerAddressMode::eRepeat, vk::SamplerAddressMode::eRepeat, 0.0f, VK_TRUE, maxAnisotropy, VK_FALSE,
        vk::CompareOp::eNever, 0.0f, 1000.0f, vk::BorderColor::eFloatOpaqueBlack, VK_FALSE));
    setDebugName(device, *gpu.sampler, "sampler");
}

std::vector<int32_t> SceneLoader::uploadImages(const gltf::Scene& gltfScene, vk::CommandBuffer mainCommands,
                                               StagingBuffer& staging, GpuData& gpu) {
    gpu.images.reserve(gltfScene.images.size());
    gpu.imageViews.reserve(gltfScene.images.size());
    mainCommands.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    std::vector<int32_t> imageMap;
    imageMap.reserve(gltfScene.images.size());
    for (const PlainImageData<unsigned char>& data : gltfScene.images) {
        // An image with an undefined format gets no GPU image and maps to -1, while the others
        // take consecutive slots. Example: formats valid, undefined, valid map to 0, -1, 1.
        if (data.format == vk::Format::eUndefined) {
            imageMap.push_back(-1);
            continue;
        }
        const auto element = static_cast<uint32_t>(gpu.images.size());
        imageMap.push_back(static_cast<int32_t>(element));

        ImageDesc desc;
        desc.format = data.format;
        desc.aspect = vk::ImageAspectFlagBits::eColor;
        desc.width = data.width;
        desc.height = data.height;
        desc.mipLevels = fullMipChain;
        desc.usage = vk::ImageUsageFlagBits::eSampled;
        desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
        Image& image = gpu.images.emplace_back(allocator, desc);
        setDebugName(device, image.getImage(), fmt::format("image_{}", element));

        const vk::Buffer pixels = staging.stage(data.data.data(), data.data.size_bytes());
        vk::Extent3D extent(0, 0, 0);
        // The copy is recorded on the transfer side. transferOwnership releases the image there
        // and acquires it in mainCommands, where the mip chain and the move to the fragment-read
        // layout follow.
        image.copyFromBuffer(staging.commandBuffer(), 0, extent, pixels);
        image.transferOwnership(image.getImage(), image.properties.fullRange(), staging.commandBuffer(), mainCommands,
                                transferQueue.familyIndex, mainQueue.familyIndex);
        image.generateMipmaps(mainCommands);
        image.barrier(mainCommands, ImageResourceState::FragmentShaderRead);

        const ImageView& view =
            gpu.imageViews.emplace_back(device, image.getImage(), makeImageViewDesc(image.properties));
        setDebugName(device, view.getView(), fmt::format("image_view_{}", element));
        const vk::DescriptorImageInfo imageInfo(*gpu.sampler, view.getView(),
                                                ImageResourceState::FragmentShaderRead.layout);
        // Each image is written to its own array element of binding 3, the slot recorded in
        // imageMap.
        device.updateDescriptorSets(vk::WriteDescriptorSet(gpu.descriptorSet, 3, element,
                                                           vk::DescriptorType::eCombinedImageSampler, imageInfo),
                                    {});
    }
    mainCommands.end();
    return imageMap;
}

template <typename T>
void SceneLoader::createBuffer(StagingBuffer& staging, const std::vector<T>& values, vk::BufferUsageFlags usage,
                               const std::string& name, vma::UniqueBuffer& buffer, vma::UniqueAllocation& allocation) {
    // staging.upload returns the device buffer and its allocation, which are moved into the
    // GpuData members the caller names. The debug name gains the scene_ prefix that
    // checkDeviceLimits lists.
    vma::UniqueBufferAllocation uploaded = staging.upload(values.data(), values.size() * sizeof(T), usage);
    buffer = std::move(uploaded.buffer);
    allocation = std::move(uploaded.allocation);
    setDebugName(device, *buffer, "scene_" + name);
}

void SceneLoader::createVertexBuffers(const gltf::Scene& gltfScene, StagingBuffer& staging, GpuData& gpu) {
    const vk::BufferUsageFlags vertex = vk::BufferUsageFlagBits::eVertexBuffer;
    createBuffer(staging, gltfScene.positions, vertex, "vertex_positions", gpu.positionBuffer, gpu.positionAllocation);
    createBuffer(staging, gltfScene.normals, vertex, "vertex_normals", gpu.normalBuffer, gpu.normalAllocation);
    createBuffer(staging, gltfScene.tangents, vertex, "vertex_tangents", gpu.tangentBuffer, gpu.tangentAllocation);
    createBuffer(staging, gltfScene.texcoords, vertex, "vertex_texcoords", gpu.texcoordBuffer, gpu.texcoordAllocation);
    createBuffer(staging, gltfScene.indices, vk::BufferUsageFlagBits::eIndexBuffer, "vertex_indices", gpu.indexBuffer,
                 gpu.indexAllocation);
}

std::vector<int32_t> SceneLoader::createInstanceBuffer(const gltf::Scene& gltfScene, StagingBuffer& staging,
                                                       GpuData& gpu) {
    // These counts fix where the animated rows start: after all static mesh rows.
    int32_t meshNodes = 0;
    int32_t animatedMeshNodes = 0;
    for (const gltf::Object& object : gltfScene.objects) {
        meshNodes += object.mesh >= 0 ? 1 : 0;
        animatedMeshNodes += object.mesh >= 0 && object.animation >= 0 ? 1 : 0;
    }
    std::vector<int32_t> rowMap;
    rowMap.reserve(gltfScene.objects.size());
    std::vector<glm::mat4> staticRows;
    std::vector<glm::mat4> animatedRows;
    for (const gltf::Object& object : gltfScene.objects) {
        if (object.mesh < 0) {
            rowMap.push_back(-1);
        } else if (object.animation < 0) {
            rowMap.push_back(static_cast<int32_t>(staticRows.size()));
            staticRows.push_back(object.worldTransform);
        } else {
            // Example: static mesh A, animated mesh B, no mesh C and static mesh D give meshNodes
            // 3, animatedMeshNodes 1 and rowMap 0, 2, -1, 1. The buffer then holds A, D, B.
            rowMap.push_back(meshNodes - animatedMeshNodes + static_cast<int32_t>(animatedRows.size()));
            animatedRows.push_back(object.worldTransform);
        }
    }
    // The frames rewrite the animated rows at the end.
    staticRows.insert(staticRows.end(), animatedRows.begin(), animatedRows.end());
    const vk::DeviceSize size = staticRows.size() * sizeof(glm::mat4);
    auto uploaded = staging.upload(staticRows.data(), size, vk::BufferUsageFlagBits::eStorageBuffer);
    gpu.instanceBuffer = Buffer(std::move(uploaded.buffer), std::move(uploaded.allocation), size);
    // Marks the buffer's last access as the upload copy.
    gpu.instanceBuffer.state = BufferResourceState::TransferWrite;
    setDebugName(device, gpu.instanceBuffer.getBuffer(), "instances");
    return rowMap;
}

void SceneLoader::createDrawBuffers(const gltf::Scene& gltfScene, StagingBuffer& staging,
                                    const std::vector<int32_t>& rowMap, GpuData& gpu) {
    std::vector<vk::DrawIndexedIndirectCommand> commands;
    std::vector<Section> sections;
    std::vector<GpuBoundingBox> boxes;
    commands.reserve(gltfScene.instances.size());
    sections.reserve(gltfScene.instances.size());
    boxes.reserve(gltfScene.instances.size());
    for (const gltf::Instance& instance : gltfScene.instances) {
        // firstInstance is the draw index: the shaders find the draw's section through it.
        commands.emplace_back(instance.indexCount, 1, instance.firstIndex, static_cast<int32_t>(instance.vertexOffset),
                              static_cast<uint32_t>(commands.size()));
        // The section pairs the draw's instance row, found through rowMap, with its material
        // index.
        sections.push_back({static_cast<uint32_t>(rowMap.at(instance.objectIndex)), instance.materialIndex});
        const AABB& box = gltfScene.primitiveBoxes.at(instance.boxIndex);
        // The boxes are widened to vec4 with w = 0.
        boxes.push_back({glm::vec4(box.min, 0.0f), glm::vec4(box.max, 0.0f)});
    }
    // The draw commands serve both as indirect arguments and as a storage buffer.
    createBuffer(staging, commands, vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eStorageBuffer,
                 "draw_commands", gpu.drawCommandBuffer, gpu.drawCommandAllocation);
    gpu.drawCount = static_cast<uint32_t>(commands.size());
    createBuffer(staging, sections, vk::BufferUsageFlagBits::eStorageBuffer, "sections", gpu.sectionBuffer,
                 gpu.sectionAllocation);
    createBuffer(staging, boxes, vk::BufferUsageFlagBits::eStorageBuffer, "bounding_boxes", gpu.boundingBoxBuffer,
                 gpu.boundingBoxAllocation);
}

void SceneLoader::createMaterialBuffer(const gltf::Scene& gltfScene, StagingBuffer& staging,
                                       const std::vector<int32_t>& imageMap, GpuData& gpu) {
    std::vector<GpuMaterial> materials;
    materials.reserve(gltfScene.materials.size());
    for (const gltf::Material& source : gltfScene.materials) {
        GpuMaterial& material = materials.emplace_back();
        material.baseColorFactor = source.baseColorFactor;
        material.roughness = source.roughness;
        material.metallic = source.metallic;
        material.normalScale = source.normalScale;
        material.emissive = source.emissive;
        material.albedoTexture = textureElement(imageMap, source.albedoImage);
        material.normalTexture = textureElement(imageMap, source.normalImage);
        material.ormTexture = textureElement(imageMap, source.ormImage);
    }
    createBuffer(staging, materials, vk::BufferUsageFlagBits::eStorageBuffer, "materials", gpu.materialBuffer,
                 gpu.materialAllocation);
}

void SceneLoader::createLightBuffer(const gltf::Scene& gltfScene, StagingBuffer& staging, GpuData& gpu) {
    // The lights are built again from the glTF scene, with the same order and spare entries as
    // SceneData's lights.
    const std::vector<UberLight> lights = createUberLights(gltfScene);
    const vk::DeviceSize size = lights.size() * sizeof(UberLight);
    const static_vector<uint32_t, 4> families = lightBufferFamilies();
    // Without a separate compute family, the buffer is uploaded like the others: owned by one
    // family and handed over with them. Otherwise it is created device local and shared by the
    // listed families, and filled by a copy recorded in the staging command buffer.
    if (families.empty()) {
        auto uploaded = staging.upload(lights.data(), size, vk::BufferUsageFlagBits::eStorageBuffer);
        gpu.lightBuffer = Buffer(std::move(uploaded.buffer), std::move(uploaded.allocation), size);
    } else {
        BufferDesc desc;
        desc.size = size;
        desc.usage = vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst;
        desc.memoryUsage = vma::MemoryUsage::eAuto;
        desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
        desc.queueFamilies = families;
        gpu.lightBuffer = Buffer(allocator, desc);
        staging.commandBuffer().copyBuffer(staging.stage(lights.data(), size), gpu.lightBuffer.getBuffer(),
                                           vk::BufferCopy(0, 0, size));
    }
    gpu.lightBuffer.state = BufferResourceState::TransferWrite;
    setDebugName(device, gpu.lightBuffer.getBuffer(), "scene_uber_lights");
}

static_vector<uint32_t, 4> SceneLoader::lightBufferFamilies() const {
    // An empty list means no concurrent sharing: there is no compute queue, or it is in the main
    // family.
    if (!computeQueue.queue || computeQueue.familyIndex == mainQueue.familyIndex) {
        return {};
    }
    static_vector<uint32_t, 4> families{mainQueue.familyIndex, computeQueue.familyIndex};
    // The transfer family joins only when it differs from both, so no family is listed twice and
    // the staging copy can write the buffer without an ownership transfer.
    if (transferQueue.familyIndex != mainQueue.familyIndex && transferQueue.familyIndex != computeQueue.familyIndex) {
        families.push_back(transferQueue.familyIndex);
    }
    return families;
}

void SceneLoader::releaseBuffers(const GpuData& gpu, vk::CommandBuffer transferCommands) const {
    // With one family for both queues, there is no ownership to hand over.
    if (transferQueue.familyIndex == mainQueue.familyIndex) {
        return;
    }
    std::vector<vk::BufferMemoryBarrier2> releases;
    // Each release names transfer writes as its source. Its destination stage is none because the
    // matching acquire on the main queue supplies it.
    for (const vk::Buffer buffer : sceneBuffers(gpu, !lightBufferFamilies().empty())) {
        releases.emplace_back(vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                              vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone,
                              transferQueue.familyIndex, mainQueue.familyIndex, buffer, 0, VK_WHOLE_SIZE);
    }
    transferCommands.pipelineBarrier2(vk::DependencyInfo({}, {}, releases, {}));
}

void SceneLoader::acquireBuffers(const GpuData& gpu, vk::CommandPool mainPool) const {
    if (transferQueue.familyIndex == mainQueue.familyIndex) {
        return;
    }
    // The release has run: the buffer batch was waited for on the host.
    std::vector<vk::BufferMemoryBarrier2> acquires;
    for (const vk::Buffer buffer : sceneBuffers(gpu, !lightBufferFamilies().empty())) {
        // The acquire mirrors the release with the same families and range, and makes the buffers
        // readable by any later command on the main queue.
        acquires.emplace_back(vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone,
                              vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryRead,
                              transferQueue.familyIndex, mainQueue.familyIndex, buffer, 0, VK_WHOLE_SIZE);
    }
    // Allocated from mainPool and freed with it when createGpuData returns; the fence wait below
    // ensures it has run by then.
    const vk::CommandBuffer commands =
        device.allocateCommandBuffers({mainPool, vk::CommandBufferLevel::ePrimary, 1}).front();
    commands.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    commands.pipelineBarrier2(vk::DependencyInfo({}, {}, acquires, {}));
    commands.end();
    const vk::UniqueFence acquired = device.createFenceUnique({});
    mainQueue.queue.submit(vk::SubmitInfo({}, {}, commands), *acquired);
    const vk::Result waited = device.waitForFences(*acquired, VK_TRUE, UINT64_MAX);
    if (waited == vk::Result::eTimeout) {
        logging::fatal(fmt::format("waitForFences failed: {}", vk::to_string(waited)), logging::StackTrace());
    }
}

} // namespace scene
