#pragma once

#include "backend/DescriptorAllocator.hpp"
#include "backend/DescriptorSetLayout.hpp"
#include "backend/Image.hpp"
#include "backend/MemoryAllocator.hpp"
#include "backend/Pipeline.hpp"
#include "backend/ShaderLoader.hpp"
#include "renderer/PassContext.hpp"

#include <vulkan/vulkan.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct Settings;

// The push block of "bloom_down.comp": the soft-knee threshold terms.
struct BloomDownPushConstants {
    float thresholdMinusKnee = 0.0f;
    float twoKnee = 0.0f;
    float quarterOverKnee = 0.0f;
    float threshold = 0.0f;
    uint32_t firstPass = 0; // 1 when reading the HDR colour
};
static_assert(sizeof(BloomDownPushConstants) == 20);
static_assert(offsetof(BloomDownPushConstants, threshold) == 12);
static_assert(offsetof(BloomDownPushConstants, firstPass) == 16);

// The push block of "bloom_up.comp".
struct BloomUpPushConstants {
    float coarserWeight = 0.0f; // binding 1
    float downWeight = 0.0f;    // binding 0
    uint32_t lastPass = 0;      // 1 for the step that writes the result
};
static_assert(sizeof(BloomUpPushConstants) == 12);
static_assert(offsetof(BloomUpPushConstants, downWeight) == 4);
static_assert(offsetof(BloomUpPushConstants, lastPass) == 8);

// The smallest knee the threshold curve takes: a knee of 0 would divide by zero and spread NaN.
inline constexpr float bloomMinimumKnee = 1.0e-4f;

BloomDownPushConstants makeBloomDownPushConstants(float threshold, float knee, bool firstPass);

// The level extents of both chains for a swapchain extent: up level 0 is the extent, down level 0
// half of it, and each level halves the one before (never below 1). Five levels, fewer when the
// down chain would otherwise shrink below 1 x 1.
struct BloomChainExtents {
    std::vector<vk::Extent2D> up;
    std::vector<vk::Extent2D> down;
};
BloomChainExtents bloomChainExtents(vk::Extent2D extent);

// The bright parts of the HDR colour as a glow: a down chain at half resolution filled with a soft
// threshold, then an up chain at full resolution combining each coarser up level with the matching
// down level. Up level 0 is the result, left readable by compute shaders.
class BloomRenderer {
public:
    static constexpr uint32_t maxLevels = 5;

    struct UpDescriptorLayout : DescriptorSetLayout {
        explicit UpDescriptorLayout(vk::Device device);
    };
    struct DownDescriptorLayout : DescriptorSetLayout {
        explicit DownDescriptorLayout(vk::Device device);
    };

    explicit BloomRenderer(vk::Device device);

    struct Pipelines {
        ComputePipeline up;
        ComputePipeline down;
    };
    // A chain image with one view per level and the tracked state of each level.
    struct Chain {
        std::unique_ptr<Image> image;
        std::vector<ImageView> views;
        std::vector<ImageResourceState> states;
    };
    struct Chains {
        Chain up;
        Chain down;
    };

    // Compiles "bloom_up.comp", then "bloom_down.comp", into new pipelines; the ones in use stay.
    Pipelines buildPipelines(vk::Device device, const ShaderLoader& shaderLoader) const;
    void installPipelines(Pipelines&& pipelines);
    void createPipelines(vk::Device device, const ShaderLoader& shaderLoader) {
        installPipelines(buildPipelines(device, shaderLoader));
    }
    // Both chains for the swapchain extent, every level in UNDEFINED; the ones in use stay.
    static Chains buildImages(vk::Device device, vma::Allocator allocator, vk::Extent2D extent);
    void installImages(Chains&& chains);
    void createImages(vk::Device device, vma::Allocator allocator, vk::Extent2D extent) {
        installImages(buildImages(device, allocator, extent));
    }
    // Takes the threshold, knee and level weights of the frame.
    void applySettings(const Settings& settings);
    void execute(const PassContext& pass, const ImageViewPairBase& hdrColor);

    // Up level 0. Throws std::out_of_range("invalid vector subscript") before createImages.
    const ImageView& resultView() const;

    float threshold = 1.0f;
    float knee = 0.6f;
    std::array<float, maxLevels> levelIntensities{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

    ComputePipeline upPipeline;
    UpDescriptorLayout upLayout;
    vk::UniqueSampler upSampler;
    std::unique_ptr<Image> upImage;
    std::vector<ImageView> upViews;
    std::vector<ImageResourceState> upMipStates;

    ComputePipeline downPipeline;
    DownDescriptorLayout downLayout;
    vk::UniqueSampler downSampler;
    std::unique_ptr<Image> downImage;
    std::vector<ImageView> downViews;
    std::vector<ImageResourceState> downMipStates;

    // One mip level of a chain image with its view and its entry in the level states.
    struct ChainLevel {
        vk::Image image;
        const ImageView* view = nullptr;
        ImageResourceState* state = nullptr;
    };

private:
    ChainLevel upLevel(uint32_t level);
    ChainLevel downLevel(uint32_t level);
    // Level 0 reads the HDR colour, every other level the down level before it.
    void downPass(const PassContext& pass, const ImageViewPairBase& hdrColor, uint32_t level);
    void upPass(const PassContext& pass, float weightA, const ChainLevel& inputA, float weightB, const ChainLevel& inputB,
                const ChainLevel& output, uint32_t level);
};

// One barrier of a single chain level from its tracked state to `dst`, which is then remembered; a
// dst layout of UNDEFINED keeps the level's layout.
void bloomMipBarrier(const BloomRenderer::ChainLevel& level, vk::CommandBuffer cmd, const ImageResourceState& dst);
