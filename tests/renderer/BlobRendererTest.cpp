// What the blob pass hands the GPU: workgroup counts per domain, the indirect commands, the push
// blocks and the draw block.
#include "renderer/BlobRenderer.hpp"

#include "scene/Camera.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

// The domains of a metaball whose shell spans the cells -3 to 4 on x.
std::vector<blob::Domain> domainsFromMinus3To4() {
    blob::Metaball metaball;
    metaball.position = glm::vec3(0.4f, 0.2f, 0.2f);
    metaball.baseRadius = 0.1f;
    metaball.maxRadius = 1.5f;
    return blob::buildDomains(std::vector{metaball}, 0.05f, glm::vec3(0.0f)).domains;
}

TEST(BlobRendererTest, TwoWorkgroupsPerAxisUnlessRoundingPushesACellOverEightVoxels) {
    // Measured f32 quotients of the cells -3 to 4: 7.9999995, 8, 8, 8, 8, 8.000001 (cell 2), 7.9999995,
    // 7.9999995.
    std::map<int, uint32_t> groupsOfCell;
    for (const blob::Domain& domain : domainsFromMinus3To4()) {
        const int cell = static_cast<int>(std::lround(domain.aabbMin.x / 0.4f));
        groupsOfCell[cell] = blobDispatchGroups(domain, 0.05f).x;
    }
    const std::map<int, uint32_t> expected{{-3, 2}, {-2, 2}, {-1, 2}, {0, 2}, {1, 2}, {2, 3}, {3, 2}, {4, 2}};
    EXPECT_EQ(groupsOfCell, expected);
}

TEST(BlobRendererTest, CommandsAndPushBlocksFollowTheDomains) {
    std::vector<blob::Domain> domains(3);
    domains[0].members = {0, 1};
    domains[1].members = {1};
    domains[2].members = {0, 1, 2};
    domains[2].aabbMin = glm::vec3(0.4f, -0.8f, 0.0f);
    domains[2].aabbMax = glm::vec3(0.8f, -0.4f, 0.4f);

    const auto commands = blobDrawCommands(domains);
    ASSERT_EQ(commands.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(commands[i], vk::DrawIndirectCommand(0, 1, 3072 * i, 0)) << i;
    }
    EXPECT_TRUE(blobDrawCommands({}).empty());

    const glm::vec3 origin(1.0f, 2.0f, 3.0f);
    const auto pushes = blobComputePushConstants(domains, 0.05f, origin, 0.1f, 33.5f);
    ASSERT_EQ(pushes.size(), 3u);
    const uint32_t memberOffsets[] = {0, 2, 3};
    for (uint32_t i = 0; i < 3; ++i) {
        const BlobComputePushConstants& push = pushes[i];
        EXPECT_EQ(push.aabbMin, domains[i].aabbMin);
        EXPECT_EQ(push.aabbMax, domains[i].aabbMax);
        EXPECT_EQ(push.voxelSize, 0.05f);
        EXPECT_EQ(push.time, 33.5f);
        EXPECT_EQ(push.origin, origin);
        EXPECT_EQ(push.memberOffset, memberOffsets[i]);
        EXPECT_EQ(push.memberCount, domains[i].members.size());
        EXPECT_EQ(push.isoParameter, 0.1f);
        EXPECT_EQ(push.domainIndex, i);
        EXPECT_EQ(push.firstVertex, 3072 * i);
    }
}

TEST(BlobRendererTest, DrawBlockHoldsTheCameraTheSunAndTheAmbient) {
    Camera camera(1.0f, 0.1f, glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(0.1f, 0.2f, 0.0f));
    camera.width = 320.0f;
    camera.height = 200.0f;
    camera.updateProjection();
    const glm::vec3 ambient(0.45f, 0.6f, 1.0f);
    const glm::vec3 origin(0.5f, -1.0f, 2.0f);
    const struct {
        float elevation;
        float azimuth;
        glm::vec3 towardsSun;
    } suns[] = {{90.0f, 10.0f, {0.0f, 1.0f, 0.0f}}, {0.0f, 90.0f, {1.0f, 0.0f, 0.0f}}, {0.0f, 0.0f, {0.0f, 0.0f, 1.0f}},
                {45.0f, 180.0f, {0.0f, 0.70710677f, -0.70710677f}}};
    for (const auto& s : suns) {
        DirectionalLight sun;
        sun.elevation = s.elevation;
        sun.azimuth = s.azimuth;
        sun.color = glm::vec3(1.0f, 0.5f, 0.25f);
        sun.power = 8.0f;
        const BlobDrawBlock block = makeBlobDrawBlock(camera, {320, 200}, sun, ambient, origin);
        EXPECT_NEAR(glm::length(block.sunDirection - s.towardsSun), 0.0f, 1e-6f) << s.elevation << " " << s.azimuth;
        EXPECT_EQ(block.sunRadiance, glm::vec3(8.0f, 4.0f, 2.0f));
        EXPECT_EQ(block.viewProjection, camera.projection * camera.view);
        EXPECT_EQ(block.model * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(origin, 1.0f));
        EXPECT_EQ(glm::mat3(block.model), glm::mat3(1.0f));
        EXPECT_EQ(block.cameraPosition, camera.position);
        EXPECT_EQ(block.invFramebufferSize, glm::vec2(1.0f / 320.0f, 1.0f / 200.0f));
        EXPECT_EQ(block.ambientColor, ambient);
        // The reserved words stay zero.
        for (const float reserved : {block.reserved0, block.reserved1.x, block.reserved1.y, block.reserved2,
                                     block.reserved3, block.reserved4}) {
            EXPECT_EQ(reserved, 0.0f);
        }
    }
}

} // namespace
