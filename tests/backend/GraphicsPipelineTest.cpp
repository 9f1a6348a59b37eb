// Graphics pipeline creation and draw-time state against a fake device: the stubs keep what the
// driver would have been given and the commands in recording order.
#include "backend/Pipeline.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/LogCapture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Dispatcher = vk::DispatchLoaderDynamic;
using Config = GraphicsPipelineConfig;

// Pins the capacity of each fixed-size list in the config; changing one stops this file compiling
// until the matching number here is updated.
static_assert(decltype(Config::vertexBindings)::capacity() == 16);
static_assert(decltype(Config::vertexAttributes)::capacity() == 16);
static_assert(decltype(Config::descriptorSetLayouts)::capacity() == 4);
static_assert(decltype(Config::pushConstantRanges)::capacity() == 32);
static_assert(decltype(Config::colorAttachmentFormats)::capacity() == 32);
static_assert(decltype(Config::colorBlendAttachments)::capacity() == 32);
static_assert(decltype(Config::sampleMasks)::capacity() == 32);
static_assert(decltype(Config::viewports)::capacity() == 8);
static_assert(decltype(Config::scissors)::capacity() == 8);

struct CreatedStage {
    VkShaderStageFlagBits stage;
    VkShaderModule module;
    std::string entryPoint;
    // Kept only so that tests can compare it by address; it is never read through.
    const VkSpecializationInfo* specialization;
};

// What vkCreateGraphicsPipelines was given, copied inside the stub while the pointers are live.
struct CreatedGraphicsPipeline {
    VkPipelineCreateFlags flags = 0;
    std::vector<CreatedStage> stages;
    std::vector<VkVertexInputBindingDescription> vertexBindings;
    std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
    // Records only whether a tessellation state was passed, not its contents.
    bool tessellation = false;
    uint32_t viewportCount = 0;
    uint32_t scissorCount = 0;
    VkPipelineRasterizationStateCreateInfo rasterization{};
    VkPipelineMultisampleStateCreateInfo multisample{};
    // Holds the first mask word, or nothing when the pipeline was given no mask pointer.
    std::vector<VkSampleMask> sampleMask;
    VkPipelineDepthStencilStateCreateInfo depthStencil{};
    VkBool32 logicOpEnable = VK_FALSE;
    // Stored as the vk:: type so that whole lists compare with operator== against the config's
    // attachments.
    std::vector<vk::PipelineColorBlendAttachmentState> blendAttachments;
    std::array<float, 4> blendConstants{};
    std::vector<vk::DynamicState> dynamicStates;
    uint32_t viewMask = 0;
    std::vector<vk::Format> colorFormats;
    vk::Format depthFormat = vk::Format::eUndefined;
    vk::Format stencilFormat = vk::Format::eUndefined;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    // Pipelines built for dynamic rendering are expected to leave this null and subpass at 0.
    VkRenderPass renderPass = VK_NULL_HANDLE;
    uint32_t subpass = 0;
    VkPipeline basePipeline = VK_NULL_HANDLE;
};

