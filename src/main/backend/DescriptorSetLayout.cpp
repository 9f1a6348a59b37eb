/*
 * Builds a Vulkan descriptor set layout from two parallel spans, one of descriptor types and one
 * of binding records. Each binding's flags go into a binding-flags structure chained to the create
 * info, and the resulting owning handle is stored in layout.
 */
#include "backend/DescriptorSetLayout.hpp"

#include <vector>

void DescriptorSetLayout::build(vk::Device device, vk::DescriptorSetLayoutCreateFlags flags,
                                std::span<const vk::DescriptorType> types,
                                std::span<const DescriptorBinding> records) {
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    std::vector<vk::DescriptorBindingFlags> bindingFlags;
    bindings.reserve(records.size());
    bindingFlags.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // types[i] pairs with records[i]. create() fills both arrays from the same parameter pack,
        // so the two spans always have the same length and order.
        bindings.emplace_back(records[i].binding, types[i], records[i].descriptorCount, records[i].stageFlags);
        bindingFlags.push_back(records[i].bindingFlags);
    }
    // Chained even when every flag is 0, so that all layouts are built the same way.
    const vk::StructureChain<vk::DescriptorSetLayoutCreateInfo, vk::DescriptorSetLayoutBindingFlagsCreateInfo>
        createInfo{
            vk::DescriptorSetLayoutCreateInfo(flags, bindings),
            vk::DescriptorSetLayoutBindingFlagsCreateInfo(bindingFlags),
        };
    layout = device.createDescriptorSetLayoutUnique(createInfo.get<vk::DescriptorSetLayoutCreateInfo>());
}
