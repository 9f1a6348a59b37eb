// Set layouts on a fake device: the stubs keep what vkCreateDescriptorSetLayout was given.
#include "backend/DescriptorSetLayout.hpp"
#include "support/DispatcherStubs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Dispatcher = vk::DispatchLoaderDynamic;

// Copies what one create call received, taken inside the stub because the create info and its
// arrays are read only during the call. bindingFlags stays empty when no binding-flags record was
// chained, so a test can tell an absent chain apart from a chain whose flags are all zero.
struct CreatedLayout {
    VkDescriptorSetLayoutCreateFlags flags = 0;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::optional<std::vector<VkDescriptorBindingFlags>> bindingFlags; // from the chained record
};

// Routes the dispatcher's create and destroy entries to lambdas that capture this. created and
// destroyed then keep every call in order, and tests read them directly.
struct FakeDevice {
    vk::Device device = test::fakeHandle<vk::Device>(0xde);
    // Any value other than VK_SUCCESS is returned before anything is recorded. A failed create
    // therefore adds nothing to created, writes no handle and does not use up a handle number.
    VkResult createResult = VK_SUCCESS;
    std::vector<CreatedLayout> created;
    std::vector<VkDescriptorSetLayout> destroyed;
    test::DispatcherStubs stubs;

    FakeDevice() {
        stubs.set<&Dispatcher::vkCreateDescriptorSetLayout>(
            [this](VkDevice owner, const VkDescriptorSetLayoutCreateInfo* info, const VkAllocationCallbacks*,
                   VkDescriptorSetLayout* layout) {
                // Checks that the layout is made on the device the test handed to create, not on
                // some other handle.
                EXPECT_EQ(owner, static_cast<VkDevice>(device));
                if (createResult != VK_SUCCESS) {
                    return createResult;
                }
                CreatedLayout record;
                record.flags = info->flags;
                record.bindings.assign(info->pBindings, info->pBindings + info->bindingCount);
                const auto* next = static_cast<const VkBaseInStructure*>(info->pNext);
                if (next != nullptr &&
                    next->sType == VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO) {
                    const auto* flags = reinterpret_cast<const VkDescriptorSetLayoutBindingFlagsCreateInfo*>(next);
                    EXPECT_EQ(flags->pNext, nullptr);
                    record.bindingFlags.emplace(flags->pBindingFlags, flags->pBindingFlags + flags->bindingCount);
                }
                created.push_back(std::move(record));
                *layout = test::fakeHandle<vk::DescriptorSetLayout>(created.size());
                return VK_SUCCESS;
            });
        stubs.set<&Dispatcher::vkDestroyDescriptorSetLayout>(
            [this](VkDevice owner, VkDescriptorSetLayout layout, const VkAllocationCallbacks*) {
                EXPECT_EQ(owner, static_cast<VkDevice>(device));
                // Destroyed handles are kept in call order, so tests can check which layout was
                // released and when.
                destroyed.push_back(layout);
            });
    }

    // Rebuilds the handle that the numbered successful create returned, for comparison with what
    // the code under test holds.
    VkDescriptorSetLayout layout(size_t number) const { return test::fakeHandle<vk::DescriptorSetLayout>(number); }
};

// The pattern of the passes: a derived class that builds its layout in the constructor.
struct ExampleDescriptorLayout : DescriptorSetLayout {
    // Each template argument gives the descriptor type of the trailing argument in the same
    // position. Each braced argument is a binding number, a count, the stages and optional binding
    // flags. The binding numbers 3, 0 and 7 are out of order, and the test expects them back in
    // argument order, so create does not sort.
    explicit ExampleDescriptorLayout(vk::Device device) {
        using Type = vk::DescriptorType;
        using Stage = vk::ShaderStageFlagBits;
        create<Type::eUniformBuffer, Type::eInlineUniformBlock, Type::eCombinedImageSampler>(
            device, vk::DescriptorSetLayoutCreateFlagBits::eUpdateAfterBindPool,
            {3, 1, Stage::eVertex | Stage::eFragment},
            {0, 64, Stage::eCompute},
            {7, 16, Stage::eFragment,
             vk::DescriptorBindingFlagBits::ePartiallyBound | vk::DescriptorBindingFlagBits::eUpdateAfterBind});
    }
};

