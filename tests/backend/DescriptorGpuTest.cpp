// Descriptor pools and set layouts on lavapipe under the validation layer: the create infos that the
// stub tests check field by field must also be what a driver accepts.
#include "backend/DescriptorAllocator.hpp"
#include "backend/DescriptorSetLayout.hpp"

#include "support/GpuTestContext.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct PassDescriptorLayout : DescriptorSetLayout {
    explicit PassDescriptorLayout(vk::Device device) {
        using Type = vk::DescriptorType;
        using Stage = vk::ShaderStageFlagBits;
        create<Type::eUniformBuffer, Type::eInlineUniformBlock, Type::eCombinedImageSampler, Type::eStorageImage>(
            device, {}, {0, 1, Stage::eVertex | Stage::eFragment}, {1, 64, Stage::eFragment},
            {2, 8, Stage::eFragment, vk::DescriptorBindingFlagBits::ePartiallyBound}, {3, 1, Stage::eCompute});
    }
};

class DescriptorGpuTest : public test::GpuTest {};

TEST_F(DescriptorGpuTest, SetsFromRealPoolsAcrossResetsAreValid) {
    {
        const vk::Device device = gpu.device();
        const PassDescriptorLayout layout(device);
        ASSERT_TRUE(layout.layout);
        DescriptorAllocator allocator(device);
        for (int frame = 0; frame < 2; ++frame) {
            std::vector<vk::DescriptorSet> sets;
            for (int i = 0; i < 3; ++i) {
                sets.push_back(allocator.allocate(*layout.layout));
                ASSERT_TRUE(sets.back());
            }
            EXPECT_NE(sets[0], sets[1]);
            // The inline block is written through the pool's inline-uniform-block budget.
            const std::array<float, 16> parameters{1.0f, 2.0f};
            const vk::WriteDescriptorSetInlineUniformBlock inlineData(sizeof(parameters), parameters.data());
            vk::WriteDescriptorSet write(sets[2], 1, 0, sizeof(parameters), vk::DescriptorType::eInlineUniformBlock);
            write.setPNext(&inlineData);
            device.updateDescriptorSets(write, {});
            allocator.reset();
        }
    }
}

} // namespace
