// Specialization constant packing, and compute pipeline creation against a fake device whose stubs
// keep what the driver would have been given.
#include "backend/Pipeline.hpp"
#include "support/DispatcherStubs.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Dispatcher = vk::DispatchLoaderDynamic;

struct Constant {
    uint32_t id;
    std::vector<std::byte> value;
};

std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> result;
    for (const int value : values) {
        result.push_back(static_cast<std::byte>(value));
    }
    return result;
}

// The entries as {id, offset, size} and the bytes each one points at.
void expectPacked(const SpecializationData& data, const std::vector<Constant>& constants,
                  const std::vector<uint32_t>& offsets, std::size_t dataSize) {
    // ASSERT rather than EXPECT, because the loop below indexes both the entries and the constants
    // by this count and must not run past either.
    ASSERT_EQ(data.info.mapEntryCount, constants.size());
    // The info must point into this same object's own entry vector and data block. The move test
    // relies on this to show that the info follows its owner.
    EXPECT_EQ(data.info.pMapEntries, data.entries.data());
    EXPECT_EQ(data.info.pData, data.data.get());
    EXPECT_EQ(data.info.dataSize, dataSize);
    // The entries are expected in the order the constants were added, with offsets given by the
    // case.
    for (std::size_t i = 0; i < constants.size(); ++i) {
        const vk::SpecializationMapEntry& entry = data.info.pMapEntries[i];
        EXPECT_EQ(entry.constantID, constants[i].id);
        EXPECT_EQ(entry.offset, offsets[i]);
        // ASSERT here because memcmp reads entry.size bytes from the test's vector. A size that
        // differs would read past it.
        ASSERT_EQ(entry.size, constants[i].value.size());
        // Compares the bytes in the packed block at the entry's offset with the bytes that were
        // handed to add.
        EXPECT_EQ(std::memcmp(static_cast<const std::byte*>(data.info.pData) + entry.offset,
                              constants[i].value.data(), entry.size),
                  0);
    }
}

TEST(SpecializationConstantsTest, ConstantsStartOnFourByteBoundaries) {
    struct PackingCase {
        const char* name;
        uint64_t capacity;
        std::vector<Constant> constants;
        std::vector<uint32_t> offsets;
        std::size_t dataSize;
    };
    // "half word then word" puts the 2-byte constant at 0 and the next one at 4, giving 8 bytes.
    // "a single byte" still reports dataSize 4, so the total is rounded up to a multiple of four.
    // "no constants" reports 0.
    const PackingCase cases[] = {
        {"three words", 128, {{0, bytes({1, 2, 3, 4})}, {1, bytes({5, 6, 7, 8})}, {2, bytes({9, 10, 11, 12})}},
         {0, 4, 8}, 12},
        {"half word then word", 128, {{7, bytes({1, 2})}, {3, bytes({5, 6, 7, 8})}}, {0, 4}, 8},
        // The capacity grows to 8, so the padded size still lies inside the block.
        {"byte then half word in five bytes", 5, {{0, bytes({1})}, {1, bytes({3, 4})}}, {0, 4}, 8},
        {"a single byte", 1, {{5, bytes({0xAB})}}, {0}, 4},
        {"no constants", 128, {}, {}, 0},
    };
    for (const auto& c : cases) {
        // Names the case in any failure message from this iteration.
        SCOPED_TRACE(c.name);
        // The capacity is the byte size the builder starts with; each case builds from a fresh
        // builder.
        SpecializationConstants builder(c.capacity);
        for (const auto& constant : c.constants) {
            // add takes the constant's id, its byte count and a pointer to its bytes.
            builder.add(constant.id, constant.value.size(), constant.value.data());
        }
        expectPacked(builder.build(), c.constants, c.offsets, c.dataSize);
    }
}

