// The ambient occlusion's CPU side: its GPU records and dispatch grids.
#include "Settings.hpp"
#include "renderer/LightRenderer.hpp"
#include "renderer/PixelToView.hpp"
#include "renderer/RenderTargets.hpp"
#include "renderer/SSAORenderer.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace {

TEST(SSAORendererTest, DispatchGridsCoverTheOcclusionImage) {
    // Half resolution at 1600 x 900.
    const vk::Extent2D half = aoExtent({1600, 900}, true);
    EXPECT_EQ(half, vk::Extent2D(800, 450));
    EXPECT_EQ(ssaoSamplingDispatchSize(half), vk::Extent2D(100, 57));
    EXPECT_EQ(ssaoFilterDispatchSize(half), vk::Extent2D(50, 29));
    // Half of one pixel is still one pixel, with one workgroup.
    EXPECT_EQ(aoExtent({1, 1}, true), vk::Extent2D(1, 1));
    EXPECT_EQ(ssaoSamplingDispatchSize({1, 1}), vk::Extent2D(1, 1));
    EXPECT_EQ(ssaoFilterDispatchSize({1, 1}), vk::Extent2D(1, 1));
}

TEST(SSAORendererTest, SamplingBlockIsOverTheOcclusionImage) {
    const glm::mat4 projection = glm::perspective(1.2f, 16.0f / 9.0f, 0.1f, 100.0f);
    const SsaoSamplingBlock block = makeSsaoSamplingBlock(projection, 0.1f, {800, 450}, 2.0f, 0.01f);
    EXPECT_EQ(block.projection, projection);
    EXPECT_EQ(block.pixelToView, pixelToViewFactors(projection, {800, 450}));
    EXPECT_EQ(block.near, 0.1f);
    EXPECT_EQ(block.radius, 2.0f);
    EXPECT_EQ(block.depthBias, 0.01f);
    EXPECT_EQ(block.reserved, 0u);
}

} // namespace
