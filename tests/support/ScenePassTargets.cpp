/*
 * Test fixtures for the scene pass: its HDR targets, the inputs it reads (shadow cascades, ambient
 * occlusion, light tiles), and helpers that load a glTF scene, place a fixed camera, build quads,
 * and fill or read back depth and colour images. Clears record a barrier to TransferDst and then
 * clear, so the images stay in TransferDst. Readbacks go through readImage, at 4 bytes per depth
 * texel or 8 bytes per half-float RGBA texel.
 */
#include "support/ScenePassTargets.hpp"

#include "scene/SceneLoader.hpp"
#include "support/ImageTransfer.hpp"
#include "support/TemporaryDirectory.hpp"

#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace test {

namespace {

// The buffer needs TransferDst usage because writeLightTiles fills it by upload.
BufferDesc lightTileDesc(vk::Extent2D extent) {
    BufferDesc desc;
    desc.size = lightTileBufferSize(extent);
    desc.usage = vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    return desc;
}

// Only the extent and sample count are set; every other setting keeps the config's defaults.
RenderTargetConfig targetConfig(vk::Extent2D extent, vk::SampleCountFlagBits samples) {
    RenderTargetConfig config;
    config.extent = extent;
    config.samples = samples;
    return config;
}

} // namespace

HdrTargets::HdrTargets(const GpuTestContext& gpu, vk::Extent2D extent, vk::SampleCountFlagBits samples)
    : extent(extent), targets(gpu.device(), gpu.allocator(), targetConfig(extent, samples)) {}

ScenePassInputs::ScenePassInputs(const GpuTestContext& gpu, vk::Extent2D extent, int cascadeCount,
                                 uint32_t shadowResolution)
    : shadows(gpu.device(), gpu.allocator(), shadowResolution, cascadeCount),
      ambientOcclusion(createRenderTarget(gpu.device(), gpu.allocator(), "ambient_occlusion", vk::Format::eR8Unorm,
                                          vk::ImageAspectFlagBits::eColor, vk::SampleCountFlagBits::e1, extent,
                                          vk::ImageUsageFlagBits::eSampled)),
      lightTiles(gpu.allocator(), lightTileDesc(extent)) {
    // Reverse Z: a depth of 0 means the shadow maps occlude nothing. Together with occlusion 1 and
    // all-zero tiles, this is the starting state the header describes.
    clearShadowMaps(gpu, 0.0f);
    clearAmbientOcclusion(gpu, 1.0f);
    writeLightTiles(gpu, {});
}

void ScenePassInputs::clearShadowMaps(const GpuTestContext& gpu, float depth) {
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        for (auto& caster : shadows.cascades) {
            // Each cascade's depth image needs the TransferDst layout before the clear. The
            // barrier also updates that image's tracked state.
            caster.depthImage.barrier(cmd, ImageResourceState::TransferDst);
            // The stencil value is set to 0, and fullRange() covers every level and layer.
            cmd.clearDepthStencilImage(caster.depthImage.getImage(), vk::ImageLayout::eTransferDstOptimal,
                                       vk::ClearDepthStencilValue(depth, 0), caster.depthImage.properties.fullRange());
        }
    });
}

void ScenePassInputs::clearAmbientOcclusion(const GpuTestContext& gpu, float occlusion) {
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        ambientOcclusion.barrier(cmd, ImageResourceState::TransferDst);
        cmd.clearColorImage(ambientOcclusion.getImage(), vk::ImageLayout::eTransferDstOptimal,
                            vk::ClearColorValue(std::array{occlusion, occlusion, occlusion, occlusion}),
                            ambientOcclusion.properties.fullRange());
    });
}

void ScenePassInputs::writeLightTiles(const GpuTestContext& gpu, std::span<const uint32_t> words) {
    // One uint32_t per 4 bytes. For a 64-byte buffer that is 16 words, and if 3 are given the
    // other 13 stay 0.
    std::vector<uint32_t> all(lightTiles.size / 4, 0);
    std::copy(words.begin(), words.end(), all.begin());
    gpu.uploadValues<uint32_t>(lightTiles.getBuffer(), all);
    // The upload's own barrier orders it before later GPU work; the tracked state names its last use.
    lightTiles.state = BufferResourceState::TransferWrite;
}