TEST(DescriptorSetLayoutTest, BindingsFollowTheArgumentsWithTheirTypesAndFlags) {
    FakeDevice fake;
    const ExampleDescriptorLayout example(fake.device);
    // The first create on a fresh fake returns handle 1.
    EXPECT_EQ(example.layout.get(), vk::DescriptorSetLayout(fake.layout(1)));
    ASSERT_EQ(fake.created.size(), 1u);
    const CreatedLayout& created = fake.created[0];
    EXPECT_EQ(created.flags, VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT);

    struct Expected {
        uint32_t binding;
        VkDescriptorType type;
        uint32_t count;
        VkShaderStageFlags stages;
        VkDescriptorBindingFlags flags;
    };
    // The rows are in argument order. The first two get binding flags 0 because their arguments
    // name none.
    const std::vector<Expected> expected = {
        {3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0},
        {0, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 64, VK_SHADER_STAGE_COMPUTE_BIT, 0},
        {7, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16, VK_SHADER_STAGE_FRAGMENT_BIT,
         VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT | VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT},
    };
    ASSERT_EQ(created.bindings.size(), expected.size());
    // The chained flags array must be present and run parallel to bindings, with one entry per
    // binding.
    ASSERT_TRUE(created.bindingFlags);
    ASSERT_EQ(created.bindingFlags->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(created.bindings[i].binding, expected[i].binding);
        EXPECT_EQ(created.bindings[i].descriptorType, expected[i].type);
        EXPECT_EQ(created.bindings[i].descriptorCount, expected[i].count);
        EXPECT_EQ(created.bindings[i].stageFlags, expected[i].stages);
        // No binding gets immutable samplers, not even the combined image sampler.
        EXPECT_EQ(created.bindings[i].pImmutableSamplers, nullptr);
        EXPECT_EQ((*created.bindingFlags)[i], expected[i].flags);
    }
}

// The binding-flags record is chained even when no binding has a flag, so the driver always
// receives a zero entry for each binding.
TEST(DescriptorSetLayoutTest, FlagsChainIsPresentWhenEveryFlagIsZero) {
    FakeDevice fake;
    DescriptorSetLayout layout;
    layout.create<vk::DescriptorType::eStorageBuffer>(fake.device, {}, {0, 1, vk::ShaderStageFlagBits::eCompute});
    ASSERT_EQ(fake.created.size(), 1u);
    EXPECT_EQ(fake.created[0].flags, 0u);
    EXPECT_EQ(fake.created[0].bindingFlags, std::vector<VkDescriptorBindingFlags>{0});
}

// Covers the handle's whole life: a second create destroys the first handle, a failed create keeps
// the current one, and leaving scope destroys whatever is held.
TEST(DescriptorSetLayoutTest, RecreationReplacesAndDestructionDestroysTheHandle) {
    FakeDevice fake;
    {
        DescriptorSetLayout layout;
        EXPECT_FALSE(layout.layout);
        layout.create<vk::DescriptorType::eStorageImage>(fake.device, {}, {0, 1, vk::ShaderStageFlagBits::eCompute});
        layout.create<vk::DescriptorType::eSampledImage>(fake.device, {}, {0, 1, vk::ShaderStageFlagBits::eCompute});
        // After the second create, only handle 1 has been destroyed, and the layout now holds
        // handle 2.
        EXPECT_EQ(fake.destroyed, std::vector{fake.layout(1)});
        EXPECT_EQ(layout.layout.get(), vk::DescriptorSetLayout(fake.layout(2)));

        // A failed creation throws Vulkan-Hpp's error and leaves the current layout in place.
        fake.createResult = VK_ERROR_OUT_OF_HOST_MEMORY;
        try {
            layout.create<vk::DescriptorType::eSampler>(fake.device, {}, {0, 1, vk::ShaderStageFlagBits::eCompute});
            FAIL() << "created";
        } catch (const vk::OutOfHostMemoryError& error) {
            // The message starts with the Vulkan-Hpp function name, which shows that creation went
            // through the Unique variant.
            EXPECT_TRUE(std::string(error.what()).starts_with("vk::Device::createDescriptorSetLayoutUnique"))
                << error.what();
        }
        EXPECT_EQ(layout.layout.get(), vk::DescriptorSetLayout(fake.layout(2)));
    }
    // Leaving scope destroys handle 2. The failed create added no third entry.
    EXPECT_EQ(fake.destroyed, (std::vector{fake.layout(1), fake.layout(2)}));
}

} // namespace