TEST(SpecializationConstantsTest, AConstantThatDoesNotFitIsRefusedAndTheBuilderKeepsItsState) {
    const std::vector<Constant> constants{{0, bytes({1, 0, 0, 0})}, {1, bytes({2, 0, 0, 0})}, {2, bytes({3, 0, 0, 0})}};
    // A capacity of 12 holds exactly the three 4-byte constants, at offsets 0, 4 and 8.
    SpecializationConstants builder(12);
    for (const auto& constant : constants) {
        builder.add(constant.id, constant.value.size(), constant.value.data());
    }
    const uint32_t fourth = 4;
    try {
        // A fourth word would need bytes 12 to 16, past the capacity of 12, so add is expected to
        // throw.
        builder.add(3, sizeof(fourth), &fourth);
        // Only reached if add returned normally.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "data size exceeds capacity");
    }
    // The refused add left no trace: the same three entries, offsets and 12 bytes come out.
    expectPacked(builder.build(), constants, {0, 4, 8}, 12);

    // Building empties the builder: nothing fits any more.
    EXPECT_THROW(builder.add(0, 1, &fourth), std::runtime_error);
    // The second build has no entries and a dataSize of 0.
    expectPacked(builder.build(), {}, {}, 0);
}

TEST(SpecializationDataTest, MovingKeepsTheInfoPointingIntoItsOwner) {
    const float value = 2.5f;
    // add returns the builder, so the calls chain on a temporary that is built straight away.
    SpecializationData source = SpecializationConstants(16).add(4, sizeof(value), &value).build();
    // The block's address is kept to show that moving hands over the same block.
    const void* block = source.info.pData;

    SpecializationData moved(std::move(source));
    expectPacked(moved, {{4, bytes({0x00, 0x00, 0x20, 0x40})}}, {0}, 4);
    // The moved-to object points at the very block the source held.
    EXPECT_EQ(moved.info.pData, block);

    SpecializationData assigned;
    assigned = std::move(moved);
    expectPacked(assigned, {{4, bytes({0x00, 0x00, 0x20, 0x40})}}, {0}, 4);

    // Both moved-from objects must be emptied: no entries, null data and a default info. None of
    // them is left pointing at a block it no longer owns.
    for (const SpecializationData* empty : {&source, &moved}) {
        EXPECT_TRUE(empty->entries.empty());
        EXPECT_EQ(empty->data, nullptr);
        EXPECT_EQ(empty->info, vk::SpecializationInfo());
    }
    // A default-constructed SpecializationData has the same default info.
    EXPECT_EQ(SpecializationData().info, vk::SpecializationInfo());
}

// What vkCreateComputePipelines was given, copied inside the stub while the pointers are live.
struct CreatedComputePipeline {
    VkPipelineCreateFlags flags = 0;
    // The stage is copied whole, but its pName and pSpecializationInfo pointers are only valid
    // during the stub call. Hence the separate fields below.
    VkPipelineShaderStageCreateInfo stage{};
    // The entry point name copied into a string while pName is still live.
    std::string entryPoint;
    // Whether the stage carried a non-null pSpecializationInfo. The counts below stay 0 when it
    // did not.
    bool specialized = false;
    uint32_t specializationEntries = 0;
    std::size_t specializationSize = 0;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline basePipeline = VK_NULL_HANDLE;
};

// The arrays of a VkPipelineLayoutCreateInfo, copied out of the driver call.
struct CreatedLayout {
    VkPipelineLayoutCreateFlags flags = 0;
    std::vector<VkDescriptorSetLayout> setLayouts;
    std::vector<VkPushConstantRange> pushConstantRanges;
};

// The stubs installed in the constructor capture this, so each call records into this object's
// vectors.
struct FakeDevice {
    vk::Device device = test::fakeHandle<vk::Device>(0xde);
    // Any value other than VK_SUCCESS makes the pipeline stub return it without recording anything
    // or writing a handle.
    VkResult pipelineResult = VK_SUCCESS;
    std::vector<CreatedLayout> layouts;
    std::vector<CreatedComputePipeline> pipelines;
    std::vector<std::string> destroyed; // "layout 1", "pipeline 1", in order
    test::DispatcherStubs stubs;

