#pragma once

#include "backend/Buffer.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/PassContext.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

namespace scene {
struct GpuData;
}

// Six planes (a, b, c, d) of a view-projection's clip volume, in world space: a point p is inside
// when a p.x + b p.y + c p.z + d >= 0 for all six.
using FrustumPlanes = std::array<glm::vec4, 6>;

// The culling parameters, an inline uniform block (FrustumCullParams in frustum_cull.comp).
struct FrustumCullParams {
    FrustumPlanes planes{};         // normalised
    FrustumPlanes previousPlanes{}; // normalised; all zero without a second frustum
    float parameter = 0.0f;         // world size below which a draw is skipped
    uint32_t hasPrevious = 0;       // 1: skip draws that lie wholly inside the second frustum
    std::array<uint32_t, 2> reserved{};
};
static_assert(sizeof(FrustumCullParams) == 208);
static_assert(offsetof(FrustumCullParams, previousPlanes) == 96);
static_assert(offsetof(FrustumCullParams, parameter) == 192);
static_assert(offsetof(FrustumCullParams, hasPrevious) == 196);
static_assert(offsetof(FrustumCullParams, reserved) == 200);

// The planes from the rows r0..r3 of m: r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2. With
// `normalize`, each is divided by the length of its (a, b, c); a plane without direction (which
// keeps or rejects everything) stays as it is.
FrustumPlanes extractFrustumPlanes(const glm::mat4& m, bool normalize);

// The block for culling against `viewProjection`, and when given, skipping what lies wholly inside
// `previousViewProjection`.
FrustumCullParams makeFrustumCullParams(const glm::mat4& viewProjection, const glm::mat4* previousViewProjection,
                                        float parameter);

// Where the parts of a culled draw buffer lie for `drawCount` draws: the commands from 0, the count
// after them at an offset that a storage-buffer descriptor may start at (a multiple of 32 and of
// the device's alignment), 32 bytes before the end of the buffer.
struct CulledDrawLayout {
    vk::DeviceSize commandsSize = 0;
    vk::DeviceSize countOffset = 0;
    vk::DeviceSize size = 0;
    uint32_t workgroups = 0; // of 64 draws
};
CulledDrawLayout culledDrawLayout(uint32_t drawCount, vk::DeviceSize storageBufferOffsetAlignment);

// Keeps the scene's draws whose bounding boxes meet a frustum: one compute dispatch writes the
// surviving draw commands, one after another, and their count into a buffer of the frame, from
// which the caller draws with an indirect draw whose count the GPU wrote.
class FrustumCuller {
public:
    struct ShaderParamsDescriptorLayout : DescriptorSetLayout {
        explicit ShaderParamsDescriptorLayout(vk::Device device);
    };

    // Takes the device's storage-buffer offset alignment for the count's place.
    FrustumCuller(vk::Device device, vk::PhysicalDevice physicalDevice);

    // Builds "frustum_cull", leaving this culler untouched.
    ComputePipeline buildPipeline(vk::Device device, const ShaderLoader& shaderLoader) const;
    void createPipeline(vk::Device device, const ShaderLoader& shaderLoader) {
        pipeline = buildPipeline(device, shaderLoader);
    }

    // Records the culling of every draw of the scene against `viewProjection` and returns the
    // culled buffer ("culled_draw_commands", laid out as culledDrawLayout says) in the state
    // ComputeStorageReadWrite: the caller moves it to IndirectCommandRead before drawing from it.
    // With a second frustum, draws wholly inside it are skipped too; so are draws whose bounding box
    // is smaller across than `parameter`. A scene without draws records nothing and gets an empty
    // buffer. The buffer lives until the frame's transient allocator is reset.
    UnmanagedBuffer cull(const PassContext& pass, scene::GpuData& scene, const glm::mat4& viewProjection,
                         const glm::mat4* secondViewProjection, float parameter) const;

    ComputePipeline pipeline;
    ShaderParamsDescriptorLayout descriptorLayout;
    vk::DeviceSize storageBufferOffsetAlignment = 1;
};

// cull, followed by the barrier that lets the indirect draws read the commands and the count only
// once the culling has written them. Empty for a scene without draws.
UnmanagedBuffer cullForDrawing(const FrustumCuller& culler, const PassContext& pass, scene::GpuData& scene,
                               const glm::mat4& viewProjection, const glm::mat4* secondViewProjection,
                               float parameter);

// Draws the commands that the culling kept, at most `maxDrawCount`.
void drawCulled(vk::CommandBuffer cmd, const BufferBase& culled, uint32_t maxDrawCount);
