/*
 * Records the sky pass into the HDR framebuffer. makeSkyboxPushConstants turns camera, exposure,
 * tint and sky turn into the push block. The renderer owns a linear sampler and a two-binding
 * descriptor layout, which buildPipeline uses together with the framebuffer's attachments. execute
 * needs createPipeline to have run first; it begins rendering, pushes the constants, writes a
 * fresh set with the day and night maps, and draws the cube.
 */
#include "renderer/SkyboxRenderer.hpp"

#include "backend/DebugNames.hpp"
#include "renderer/HdrRendering.hpp"
#include "renderer/HoldWithin.hpp"
#include "scene/Camera.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr uint32_t kCubeVertexCount = 36;
// Both stages read the push block, so the range in buildPipeline and the push in execute must name
// the same stages.
constexpr vk::ShaderStageFlags kPushStages = vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment;

} // namespace

SkyboxPushConstants makeSkyboxPushConstants(const Camera& camera, float ev, float dayNight, const glm::vec3& tint,
                                            float rotationDegrees) {
    // Starts from the view and keeps only its 3x3 rotation: the loop zeroes the bottom row of the
    // first three columns, and column 3, which holds the translation, is reset.
    glm::mat4 rotation = camera.view;
    for (int column = 0; column < 3; ++column) {
        rotation[column][3] = 0.0f;
    }
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // Multiplied in rightmost, so the cube's directions are turned about the world's vertical axis
    // before the camera's rotation applies.
    const glm::mat4 skyTurn =
        glm::rotate(glm::mat4(1.0f), rotationDegrees * kDegreesToRadians, glm::vec3(0.0f, 1.0f, 0.0f));
    // EV is in stops: an ev of -1 gives 0.5 and an ev of 2 gives 4. The raw factor also goes to
    // colorScale.w.
    const float exposure = std::exp2(ev);

    SkyboxPushConstants push;
    push.viewProjection = camera.projection * rotation * skyTurn;
    push.colorScale = glm::vec4(holdInHdrRange(tint * exposure), exposure);
    push.dayNight = dayNight;
    return push;
}

SkyboxRenderer::ShaderParamsDescriptorLayout::ShaderParamsDescriptorLayout(vk::Device device) {
    constexpr auto fragment = vk::ShaderStageFlagBits::eFragment;
    // Binding 0 takes the day map and binding 1 the night map, one combined image sampler each,
    // read only by the fragment stage; execute writes them in that order.
    create<vk::DescriptorType::eCombinedImageSampler, vk::DescriptorType::eCombinedImageSampler>(
        device, {}, {0, 1, fragment}, {1, 1, fragment});
    setDebugName(device, *layout, "skybox_renderer_descriptor_layout");
}

SkyboxRenderer::SkyboxRenderer(vk::Device device) : descriptorLayout(device) {
    // All three filters are linear and all edges clamp; a minLod and maxLod of 0 keep sampling at
    // the base mip level.
    sampler = device.createSamplerUnique(vk::SamplerCreateInfo(
        {}, vk::Filter::eLinear, vk::Filter::eLinear, vk::SamplerMipmapMode::eLinear,
        vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge,
        vk::SamplerAddressMode::eClampToEdge, 0.0f, VK_FALSE, 0.0f, VK_FALSE, vk::CompareOp::eNever, 0.0f, 0.0f,
        vk::BorderColor::eIntOpaqueBlack, VK_FALSE));
}

GraphicsPipeline SkyboxRenderer::buildPipeline(vk::Device device, const ShaderLoader& shaderLoader,
                                               const Framebuffer& hdrFramebuffer) const {
    const ShaderModule vertex = shaderLoader.load(device, "resources/shaders/skybox.vert");
    const ShaderModule fragment = shaderLoader.load(device, "resources/shaders/skybox.frag");

    GraphicsPipelineConfig config;
    config.descriptorSetLayouts = {*descriptorLayout.layout};
    config.pushConstantRanges = {{kPushStages, 0, sizeof(SkyboxPushConstants)}};
    useFramebufferAttachments(config, hdrFramebuffer);
    // Culling is off because the camera sits inside the cube and sees its faces from within.
    config.cullMode = vk::CullModeFlagBits::eNone;
    config.depthTestEnable = true;
    config.depthWriteEnable = false;
    // The sky sits at depth 0, the far end of reverse Z: it passes only where nothing was drawn.
    config.depthCompareOp = vk::CompareOp::eGreaterOrEqual;
    GraphicsPipeline built = createGraphicsPipeline(
        device, config,
        {{vertex.name, vertex.stage, *vertex.module}, {fragment.name, fragment.stage, *fragment.module}}, {});
    setDebugName(device, *built.pipeline, "skybox");
    return built;
}

void SkyboxRenderer::execute(const PassContext& pass, const Framebuffer& hdrFramebuffer, const Camera& camera,
                             const Cubemap& day, const Cubemap& night, float ev, float dayNight, const glm::vec3& tint,
                             float rotationDegrees) {
    const vk::CommandBuffer cmd = pass.cmd;
    // The colour load waits for the scene pass's writes, the depth test for the pre-pass's. The depth
    // is only tested here: nothing of it needs storing.
    beginHdrRendering(cmd, hdrFramebuffer, pipeline.config, vk::AttachmentStoreOp::eNone);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.pipeline);

    const SkyboxPushConstants push = makeSkyboxPushConstants(camera, ev, dayNight, tint, rotationDegrees);
    cmd.pushConstants(*pipeline.layout, kPushStages, 0, sizeof(push), &push);

    // Each cube map is described in the layout its upload left it in.
    const vk::DescriptorSet set = pass.descriptorAllocator.allocate(*descriptorLayout.layout);
    const vk::DescriptorImageInfo dayInfo(*sampler, day.view.getView(), day.image.state.layout);
    const vk::DescriptorImageInfo nightInfo(*sampler, night.view.getView(), night.image.state.layout);
    pass.device.updateDescriptorSets(
        {vk::WriteDescriptorSet(set, 0, 0, vk::DescriptorType::eCombinedImageSampler, dayInfo),
         vk::WriteDescriptorSet(set, 1, 0, vk::DescriptorType::eCombinedImageSampler, nightInfo)},
        {});
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *pipeline.layout, 0, set, {});

    // No vertex buffer is bound: the vertex shader builds the cube's 12 triangles from the vertex
    // index.
    cmd.draw(kCubeVertexCount, 1, 0, 0);
    cmd.endRendering();
}