    FakeDevice() {
        // Each layout's handle is its count after recording, so the first layout is 1. The destroy
        // stub reports this same number.
        stubs.set<&Dispatcher::vkCreatePipelineLayout>([this](VkDevice, const VkPipelineLayoutCreateInfo* info,
                                                              const VkAllocationCallbacks*, VkPipelineLayout* layout) {
            // The set layouts and push constant ranges are copied into vectors because the
            // pointers die with the call.
            layouts.push_back({info->flags,
                               {info->pSetLayouts, info->pSetLayouts + info->setLayoutCount},
                               {info->pPushConstantRanges, info->pPushConstantRanges + info->pushConstantRangeCount}});
            *layout = test::fakeHandle<vk::PipelineLayout>(layouts.size());
            return VK_SUCCESS;
        });
        stubs.set<&Dispatcher::vkCreateComputePipelines>(
            [this](VkDevice, VkPipelineCache cache, uint32_t count, const VkComputePipelineCreateInfo* infos,
                   const VkAllocationCallbacks*, VkPipeline* created) {
                // The code under test is expected to pass no pipeline cache and to create a single
                // pipeline.
                EXPECT_EQ(cache, VK_NULL_HANDLE);
                EXPECT_EQ(count, 1u);
                // A scripted failure returns before *created is written and before anything is
                // recorded.
                if (pipelineResult != VK_SUCCESS) {
                    return pipelineResult;
                }
                const VkComputePipelineCreateInfo& info = infos[0];
                // The record is built in field order; the specialization fields start as false, 0
                // and 0.
                CreatedComputePipeline record{info.flags,  info.stage,  info.stage.pName, false, 0, 0,
                                              info.layout, info.basePipelineHandle};
                // Only a non-null specialization pointer marks the record as specialized and fills
                // in its counts.
                if (const VkSpecializationInfo* specialization = info.stage.pSpecializationInfo) {
                    record.specialized = true;
                    record.specializationEntries = specialization->mapEntryCount;
                    record.specializationSize = specialization->dataSize;
                }
                pipelines.push_back(record);
                *created = test::fakeHandle<vk::Pipeline>(pipelines.size());
                return VK_SUCCESS;
            });
        stubs.set<&Dispatcher::vkDestroyPipelineLayout>(
            [this](VkDevice, VkPipelineLayout layout, const VkAllocationCallbacks*) {
                // Destruction is logged as "layout N" with the handle's number, so the order of
                // destroys can be compared.
                destroyed.push_back("layout " + std::to_string(test::handleValue(vk::PipelineLayout(layout))));
            });
        stubs.set<&Dispatcher::vkDestroyPipeline>([this](VkDevice, VkPipeline pipeline, const VkAllocationCallbacks*) {
            destroyed.push_back("pipeline " + std::to_string(test::handleValue(vk::Pipeline(pipeline))));
        });
    }
};

// One compute stage with a fake module, shared by all the pipeline tests.
const ShaderStage computeStage{"cull.comp", vk::ShaderStageFlagBits::eCompute,
                               test::fakeHandle<vk::ShaderModule>(0x51)};

TEST(ComputePipelineTest, LayoutAndStageComeFromConfigShaderAndSpecialization) {
    FakeDevice fake;
    ComputePipelineConfig config;
    config.descriptorSetLayouts = {test::fakeHandle<vk::DescriptorSetLayout>(0x10),
                                   test::fakeHandle<vk::DescriptorSetLayout>(0x20)};
    // A single 16-byte push constant range at offset 0, visible to compute.
    config.pushConstantRanges = {{vk::ShaderStageFlagBits::eCompute, 0, 16}};
    const uint32_t first = 1;
    const uint32_t second = 2;
    // Two 4-byte constants, so the driver should see 2 entries and 8 bytes.
    const SpecializationData specialization =
        SpecializationConstants(128).add(0, sizeof(first), &first).add(1, sizeof(second), &second).build();
    {
        // Built inside a block so that the destruction of its handles can be checked once the
        // block ends.
        const ComputePipeline built = createComputePipeline(fake.device, config, computeStage, specialization);
        // Both handles are 1 because each is the first of its kind this fake device created.
        EXPECT_EQ(test::handleValue(*built.layout), 1u);
        EXPECT_EQ(test::handleValue(*built.pipeline), 1u);
        // The returned pipeline keeps a copy of the config it was made from.
        EXPECT_EQ(built.config.descriptorSetLayouts, config.descriptorSetLayouts);
        EXPECT_EQ(built.config.pushConstantRanges, config.pushConstantRanges);

        ASSERT_EQ(fake.layouts.size(), 1u);
        EXPECT_EQ(fake.layouts[0].flags, 0u);
        EXPECT_EQ(fake.layouts[0].setLayouts,
                  (std::vector<VkDescriptorSetLayout>{test::fakeHandle<vk::DescriptorSetLayout>(0x10),
                                                      test::fakeHandle<vk::DescriptorSetLayout>(0x20)}));
        ASSERT_EQ(fake.layouts[0].pushConstantRanges.size(), 1u);
        // The driver-side struct is converted to vk::PushConstantRange so it can be compared with
        // the config entry.
        EXPECT_EQ(vk::PushConstantRange(fake.layouts[0].pushConstantRanges[0]), config.pushConstantRanges[0]);

        ASSERT_EQ(fake.pipelines.size(), 1u);
        const CreatedComputePipeline& pipeline = fake.pipelines[0];
        EXPECT_EQ(pipeline.flags, 0u);
        EXPECT_EQ(pipeline.stage.flags, 0u);
        EXPECT_EQ(pipeline.stage.stage, VK_SHADER_STAGE_COMPUTE_BIT);
        EXPECT_EQ(pipeline.stage.module, static_cast<VkShaderModule>(computeStage.module));
        // The entry point is "main", not the stage's name "cull.comp".
        EXPECT_EQ(pipeline.entryPoint, "main");
        EXPECT_TRUE(pipeline.specialized);
        EXPECT_EQ(pipeline.specializationEntries, 2u);
        EXPECT_EQ(pipeline.specializationSize, 8u);
        // The pipeline was created with the very layout that was returned.
        EXPECT_EQ(pipeline.layout, static_cast<VkPipelineLayout>(*built.layout));
        EXPECT_EQ(pipeline.basePipeline, VK_NULL_HANDLE);
        // Nothing is destroyed while the pipeline object is alive.
        EXPECT_TRUE(fake.destroyed.empty());
    }
    // On destruction the pipeline goes first and then its layout.
    EXPECT_EQ(fake.destroyed, (std::vector<std::string>{"pipeline 1", "layout 1"}));
}

