#pragma once

#include "backend/Buffer.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Image.hpp"
#include "scene/Camera.hpp"
#include "renderer/RenderTargets.hpp"
#include "renderer/ShadowCascades.hpp"
#include "scene/Scene.hpp"
#include "support/GltfBuilder.hpp"
#include "support/GpuTestContext.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test {

// The render system's own targets at a test size (`samples` for colour and depth), under the names
// the scene pass tests use. Not movable: the names refer into the set.
struct HdrTargets {
    HdrTargets(const GpuTestContext& gpu, vk::Extent2D extent, vk::SampleCountFlagBits samples);
    HdrTargets(const HdrTargets&) = delete;
    HdrTargets& operator=(const HdrTargets&) = delete;

    vk::Extent2D extent;
    RenderTargets targets;
    ImageWithView& color = targets.hdrColorAttachment;
    ImageWithView& depth = targets.hdrDepthAttachment;
    ImageWithView& depthCopy = targets.computeDepthCopy;
    Framebuffer& framebuffer = targets.hdrFramebuffer;
};

// What the scene pass reads besides the scene and the camera: the sun's cascades, the ambient
// occlusion and the light tiles of an `extent` screen. Starts with nothing occluded, occlusion 1
// and no lights in any tile, as the render system has them until their passes run.
struct ScenePassInputs {
    ScenePassInputs(const GpuTestContext& gpu, vk::Extent2D extent, int cascadeCount, uint32_t shadowResolution = 16);

    // Every texel of every map; reverse Z: 0 occludes nothing, 1 everything.
    void clearShadowMaps(const GpuTestContext& gpu, float depth);
    void clearAmbientOcclusion(const GpuTestContext& gpu, float occlusion);
    // The tile buffer's words from 0 on; the rest become 0.
    void writeLightTiles(const GpuTestContext& gpu, std::span<const uint32_t> words);

    ShadowCascades shadows;
    ImageWithView ambientOcclusion;
    Buffer lightTiles;
};

// Writes the asset to a temporary GLB and loads it onto the GPU as the program does.
scene::Scene loadScene(const GpuTestContext& gpu, const GltfBuilder& builder);

// A camera at (0, 0, 2) looking down -Z with a 60 degree field of view, for a target of `extent`.
Camera frontCamera(vk::Extent2D extent, float near = 0.1f);

// Where the ray through the centre of pixel (x, y) (row 0 at the top) meets the plane z = 0, for a
// camera made by frontCamera.
glm::vec3 pointOnGround(const Camera& camera, vk::Extent2D extent, uint32_t x, uint32_t y);

// A mesh node of two triangles spanning [-half, half]^2 at z = 0, facing +Z, with `material`.
int addQuad(GltfBuilder& builder, float half, int material, std::string name = "quad");

// A single-sample D32 depth copy holding `depths` (row by row), as the depth pre-pass leaves it for the
// compute passes; in TransferDst.
ImageWithView depthCopyHolding(const GpuTestContext& gpu, vk::Extent2D extent, std::span<const float> depths);

// Single-sample readbacks after all earlier GPU work.
std::vector<float> readDepth(const GpuTestContext& gpu, ImageBase& image);
std::vector<glm::vec4> readHdrColor(const GpuTestContext& gpu, ImageBase& image);
// Clears every texel (and sample) of a colour image to one colour; leaves it in TransferDst.
void fillHdrColor(const GpuTestContext& gpu, ImageBase& image, const glm::vec4& color);

} // namespace test