scene::Scene loadScene(const GpuTestContext& gpu, const GltfBuilder& builder) {
    // The temporary directory lives only for this call, so the GLB is written and loaded within
    // it.
    TemporaryDirectory directory;
    const auto path = directory.path() / "scene.glb";
    builder.writeGlb(path);
    const DeviceQueue queue = gpu.queue();
    // The test context's single queue is passed for both queue arguments.
    return scene::SceneLoader(gpu.allocator(), gpu.device(), gpu.physicalDevice(), queue, queue).load(path);
}

Camera frontCamera(vk::Extent2D extent, float near) {
    Camera camera(glm::radians(60.0f), near, glm::vec3(0.0f, 0.0f, 2.0f), glm::vec3(0.0f));
    // Width and height are set before updateProjection so the projection uses the target's aspect
    // ratio.
    camera.width = static_cast<float>(extent.width);
    camera.height = static_cast<float>(extent.height);
    camera.updateProjection();
    return camera;
}

glm::vec3 pointOnGround(const Camera& camera, vk::Extent2D extent, uint32_t x, uint32_t y) {
    // Pixel centres map to NDC, with the y axis flipped so row 0 is at the top. In a 4x2 target,
    // pixel (0, 0) gives ndcX = -0.75 and ndcY = 0.5.
    const double ndcX = (x + 0.5) / extent.width * 2.0 - 1.0;
    const double ndcY = 1.0 - (y + 0.5) / extent.height * 2.0;
    const double t = std::tan(camera.fov * 0.5);
    const double distance = camera.position.z;
    // The camera sits at distance z from the plane z = 0, so each NDC unit spans tan(fov/2) *
    // distance, with x also scaled by aspect. For the 4x2 example (aspect 2, fov 60 degrees), this
    // gives about (-1.732, 0.577, 0).
    return glm::vec3(float(ndcX * t * camera.aspect * distance), float(ndcY * t * distance), 0.0f);
}

int addQuad(GltfBuilder& builder, float half, int material, std::string name) {
    // Seen from +Z, both index triples (0,1,2 and 0,2,3) are counter-clockwise, which is what
    // makes the quad face +Z.
    const int mesh = builder.addMesh(name, {builder.trianglePrimitive({{-half, -half, 0.0f},
                                                                       {half, -half, 0.0f},
                                                                       {half, half, 0.0f},
                                                                       {-half, half, 0.0f}},
                                                                      {0, 1, 2, 0, 2, 3}, material)});
    return builder.addNode(name, mesh);
}

ImageWithView depthCopyHolding(const GpuTestContext& gpu, vk::Extent2D extent, std::span<const float> depths) {
    ImageWithView image =
        createRenderTarget(gpu.device(), gpu.allocator(), "compute_depth_copy_image", vk::Format::eD32Sfloat,
                           vk::ImageAspectFlagBits::eDepth, vk::SampleCountFlagBits::e1, extent,
                           vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eDepthStencilAttachment);
    // D32 is 4 bytes per texel, so `depths` must hold width * height floats.
    writeImage(gpu, image, std::as_bytes(depths));
    return image;
}

std::vector<float> readDepth(const GpuTestContext& gpu, ImageBase& image) {
    const auto bytes = readImage(gpu, image, 0, 4);
    std::vector<float> values(bytes.size() / 4);
    // Copies the bytes as they are; 4 bytes make one float.
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

std::vector<glm::vec4> readHdrColor(const GpuTestContext& gpu, ImageBase& image) {
    const auto bytes = readImage(gpu, image, 0, 8);
    std::vector<glm::vec4> values(bytes.size() / 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        uint64_t packed = 0;
        std::memcpy(&packed, bytes.data() + 8 * i, 8);
        // Each 8-byte texel unpacks to four floats in RGBA order.
        values[i] = glm::unpackHalf4x16(packed);
    }
    return values;
}

void fillHdrColor(const GpuTestContext& gpu, ImageBase& image, const glm::vec4& color) {
    gpu.runCommands([&](vk::CommandBuffer cmd) {
        image.barrier(cmd, ImageResourceState::TransferDst);
        // The clear uses float values, so it applies to float formats such as the half-float HDR
        // targets.
        cmd.clearColorImage(image.getImage(), vk::ImageLayout::eTransferDstOptimal,
                            vk::ClearColorValue(std::array{color.r, color.g, color.b, color.a}),
                            image.properties.fullRange());
    });
}

} // namespace test
