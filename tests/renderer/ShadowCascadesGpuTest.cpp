/*
 * Checks ShadowCascades on the GPU. It builds one caster per requested cascade, each with a D16
 * map of the given resolution and a framebuffer that points at that caster's own image and view.
 * update copies each cascade's view, projection and split depth from fitShadowCascades given the
 * same inputs. applyCascadeSettings copies each value of a settings list into a caster field.
 */
#include "renderer/ShadowCascades.hpp"
#include "renderer/CascadeFitting.hpp"
#include "support/GpuTestContext.hpp"

#include <gtest/gtest.h>

namespace {

class ShadowCascadesGpuTest : public test::GpuTest {};

TEST_F(ShadowCascadesGpuTest, CascadesOwnTheirMapsAndFollowTheFit) {
    // 256 is each map's width and height in texels; 3 is the cascade count.
    ShadowCascades shadows(gpu.device(), gpu.allocator(), 256, 3);
    ASSERT_EQ(shadows.cascades.size(), 3u);
    for (const auto& caster : shadows.cascades) {
        EXPECT_EQ(caster.depthImage.properties.format, vk::Format::eD16Unorm);
        EXPECT_EQ(caster.depthImage.properties.width, 256u);
        EXPECT_EQ(caster.framebuffer.renderArea.extent, vk::Extent2D(256, 256));
        // The framebuffer points at this caster's own map.
        EXPECT_EQ(caster.framebuffer.depthAttachment.imagePtr, &caster.depthImage);
        EXPECT_EQ(caster.framebuffer.depthAttachment.viewPtr, &caster.depthView);
        EXPECT_FLOAT_EQ(caster.sampleBiasClamp, 0.01f);
    }

    shadows.splitLambda = 0.9f;
    shadows.distance = 64.0f;
    const glm::vec3 sun = glm::normalize(glm::vec3(0.2f, -1.0f, 0.3f));
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 1, 5), glm::vec3(0), glm::vec3(0, 1, 0));
    shadows.update(1.2f, 1.5f, view, sun);
    // The fit is run separately with the same lambda, distance, resolution and count, so exact
    // equality shows that update passes them through unchanged.
    const auto fits = fitShadowCascades(1.2f, 1.5f, view, sun, 0.9f, 64.0f, 256, 3);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(shadows.cascades[k].view, fits[k].view);
        EXPECT_EQ(shadows.cascades[k].projection, fits[k].projection);
        EXPECT_EQ(shadows.cascades[k].splitDepth, fits[k].splitDepth);
    }
    // With distance 64, the farthest split depth is pinned at 2 × 63.9 = 127.8.
    EXPECT_FLOAT_EQ(shadows.cascades.back().splitDepth, 2.0f * 63.9f);

    // With zero cascades, update has nothing to fit and the list stays empty.
    ShadowCascades none(gpu.device(), gpu.allocator(), 256, 0);
    none.update(1.2f, 1.5f, view, sun);
    EXPECT_TRUE(none.cascades.empty());
}

TEST_F(ShadowCascadesGpuTest, CascadeSettingsMapSlopeAndClampByName) {
    ShadowCascades shadows(gpu.device(), gpu.allocator(), 16, 1);
    auto& caster = shadows.cascades.front();
    // The list order is not the field order: the fifth value lands in depthBiasConstant, the sixth
    // in depthBiasSlope and the seventh in depthBiasClamp; the third and fourth go unchecked here.
    applyCascadeSettings({-0.5f, 20.0f, 0.01f, 0.01f, -2.0f, -1.0f, 0.0f}, caster);
    EXPECT_FLOAT_EQ(caster.extrusionBias, -0.5f);
    EXPECT_FLOAT_EQ(caster.normalBias, 20.0f);
    EXPECT_FLOAT_EQ(caster.depthBiasConstant, -2.0f);
    EXPECT_FLOAT_EQ(caster.depthBiasClamp, 0.0f);
    EXPECT_FLOAT_EQ(caster.depthBiasSlope, -1.0f);
}

} // namespace
