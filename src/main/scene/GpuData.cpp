/*
 * Describes descriptor set 0 of the scene and builds its layout from that description. The binding
 * list is built once and shared, so every layout made for the set agrees with the others.
 */
#include "scene/GpuData.hpp"

namespace scene {

const std::array<DescriptorBinding, 6>& sceneBindings() {
    using Stage = vk::ShaderStageFlagBits;
    static const vk::ShaderStageFlags graphics = Stage::eAllGraphics;
    static const vk::ShaderStageFlags graphicsAndCompute = Stage::eAllGraphics | Stage::eCompute;
    // The numbers are binding numbers, not array slots: bindings[5] is binding 6. A function-local
    // static is built on first use, so the returned reference stays valid.
    static const std::array<DescriptorBinding, 6> bindings{
        DescriptorBinding(0, 1, graphicsAndCompute), // sections
        DescriptorBinding(1, 1, graphicsAndCompute), // instance transforms
        DescriptorBinding(2, 1, graphics),           // materials
        // Only the elements below the scene's texture count are written.
        DescriptorBinding(3, kMaxSceneTextures, graphics, vk::DescriptorBindingFlagBits::ePartiallyBound),
        DescriptorBinding(4, 1, graphicsAndCompute), // lights
        DescriptorBinding(6, 1, graphicsAndCompute), // bounding boxes
    };
    return bindings;
}

SceneDescriptorLayout::SceneDescriptorLayout(vk::Device device) {
    create(device, {}, sceneBindings());
}

void SceneDescriptorLayout::create(vk::Device device, vk::DescriptorSetLayoutCreateFlags flags,
                                   const std::array<DescriptorBinding, 6>& bindings) {
    using Type = vk::DescriptorType;
    // The six descriptor types pair with bindings[0..5] by position. Only slot 3, the texture
    // array, is a combined image sampler.
    DescriptorSetLayout::create<Type::eStorageBuffer, Type::eStorageBuffer, Type::eStorageBuffer,
                                Type::eCombinedImageSampler, Type::eStorageBuffer, Type::eStorageBuffer>(
        device, flags, bindings[0], bindings[1], bindings[2], bindings[3], bindings[4], bindings[5]);
}

} // namespace scene