// Every state pointer and pNext are dereferenced without a null check, so the code under test must
// pass all of them; a missing one is read as null rather than reported as a failure.
CreatedGraphicsPipeline copyCreateInfo(const VkGraphicsPipelineCreateInfo& info) {
    CreatedGraphicsPipeline record;
    record.flags = info.flags;
    for (uint32_t i = 0; i < info.stageCount; ++i) {
        const auto& stage = info.pStages[i];
        // Stage create flags have to be zero for every stage.
        EXPECT_EQ(stage.flags, 0u);
        // pName is copied now because the string it points at need not outlive the call.
        record.stages.push_back({stage.stage, stage.module, stage.pName, stage.pSpecializationInfo});
    }
    const auto& vertexInput = *info.pVertexInputState;
    record.vertexBindings.assign(vertexInput.pVertexBindingDescriptions,
                                 vertexInput.pVertexBindingDescriptions + vertexInput.vertexBindingDescriptionCount);
    record.vertexAttributes.assign(vertexInput.pVertexAttributeDescriptions,
                                   vertexInput.pVertexAttributeDescriptions +
                                       vertexInput.vertexAttributeDescriptionCount);
    record.inputAssembly = *info.pInputAssemblyState;
    record.tessellation = info.pTessellationState != nullptr;
    record.viewportCount = info.pViewportState->viewportCount;
    record.scissorCount = info.pViewportState->scissorCount;
    record.rasterization = *info.pRasterizationState;
    record.multisample = *info.pMultisampleState;
    if (record.multisample.pSampleMask != nullptr) {
        // One VkSampleMask word covers up to 32 samples, the whole mask for the counts used here.
        // The pointer is then cleared, so the stored struct holds nothing pointing into the caller
        // and compares equal to a struct built with nullptr.
        record.sampleMask.assign(record.multisample.pSampleMask, record.multisample.pSampleMask + 1);
        record.multisample.pSampleMask = nullptr;
    }
    record.depthStencil = *info.pDepthStencilState;
    const auto& blend = *info.pColorBlendState;
    record.logicOpEnable = blend.logicOpEnable;
    for (uint32_t i = 0; i < blend.attachmentCount; ++i) {
        record.blendAttachments.emplace_back(blend.pAttachments[i]);
    }
    // The four blend constants are copied by value out of the fixed array.
    std::copy(std::begin(blend.blendConstants), std::end(blend.blendConstants), record.blendConstants.begin());
    const auto& dynamic = *info.pDynamicState;
    for (uint32_t i = 0; i < dynamic.dynamicStateCount; ++i) {
        // Kept in the order given, so tests check the order of the dynamic states as well as which
        // ones are present.
        record.dynamicStates.push_back(static_cast<vk::DynamicState>(dynamic.pDynamicStates[i]));
    }
    // pNext is taken to be the rendering info; the sType check below only reports a wrong
    // structure after the cast.
    const auto* rendering = static_cast<const VkPipelineRenderingCreateInfo*>(info.pNext);
    EXPECT_EQ(rendering->sType, VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    // The rendering info must be the only structure on the chain.
    EXPECT_EQ(rendering->pNext, nullptr);
    record.viewMask = rendering->viewMask;
    for (uint32_t i = 0; i < rendering->colorAttachmentCount; ++i) {
        record.colorFormats.push_back(static_cast<vk::Format>(rendering->pColorAttachmentFormats[i]));
    }
    record.depthFormat = static_cast<vk::Format>(rendering->depthAttachmentFormat);
    record.stencilFormat = static_cast<vk::Format>(rendering->stencilAttachmentFormat);
    record.layout = info.layout;
    record.renderPass = info.renderPass;
    record.subpass = info.subpass;
    record.basePipeline = info.basePipelineHandle;
    return record;
}

// A fake device whose stubs record creations and destructions. The lambdas capture this, so the
// object has to stay where it was built for as long as the stubs are in use.
struct FakeDevice {
    vk::Device device = test::fakeHandle<vk::Device>(0xde);
    // When set to an error, pipeline creation returns it at once, recording nothing and writing no
    // handle.
    VkResult pipelineResult = VK_SUCCESS;
    // Doubles as the last layout handle given out: the first layout is handle 1, the second 2.
    uint32_t layoutsCreated = 0;
    std::vector<CreatedGraphicsPipeline> pipelines;
    std::vector<std::string> destroyed; // "layout 1", "pipeline 1", in order
    test::DispatcherStubs stubs;

    FakeDevice() {
        // The pre-increment makes layout handles start at 1, so this stub never hands out a null
        // handle.
        stubs.set<&Dispatcher::vkCreatePipelineLayout>([this](VkDevice, const VkPipelineLayoutCreateInfo*,
                                                              const VkAllocationCallbacks*, VkPipelineLayout* layout) {
            *layout = test::fakeHandle<vk::PipelineLayout>(++layoutsCreated);
            return VK_SUCCESS;
        });
        stubs.set<&Dispatcher::vkCreateGraphicsPipelines>(
            [this](VkDevice, VkPipelineCache cache, uint32_t count, const VkGraphicsPipelineCreateInfo* infos,
                   const VkAllocationCallbacks*, VkPipeline* created) {
                // The code under test is expected to pass no pipeline cache and to create one
                // pipeline per call.
                EXPECT_EQ(cache, VK_NULL_HANDLE);
                EXPECT_EQ(count, 1u);
                if (pipelineResult != VK_SUCCESS) {
                    return pipelineResult;
                }
                // The handle is the record count after this push, so the first successful pipeline
                // is 1 and failed calls use up no number.
                pipelines.push_back(copyCreateInfo(infos[0]));
                *created = test::fakeHandle<vk::Pipeline>(pipelines.size());
                return VK_SUCCESS;
            });
        stubs.set<&Dispatcher::vkDestroyPipelineLayout>(
            [this](VkDevice, VkPipelineLayout layout, const VkAllocationCallbacks*) {
                // Destructions are kept as text in order, so a test can compare the whole sequence
                // as one vector.
                destroyed.push_back("layout " + std::to_string(test::handleValue(vk::PipelineLayout(layout))));
            });
        stubs.set<&Dispatcher::vkDestroyPipeline>([this](VkDevice, VkPipeline pipeline, const VkAllocationCallbacks*) {
            destroyed.push_back("pipeline " + std::to_string(test::handleValue(vk::Pipeline(pipeline))));
        });
    }
};

// Stages with made-up module handles; nothing reads the modules, and only their values reach the
// create info.
const ShaderStage vertexStage{"a.vert", vk::ShaderStageFlagBits::eVertex, test::fakeHandle<vk::ShaderModule>(0x51)};
const ShaderStage fragmentStage{"a.frag", vk::ShaderStageFlagBits::eFragment, test::fakeHandle<vk::ShaderModule>(0x52)};

TEST(GraphicsPipelineTest, DefaultConfigWithoutColourGivesTheDepthOnlyPipeline) {
    FakeDevice fake;
    Config config;
    // The default config holds one blend attachment; clearing it leaves a pipeline with no colour
    // output.
    config.colorBlendAttachments.clear();
    {
        // Built inside this block so that its release can be observed after the closing brace.
        const GraphicsPipeline built = createGraphicsPipeline(fake.device, config, {vertexStage}, {});
        // Both handles are 1 because this fake has created nothing before.
        EXPECT_EQ(test::handleValue(*built.layout), 1u);
        EXPECT_EQ(test::handleValue(*built.pipeline), 1u);
        EXPECT_TRUE(built.config.colorBlendAttachments.empty());
        ASSERT_EQ(fake.pipelines.size(), 1u);
        const CreatedGraphicsPipeline& created = fake.pipelines[0];
        EXPECT_EQ(created.flags, 0u);
        ASSERT_EQ(created.stages.size(), 1u);
        EXPECT_EQ(created.stages[0].stage, VK_SHADER_STAGE_VERTEX_BIT);
        EXPECT_EQ(created.stages[0].module, static_cast<VkShaderModule>(vertexStage.module));
        // Every stage is given the entry point main even though no name was passed.
        EXPECT_EQ(created.stages[0].entryPoint, "main");
        EXPECT_EQ(created.stages[0].specialization, nullptr);
        EXPECT_TRUE(created.vertexBindings.empty());
        EXPECT_TRUE(created.vertexAttributes.empty());
        // Triangle lists without primitive restart by default.
        EXPECT_EQ(vk::PipelineInputAssemblyStateCreateInfo(created.inputAssembly),
                  vk::PipelineInputAssemblyStateCreateInfo({}, vk::PrimitiveTopology::eTriangleList, VK_FALSE));
        EXPECT_FALSE(created.tessellation);
        // Both counts are zero because viewport and scissor are dynamic with count, as the
        // dynamic-state list below shows.
        EXPECT_EQ(created.viewportCount, 0u);
        EXPECT_EQ(created.scissorCount, 0u);
        // Default rasterization has depth clamp on, back faces culled, counter-clockwise front
        // faces, fill mode and a line width of 1.
        EXPECT_EQ(vk::PipelineRasterizationStateCreateInfo(created.rasterization),
                  vk::PipelineRasterizationStateCreateInfo({}, VK_TRUE, VK_FALSE, vk::PolygonMode::eFill,
                                                           vk::CullModeFlagBits::eBack,
                                                           vk::FrontFace::eCounterClockwise, VK_FALSE, 0.0f, 0.0f,
                                                           0.0f, 1.0f));
        // One sample, no sample shading, and a null mask pointer because copyCreateInfo cleared it
        // after copying the mask.
        EXPECT_EQ(vk::PipelineMultisampleStateCreateInfo(created.multisample),
                  vk::PipelineMultisampleStateCreateInfo({}, vk::SampleCountFlagBits::e1, VK_FALSE, 0.0f, nullptr,
                                                         VK_FALSE, VK_FALSE));
        // The default mask is all ones.
        EXPECT_EQ(created.sampleMask, std::vector<VkSampleMask>{0xFFFFFFFF});
        // Reverse depth by default: test and write on, compare greater, and bounds from 0 to 1.
        EXPECT_EQ(vk::PipelineDepthStencilStateCreateInfo(created.depthStencil),
                  vk::PipelineDepthStencilStateCreateInfo({}, VK_TRUE, VK_TRUE, vk::CompareOp::eGreater, VK_FALSE,
                                                          VK_FALSE, {}, {}, 0.0f, 1.0f));
        EXPECT_EQ(created.logicOpEnable, VK_FALSE);
        EXPECT_TRUE(created.blendAttachments.empty());
        EXPECT_EQ(created.blendConstants, (std::array<float, 4>{}));
        // Only scissor and viewport are dynamic by default, in table order.
        EXPECT_EQ(created.dynamicStates, (std::vector<vk::DynamicState>{vk::DynamicState::eScissorWithCount,
                                                                        vk::DynamicState::eViewportWithCount}));
        EXPECT_EQ(created.viewMask, 0u);
        EXPECT_TRUE(created.colorFormats.empty());
        EXPECT_EQ(created.depthFormat, vk::Format::eD32Sfloat);
        EXPECT_EQ(created.stencilFormat, vk::Format::eUndefined);
        EXPECT_EQ(created.layout, static_cast<VkPipelineLayout>(*built.layout));
        EXPECT_EQ(created.renderPass, VK_NULL_HANDLE);
        EXPECT_EQ(created.subpass, 0u);
        EXPECT_EQ(created.basePipeline, VK_NULL_HANDLE);
        EXPECT_TRUE(fake.destroyed.empty());
    }
    // The pipeline is released before the layout it was built with.
    EXPECT_EQ(fake.destroyed, (std::vector<std::string>{"pipeline 1", "layout 1"}));
}

// Turns on the sixteen switches the device supports, in table order, which is also the order apply
// records them and the pipeline lists them. The five switches refused further down stay off.
Config::DynamicStates everyCoreSwitch() {
    Config::DynamicStates on;
    for (bool* state : {&on.blendConstants, &on.cullMode, &on.depthBias, &on.depthBiasEnable, &on.depthCompareOp,
                        &on.depthTestEnable, &on.depthWriteEnable, &on.frontFace, &on.lineWidth,
                        &on.scissorWithCount, &on.stencilCompareMask, &on.stencilOp, &on.stencilReference,
                        &on.stencilTestEnable, &on.stencilWriteMask, &on.viewportWithCount}) {
        *state = true;
    }
    return on;
}

TEST(GraphicsPipelineTest, ConfigFormatsSwitchesAndSpecializationsReachTheCreateInfo) {
    FakeDevice fake;
    Config config;
    // Two bindings, one per vertex and one per instance, each with an attribute, so index 1 checks
    // that the second entry is copied too.
    config.vertexBindings = {{0, 32, vk::VertexInputRate::eVertex}, {1, 64, vk::VertexInputRate::eInstance}};
    config.vertexAttributes = {{0, 0, vk::Format::eR32G32B32Sfloat, 0}, {1, 1, vk::Format::eR32G32Sfloat, 16}};
    config.colorAttachmentFormats = {vk::Format::eR16G16B16A16Sfloat, vk::Format::eR8G8B8A8Unorm};
    // Duplicating the default blend attachment gives two, one per colour format, and changing the
    // second lets the copy be checked per attachment.
    config.colorBlendAttachments.push_back(config.colorBlendAttachments[0]);
    config.colorBlendAttachments[1].blendEnable = VK_TRUE;
    config.depthAttachmentFormat = vk::Format::eD16Unorm;
    config.topology = vk::PrimitiveTopology::eTriangleStrip;
    config.rasterizationSamples = vk::SampleCountFlagBits::e4;
    // With no sample masks the create info gets a null mask pointer, so no mask is recorded.
    config.sampleMasks.clear();
    config.viewports = {vk::Viewport(0, 0, 8, 8, 0, 1)};
    // The viewport is fixed in the pipeline; every other state the device supports is dynamic.
    config.dynamicStates = everyCoreSwitch();
    // With viewportWithCount off, the single viewport is built into the pipeline, which gives
    // viewportCount 1; the scissor stays dynamic.
    config.dynamicStates.viewportWithCount = false;
    // One specialization for two stages: it goes to the first stage, and the second stage gets
    // none.
    const SpecializationData specialization;
    const GraphicsPipeline built =
        createGraphicsPipeline(fake.device, config, {vertexStage, fragmentStage}, {&specialization});

    ASSERT_EQ(fake.pipelines.size(), 1u);
    const CreatedGraphicsPipeline& created = fake.pipelines[0];
    ASSERT_EQ(created.stages.size(), 2u);
    // The create info points into the caller's SpecializationData, so that object has to outlive
    // pipeline creation.
    EXPECT_EQ(created.stages[0].specialization, reinterpret_cast<const VkSpecializationInfo*>(&specialization.info));
    EXPECT_EQ(created.stages[1].stage, VK_SHADER_STAGE_FRAGMENT_BIT);
    EXPECT_EQ(created.stages[1].specialization, nullptr);
    ASSERT_EQ(created.vertexBindings.size(), 2u);
    EXPECT_EQ(vk::VertexInputBindingDescription(created.vertexBindings[1]), config.vertexBindings[1]);
    ASSERT_EQ(created.vertexAttributes.size(), 2u);
    EXPECT_EQ(vk::VertexInputAttributeDescription(created.vertexAttributes[1]), config.vertexAttributes[1]);
    EXPECT_EQ(created.inputAssembly.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    EXPECT_EQ(created.viewportCount, 1u);
    EXPECT_EQ(created.multisample.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);
    EXPECT_TRUE(created.sampleMask.empty());
    EXPECT_EQ(created.blendAttachments, (std::vector<vk::PipelineColorBlendAttachmentState>(
                                            config.colorBlendAttachments.begin(), config.colorBlendAttachments.end())));
    EXPECT_EQ(created.colorFormats,
              (std::vector<vk::Format>{vk::Format::eR16G16B16A16Sfloat, vk::Format::eR8G8B8A8Unorm}));
    EXPECT_EQ(created.depthFormat, vk::Format::eD16Unorm);
    using S = vk::DynamicState;
    // Fifteen states in table order; viewportWithCount is absent because it was switched off
    // above.
    EXPECT_EQ(created.dynamicStates,
              (std::vector<S>{S::eBlendConstants, S::eCullMode, S::eDepthBias, S::eDepthBiasEnable, S::eDepthCompareOp,
                              S::eDepthTestEnable, S::eDepthWriteEnable, S::eFrontFace, S::eLineWidth,
                              S::eScissorWithCount, S::eStencilCompareMask, S::eStencilOp, S::eStencilReference,
                              S::eStencilTestEnable, S::eStencilWriteMask}));
    // The built pipeline keeps a copy of the config it was made from.
    EXPECT_EQ(built.config.colorAttachmentFormats, config.colorAttachmentFormats);
    EXPECT_EQ(built.config.viewports, config.viewports);
}

TEST(GraphicsPipelineTest, FailuresAfterTheLayoutDestroyIt) {
    // Each case sets the driver's result and brings its own check of the exception thrown.
    struct FailureCase {
        const char* name;
        std::vector<const SpecializationData*> specializations;
        VkResult pipelineResult;
        std::function<void(const GraphicsPipelineConfig&, const std::vector<const SpecializationData*>&)> expectThrow;
    };
    FakeDevice fake;
    const SpecializationData none;
    const FailureCase cases[] = {
        {"more specializations than stages",
         {&none, &none},
         VK_SUCCESS,
         [&](const auto& config, const auto& specializations) {
             // Two specializations for one stage are refused with out_of_range. pipelines stays
             // empty, so the refusal comes before the driver is asked for a pipeline but after the
             // layout exists.
             EXPECT_THROW(createGraphicsPipeline(fake.device, config, {vertexStage}, specializations),
                          std::out_of_range);
         }},
        {"driver error",
         {},
         VK_ERROR_OUT_OF_HOST_MEMORY,
         [&](const auto& config, const auto& specializations) {
             try {
                 createGraphicsPipeline(fake.device, config, {vertexStage}, specializations);
                 ADD_FAILURE() << "no exception";
             } catch (const vk::SystemError& error) {
                 // rfind at position 0 works as a starts-with test on the message.
                 EXPECT_EQ(std::string(error.what()).rfind("vk::Device::createGraphicsPipelineUnique", 0), 0u)
                     << error.what();
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fake serves both cases, so its layout count keeps growing: the first case creates
        // layout 1 and the second layout 2.
        fake.destroyed.clear();
        fake.pipelineResult = c.pipelineResult;
        // A fresh default config is passed for each case.
        c.expectThrow(Config(), c.specializations);
        EXPECT_TRUE(fake.pipelines.empty());
        // Only the layout created in this case is destroyed, and nothing else.
        EXPECT_EQ(fake.destroyed, (std::vector<std::string>{"layout " + std::to_string(fake.layoutsCreated)}));
    }
}

TEST(GraphicsPipelineTest, AssigningANewPipelineReleasesThePreviousHandles) {
    FakeDevice fake;
    // A default-constructed GraphicsPipeline holds null handles.
    GraphicsPipeline member;
    EXPECT_FALSE(member.layout);
    EXPECT_FALSE(member.pipeline);
    member = createGraphicsPipeline(fake.device, {}, {vertexStage}, {});
    Config second;
    second.cullMode = vk::CullModeFlagBits::eNone;
    // The second pipeline is built before the assignment replaces the first, so it gets pipeline
    // handle 2 while the first pair is still alive.
    member = createGraphicsPipeline(fake.device, second, {vertexStage}, {});
    // Sorted because this test checks which handles are released, not in what order.
    std::sort(fake.destroyed.begin(), fake.destroyed.end());
    EXPECT_EQ(fake.destroyed, (std::vector<std::string>{"layout 1", "pipeline 1"}));
    EXPECT_EQ(test::handleValue(*member.pipeline), 2u);
    // The stored config is replaced by the assignment as well.
    EXPECT_EQ(member.config.cullMode, vk::CullModeFlags(vk::CullModeFlagBits::eNone));
}

// Records each state command as text, in order.
struct FakeCommandBuffer {
    vk::CommandBuffer cmd = test::fakeHandle<vk::CommandBuffer>(0xcb);
    std::vector<std::string> recorded;
    test::DispatcherStubs stubs;

    // Names a single face only; a mask holding both faces prints ?, so the expectations below need
    // separate front and back calls.
    static std::string face(VkStencilFaceFlags mask) {
        return mask == VK_STENCIL_FACE_FRONT_BIT ? "front" : mask == VK_STENCIL_FACE_BACK_BIT ? "back" : "?";
    }

    FakeCommandBuffer() {
        // Enums and flags are printed as their numeric values, and floats in fmt's shortest form,
        // such as 1.25 or 2.
        stubs.set<&Dispatcher::vkCmdSetBlendConstants>([this](VkCommandBuffer, const float c[4]) {
            recorded.push_back(fmt::format("blendConstants {} {} {} {}", c[0], c[1], c[2], c[3]));
        });
        stubs.set<&Dispatcher::vkCmdSetCullMode>(
            [this](VkCommandBuffer, VkCullModeFlags mode) { recorded.push_back(fmt::format("cullMode {}", mode)); });
        stubs.set<&Dispatcher::vkCmdSetDepthBias>([this](VkCommandBuffer, float constant, float clamp, float slope) {
            recorded.push_back(fmt::format("depthBias {} {} {}", constant, clamp, slope));
        });
        stubs.set<&Dispatcher::vkCmdSetDepthBiasEnable>(
            [this](VkCommandBuffer, VkBool32 on) { recorded.push_back(fmt::format("depthBiasEnable {}", on)); });
        stubs.set<&Dispatcher::vkCmdSetDepthCompareOp>(
            [this](VkCommandBuffer, VkCompareOp op) { recorded.push_back(fmt::format("depthCompareOp {}", int(op))); });
        stubs.set<&Dispatcher::vkCmdSetDepthTestEnable>(
            [this](VkCommandBuffer, VkBool32 on) { recorded.push_back(fmt::format("depthTestEnable {}", on)); });
        stubs.set<&Dispatcher::vkCmdSetDepthWriteEnable>(
            [this](VkCommandBuffer, VkBool32 on) { recorded.push_back(fmt::format("depthWriteEnable {}", on)); });
        stubs.set<&Dispatcher::vkCmdSetFrontFace>([this](VkCommandBuffer, VkFrontFace front) {
            recorded.push_back(fmt::format("frontFace {}", int(front)));
        });
        stubs.set<&Dispatcher::vkCmdSetLineWidth>(
            [this](VkCommandBuffer, float width) { recorded.push_back(fmt::format("lineWidth {}", width)); });
        // Prints the count and then each rectangle as offset x, y and extent width, height.
        stubs.set<&Dispatcher::vkCmdSetScissorWithCount>([this](VkCommandBuffer, uint32_t count,
                                                                const VkRect2D* rects) {
            std::string text = fmt::format("scissors {}", count);
            for (uint32_t i = 0; i < count; ++i) {
                text += fmt::format(" ({} {} {} {})", rects[i].offset.x, rects[i].offset.y, rects[i].extent.width,
                                    rects[i].extent.height);
            }
            recorded.push_back(text);
        });
        stubs.set<&Dispatcher::vkCmdSetStencilCompareMask>(
            [this](VkCommandBuffer, VkStencilFaceFlags mask, uint32_t value) {
                recorded.push_back(fmt::format("stencilCompareMask {} {}", face(mask), value));
            });
        stubs.set<&Dispatcher::vkCmdSetStencilOp>([this](VkCommandBuffer, VkStencilFaceFlags mask, VkStencilOp fail,
                                                         VkStencilOp pass, VkStencilOp depthFail, VkCompareOp compare) {
            recorded.push_back(fmt::format("stencilOp {} {} {} {} {}", face(mask), int(fail), int(pass), int(depthFail),
                                           int(compare)));
        });
        stubs.set<&Dispatcher::vkCmdSetStencilReference>(
            [this](VkCommandBuffer, VkStencilFaceFlags mask, uint32_t value) {
                recorded.push_back(fmt::format("stencilReference {} {}", face(mask), value));
            });
        stubs.set<&Dispatcher::vkCmdSetStencilTestEnable>(
            [this](VkCommandBuffer, VkBool32 on) { recorded.push_back(fmt::format("stencilTestEnable {}", on)); });
        stubs.set<&Dispatcher::vkCmdSetStencilWriteMask>(
            [this](VkCommandBuffer, VkStencilFaceFlags mask, uint32_t value) {
                recorded.push_back(fmt::format("stencilWriteMask {} {}", face(mask), value));
            });
        // Prints the count and then six numbers per viewport: x, y, width, height, minDepth,
        // maxDepth.
        stubs.set<&Dispatcher::vkCmdSetViewportWithCount>(
            [this](VkCommandBuffer, uint32_t count, const VkViewport* viewports) {
                std::string text = fmt::format("viewports {}", count);
                for (uint32_t i = 0; i < count; ++i) {
                    const VkViewport& v = viewports[i];
                    text += fmt::format(" ({} {} {} {} {} {})", v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth);
                }
                recorded.push_back(text);
            });
    }
};

// What a pass writes into its stored config before drawing.
Config withViewportAndScissor() {
    Config config;
    // A height of -64 starting at y 64 covers the same 64 rows with y flipped; together with the
    // scissor it gives the pair of commands every case expects.
    config.viewports = {vk::Viewport(0, 64, 128, -64, 0, 1)};
    config.scissors = {vk::Rect2D({0, 0}, {128, 64})};
    return config;
}

TEST(GraphicsPipelineTest, ApplyRecordsOneCommandPerSwitchInTableOrder) {
    struct ApplyCase {
        const char* name;
        std::function<Config()> config;
        std::vector<std::string> recorded;
        std::vector<std::string> checks; // CHK messages
    };
    // The expected text for the scissor and viewport set by withViewportAndScissor.
    const std::string scissor = "scissors 1 (0 0 128 64)";
    const std::string viewport = "viewports 1 (0 64 128 -64 0 1)";
    // By default only scissor and viewport are dynamic, and the scissor is recorded first because
    // that is the table order.
    const ApplyCase cases[] = {
        {"default", withViewportAndScissor, {scissor, viewport}, {}},
        {"depth bias",
         [] {
             Config config = withViewportAndScissor();
             // Turning on depthBias puts its command first, ahead of scissor and viewport.
             config.dynamicStates.depthBias = true;
             config.depthBiasConstantFactor = 1.25f;
             config.depthBiasClamp = 0.5f;
             config.depthBiasSlopeFactor = 1.75f;
             return config;
         },
         {"depthBias 1.25 0.5 1.75", scissor, viewport},
         {}},
        {"every switch the device supports",
         [] {
             Config config = withViewportAndScissor();
             // Enum values follow Vulkan's numbering: eFront is 1, eLessOrEqual 3, eClockwise 1,
             // and the front ops Replace, IncrementAndClamp, Invert, Equal print as 2 3 5 2. Masks
             // 0x0F and 0xF0 print as 15 and 240.
             config.dynamicStates = everyCoreSwitch();
             config.blendConstants = {0.25f, 0.5f, 0.75f, 1.0f};
             config.cullMode = vk::CullModeFlagBits::eFront;
             // depthBiasEnable is set but the bias factors are not, so the depthBias command
             // carries three zeros.
             config.depthBiasEnable = true;
             config.depthCompareOp = vk::CompareOp::eLessOrEqual;
             config.depthTestEnable = false;
             config.depthWriteEnable = false;
             config.frontFace = vk::FrontFace::eClockwise;
             config.lineWidth = 2.0f;
             config.stencilTestEnable = true;
             config.stencilFront = {vk::StencilOp::eReplace, vk::StencilOp::eIncrementAndClamp,
                                    vk::StencilOp::eInvert, vk::CompareOp::eEqual, 0x0F, 0xF0, 7};
             config.stencilBack = {vk::StencilOp::eZero, vk::StencilOp::eKeep, vk::StencilOp::eDecrementAndWrap,
                                   vk::CompareOp::eAlways, 0x03, 0x30, 9};
             return config;
         },
         {"blendConstants 0.25 0.5 0.75 1", "cullMode 1", "depthBias 0 0 0", "depthBiasEnable 1", "depthCompareOp 3",
          "depthTestEnable 0", "depthWriteEnable 0", "frontFace 1", "lineWidth 2", scissor,
          "stencilCompareMask front 15", "stencilCompareMask back 3", "stencilOp front 2 3 5 2",
          "stencilOp back 1 0 7 7", "stencilReference front 7", "stencilReference back 9", "stencilTestEnable 1",
          "stencilWriteMask front 240", "stencilWriteMask back 48", viewport},
         {}},
        {"no viewport",
         [] {
             Config config = withViewportAndScissor();
             // An empty viewport list skips the viewport command and logs a CHK message instead of
             // throwing; the scissor is still recorded.
             config.viewports.clear();
             return config;
         },
         {scissor},
         {"No viewports in pipeline config!"}},
        {"no scissor",
         [] {
             Config config = withViewportAndScissor();
             config.scissors.clear();
             // Shows that other switches still record when the scissor list is empty; the value is
             // the default false, printed as 0.
             config.dynamicStates.stencilTestEnable = true;
             return config;
         },
         {"stencilTestEnable 0", viewport},
         {"No scissor regions in pipeline config!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCommandBuffer fake;
        test::LogCapture log;
        // Each case gets a fresh command buffer and log, so records and messages cannot carry over
        // between cases.
        c.config().apply(fake.cmd);
        EXPECT_EQ(fake.recorded, c.recorded);
        std::vector<std::string> checks;
        std::istringstream lines(log.text());
        for (std::string line; std::getline(lines, line);) {
            // Every log line has to be a CHK message; the text after the first ]: is what gets
            // compared below.
            EXPECT_NE(line.find("CHK"), std::string::npos) << line;
            checks.push_back(line.substr(line.find("]: ") + 3));
        }
        EXPECT_EQ(checks, c.checks);
    }
}

TEST(GraphicsPipelineTest, StatesTheDeviceDoesNotEnableAreRefused) {
    struct RefusedCase {
        const char* name;
        // A member pointer, so one loop can turn on a different switch in each case.
        bool Config::DynamicStates::*state;
    };
    const RefusedCase cases[] = {
        {"colorBlendEnable", &Config::DynamicStates::colorBlendEnable},
        {"colorBlendEquation", &Config::DynamicStates::colorBlendEquation},
        {"colorWriteMask", &Config::DynamicStates::colorWriteMask},
        {"depthClampEnable", &Config::DynamicStates::depthClampEnable},
        {"polygonMode", &Config::DynamicStates::polygonMode},
    };
    // Only the start of the message is compared, so anything the error appends after that first
    // line is ignored.
    const auto expectRefusal = [](const std::function<void()>& call, const std::string& name) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            const std::string expected = "FATAL: Dynamic state " + name +
                                         " requires VK_EXT_extended_dynamic_state3, which the device does not enable\n";
            EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = withViewportAndScissor();
        config.dynamicStates.*c.state = true;
        {
            FakeDevice device;
            expectRefusal([&] { createGraphicsPipeline(device.device, config, {vertexStage}, {}); }, c.name);
            // The refusal comes before any layout is made, so nothing needs destroying.
            EXPECT_EQ(device.layoutsCreated, 0u);
        }
        {
            FakeCommandBuffer commands;
            expectRefusal([&] { config.apply(commands.cmd); }, c.name);
            // apply refuses before recording any command.
            EXPECT_TRUE(commands.recorded.empty());
        }
    }
}

} // namespace