TEST(ComputePipelineTest, DefaultSpecializationStillPassesAnEmptyInfo) {
    FakeDevice fake;
    const ComputePipeline built = createComputePipeline(fake.device, {}, computeStage, {});
    ASSERT_EQ(fake.pipelines.size(), 1u);
    // Even an empty specialization is passed as a non-null info with 0 entries and 0 bytes.
    EXPECT_TRUE(fake.pipelines[0].specialized);
    EXPECT_EQ(fake.pipelines[0].specializationEntries, 0u);
    EXPECT_EQ(fake.pipelines[0].specializationSize, 0u);
    // An empty config gives a layout with no set layouts and no push constant ranges.
    EXPECT_TRUE(fake.layouts[0].setLayouts.empty());
    EXPECT_TRUE(fake.layouts[0].pushConstantRanges.empty());
}

TEST(ComputePipelineTest, AFailedPipelineCreationDestroysTheNewLayout) {
    FakeDevice fake;
    fake.pipelineResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    try {
        // The stub returns the scripted error, and createComputePipeline is expected to throw
        // vk::SystemError.
        createComputePipeline(fake.device, {}, computeStage, {});
        FAIL() << "no exception";
    } catch (const vk::SystemError& error) {
        // rfind with position 0 tests that the message begins with the name of the failing call.
        EXPECT_EQ(std::string(error.what()).rfind("vk::Device::createComputePipelineUnique", 0), 0u) << error.what();
    }
    // The layout had already been created, so only it is destroyed. No pipeline handle ever
    // existed.
    EXPECT_EQ(fake.destroyed, (std::vector<std::string>{"layout 1"}));
}

TEST(ComputePipelineTest, AssigningANewPipelineReleasesThePreviousHandles) {
    FakeDevice fake;
    ComputePipeline member;
    // A default ComputePipeline holds null handles, so the first assignment has nothing to
    // release.
    EXPECT_FALSE(member.layout);
    EXPECT_FALSE(member.pipeline);
    member = createComputePipeline(fake.device, {}, computeStage, {});
    ComputePipelineConfig second;
    second.pushConstantRanges = {{vk::ShaderStageFlagBits::eCompute, 0, 8}};
    // Assigning the second pipeline releases the first pair of handles.
    member = createComputePipeline(fake.device, second, computeStage, {});
    // Here the layout is released before the pipeline, the reverse of the destructor order seen
    // above.
    EXPECT_EQ(fake.destroyed, (std::vector<std::string>{"layout 1", "pipeline 1"}));
    // The new pipeline is the second one the fake device created.
    EXPECT_EQ(test::handleValue(*member.pipeline), 2u);
    EXPECT_EQ(member.config.pushConstantRanges, second.pushConstantRanges);
}

} // namespace
