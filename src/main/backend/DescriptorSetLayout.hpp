#pragma once

#include <vulkan/vulkan.hpp>

#include <array>
#include <cstdint>
#include <span>

// One binding of a set layout. The descriptor type is not part of the record: it is the matching
// type argument of DescriptorSetLayout::create.
struct DescriptorBinding {
    DescriptorBinding() = default;
    // Most bindings have no flags; a constructor (not aggregate initialisation) lets records leave
    // them out without -Wmissing-field-initializers.
    DescriptorBinding(uint32_t binding, uint32_t descriptorCount, vk::ShaderStageFlags stageFlags,
                      vk::DescriptorBindingFlags bindingFlags = {})
        : binding(binding), descriptorCount(descriptorCount), stageFlags(stageFlags), bindingFlags(bindingFlags) {}

    uint32_t binding = 0;
    uint32_t descriptorCount = 0; // bytes for an inline uniform block
    vk::ShaderStageFlags stageFlags;
    vk::DescriptorBindingFlags bindingFlags;
};

namespace detail {

// One DescriptorBinding parameter per type argument, so that braced records work.
template <vk::DescriptorType>
struct BindingOf {
    using Type = DescriptorBinding;
};

} // namespace detail

// Owning base of every descriptor set layout. A pass declares its layouts as nested classes derived
// from it whose constructors call create() with their bindings:
//
//   struct DownDescriptorLayout : DescriptorSetLayout {
//       explicit DownDescriptorLayout(vk::Device device) {
//           create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eStorageImage>(
//               device, {}, {0, 1, vk::ShaderStageFlagBits::eCompute}, {1, 1, vk::ShaderStageFlagBits::eCompute});
//       }
//   };
class DescriptorSetLayout {
public:
    DescriptorSetLayout() = default;
    virtual ~DescriptorSetLayout() = default;

    DescriptorSetLayout(DescriptorSetLayout&&) = default;
    DescriptorSetLayout& operator=(DescriptorSetLayout&&) = default;
    DescriptorSetLayout(const DescriptorSetLayout&) = delete;
    DescriptorSetLayout& operator=(const DescriptorSetLayout&) = delete;

    // Builds the layout from one binding record per type argument, in order, replacing (and
    // destroying) the previous one.
    template <vk::DescriptorType... Types>
    void create(vk::Device device, vk::DescriptorSetLayoutCreateFlags flags,
                const typename detail::BindingOf<Types>::Type&... bindings) {
        const std::array<vk::DescriptorType, sizeof...(Types)> types{Types...};
        const std::array<DescriptorBinding, sizeof...(Types)> records{bindings...};
        build(device, flags, types, records);
    }

    vk::UniqueDescriptorSetLayout layout;

private:
    void build(vk::Device device, vk::DescriptorSetLayoutCreateFlags flags,
               std::span<const vk::DescriptorType> types, std::span<const DescriptorBinding> records);
};
