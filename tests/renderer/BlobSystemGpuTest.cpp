// The blob system on lavapipe: what one update leaves in the buffers, lists too long for one
// vkCmdUpdateBuffer, frames with nothing to write, and the life of replaced buffers.
#include "renderer/BlobSystem.hpp"
#include "support/GpuTestContext.hpp"
#include "support/LogCapture.hpp"
#include "support/MappedReadback.hpp"
#include "support/SynchronizationValidation.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class BlobSystemGpuTest : public test::GpuTest {
protected:
    // Enabled once for the whole suite, so every update in these tests also runs under Vulkan's
    // synchronization validation.
    static void SetUpTestSuite() { test::enableSynchronizationValidation(); }

    void update(blob::System& system) {
        // Records one system update into a command buffer run by the test context; the tests read
        // the buffers right after this returns.
        gpu.runCommands([&](vk::CommandBuffer cmd) { system.update(gpu.allocator(), gpu.device(), cmd); });
    }

    // Counts the buffers alive in the allocator, including replaced ones still waiting for
    // deletion.
    uint32_t liveBuffers() const { return gpu.allocator().liveObjects().buffers; }
};

void place(blob::Metaball& metaball, glm::vec3 position, float baseRadius, float maxRadius) {
    metaball.position = position;
    metaball.baseRadius = baseRadius;
    metaball.maxRadius = maxRadius;
}

std::vector<uint32_t> concatenatedMembers(const blob::System& system) {
    // The domains' member lists in domain order, which is the layout the member buffer is checked
    // against.
    std::vector<uint32_t> members;
    for (const auto& domain : system.domains) {
        members.insert(members.end(), domain.members.begin(), domain.members.end());
    }
    return members;
}

void expectRecordsOf(const std::vector<blob::GpuMetaball>& records, const std::vector<blob::Metaball>& metaballs) {
    ASSERT_EQ(records.size(), metaballs.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const blob::GpuMetaball& r = records[i];
        EXPECT_EQ(r.position, metaballs[i].position) << i;
        EXPECT_EQ(r.scale, metaballs[i].scale) << i;
        EXPECT_EQ(r.baseRadius, metaballs[i].baseRadius) << i;
        EXPECT_EQ(r.maxRadius, metaballs[i].maxRadius) << i;
        // Besides the four metaball fields, each record carries filler fields that must hold 0, 1
        // and zeros.
        EXPECT_EQ(r.zero, 0.0f);
        EXPECT_EQ(r.one, 1.0f);
        EXPECT_EQ(r.reserved, (std::array<uint32_t, 2>{0, 0}));
    }
}

TEST_F(BlobSystemGpuTest, OneUpdateWritesTheMetaballsAndTheirDomains) {
    blob::System system(gpu.allocator(), gpu.device(), 2, 0.05f);
    // At 48 bytes a record, two metaballs take 96 bytes. The vertex and member buffers start at
    // the grown capacities for 1024 and 1048576 entries, which are 1536 and 1572864.
    EXPECT_EQ(system.metaballBuffer.size, 96u);
    EXPECT_EQ(system.drawIndirectBuffer.size, 768u * 16u);
    EXPECT_EQ(system.vertexBuffer.size, 1536u * 48u);
    EXPECT_EQ(system.domainMemberBuffer.size, 1572864u * 4u);

    place(system.metaballs[0], {0.0f, 0.0f, 0.0f}, 0.1f, 0.7f);
    place(system.metaballs[1], {10.0f, 0.5f, 0.0f}, 0.2f, 0.6f);
    system.metaballs[1].scale = glm::vec3(1.0f, 0.5f, 1.0f);
    update(system);

    ASSERT_GT(system.domains.size(), 64u);
    // After the update the vertex buffer has the grown capacity for 3072 slots per domain: half
    // again over domains × 3072, at 48 bytes each.
    EXPECT_EQ(system.vertexBuffer.size, system.domains.size() * 3072u * 3u / 2u * 48u);
    expectRecordsOf(test::readMapped<blob::GpuMetaball>(gpu, system.metaballBuffer, 2), system.metaballs);
    const std::vector<uint32_t> members = concatenatedMembers(system);
    // The member buffer must hold every domain's members back to back, in the order
    // concatenatedMembers builds.
    EXPECT_EQ(test::readMapped<uint32_t>(gpu, system.domainMemberBuffer, members.size()), members);
}

TEST_F(BlobSystemGpuTest, ListsBeyondOneUpdateAreWrittenWhole) {
    // 1400 records (67,200 bytes) and 64 domains of 1400 members (358,400 bytes).
    constexpr int count = 1400;
    blob::System system(gpu.allocator(), gpu.device(), count, 0.05f);
    for (int i = 0; i < count; ++i) {
        // The positions lie at most 0.014 apart, so every metaball covers the same 64 cells and
        // each cell lists all 1400.
        place(system.metaballs[i], {0.00001f * float(i), 0.0f, 0.0f}, 0.1f, 0.7f);
    }
    update(system);
    ASSERT_EQ(system.domains.size(), 64u);
    expectRecordsOf(test::readMapped<blob::GpuMetaball>(gpu, system.metaballBuffer, count), system.metaballs);
    const std::vector<uint32_t> members = concatenatedMembers(system);
    ASSERT_EQ(members.size(), 64u * count);
    // Both lists exceed the 65536 bytes one vkCmdUpdateBuffer may write, so this checks that every
    // chunk landed.
    EXPECT_EQ(test::readMapped<uint32_t>(gpu, system.domainMemberBuffer, members.size()), members);
}

TEST_F(BlobSystemGpuTest, FramesWithNothingToWriteRecordNoEmptyUpdate) {
    blob::System empty(gpu.allocator(), gpu.device(), 0, 0.05f);
    // Even with no metaballs, the system owns a valid metaball buffer.
    EXPECT_TRUE(empty.metaballBuffer.isValid());
    update(empty);
    // A second update runs the nothing-to-write path again; vkCmdUpdateBuffer may not be recorded
    // with a size of zero.
    update(empty);
    EXPECT_TRUE(empty.domains.empty());

    // A base radius beyond the shell: metaballs to write, but no domain and no member.
    blob::System shellless(gpu.allocator(), gpu.device(), 6, 0.05f);
    for (auto& metaball : shellless.metaballs) {
        place(metaball, {0.0f, 0.0f, 0.0f}, 1.0f, 0.2f);
    }
    update(shellless);
    update(shellless);
    // With no domains there is no member or vertex data, yet the six records still have to be
    // written.
    EXPECT_TRUE(shellless.domains.empty());
    expectRecordsOf(test::readMapped<blob::GpuMetaball>(gpu, shellless.metaballBuffer, 6), shellless.metaballs);
}

TEST_F(BlobSystemGpuTest, ReplacedBuffersLiveThroughThreeUpdates) {
    const uint32_t before = liveBuffers();
    {
        blob::System system(gpu.allocator(), gpu.device(), 1, 0.05f);
        const uint32_t own = liveBuffers();
        // Four buffers per system: metaball, draw-indirect, vertex and member.
        EXPECT_EQ(own, before + 4);
        // One domain: its 3072 vertex slots do not fit the 1536 made at construction.
        place(system.metaballs[0], {0.2f, 0.2f, 0.2f}, 0.0f, 0.05f);
        update(system); // update N replaces the vertex buffer
        ASSERT_EQ(system.domains.size(), 1u);
        // The new vertex buffer is live and the one it replaced is still queued, hence one more.
        EXPECT_EQ(liveBuffers(), own + 1);
        update(system);
        update(system);
        EXPECT_EQ(liveBuffers(), own + 1);
        update(system); // N + 3
        // Three updates after the replacement, the queued deleter runs and the old buffer is
        // freed.
        EXPECT_EQ(liveBuffers(), own);

        // Replaced again and destroyed with the system while its deletion is still pending.
        place(system.metaballs[0], {0.0f, 0.0f, 0.0f}, 0.1f, 0.7f);
        update(system);
        EXPECT_EQ(liveBuffers(), own + 1);
    }
    // Destroying the system must also free the buffer whose deletion was still pending.
    EXPECT_EQ(liveBuffers(), before);
}

// Each of the device's limits caps the domains where it is the least, with one warning. With the
// device's own limits a blob keeps more domains than one storage descriptor's range has slots for.
TEST_F(BlobSystemGpuTest, EachBufferLimitCapsTheDomains) {
    // 64 domains, where a buffer of 20 domains' grown slots is the limit.
    const vk::DeviceSize twentyDomains = 20 * 4608 * sizeof(blob::Vertex);
    const struct {
        std::string name;
        vk::DeviceSize BufferLimits::*limit;
    } cases[] = {
        {"buffer size", &BufferLimits::maxBufferSize},
        {"allocation size", &BufferLimits::maxMemoryAllocationSize},
        {"heap size", &BufferLimits::heapSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        blob::System capped(gpu.allocator(), gpu.device(), 1, 0.05f);
        place(capped.metaballs[0], {0.0f, 0.0f, 0.0f}, 0.1f, 0.7f);
        // Sets one limit just above 20 domains' grown vertex bytes; the other limits stay as the
        // system read them.
        capped.bufferLimits.*c.limit = twentyDomains + 100;
        const test::LogCapture log;
        update(capped);
        // The second update must not log the warning again.
        update(capped);
        EXPECT_EQ(capped.domains.size(), 20u);
        // The vertex buffer stays within the lowered limit.
        EXPECT_LE(capped.vertexBuffer.size, twentyDomains);
        EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();
        EXPECT_NE(log.text().find("needs 64 domains, more than the 20"), std::string::npos) << log.text();
    }

    blob::System system(gpu.allocator(), gpu.device(), 1, 0.05f);
    place(system.metaballs[0], {0.0f, 0.0f, 0.0f}, 0.1f, 2.5f);
    const test::LogCapture log;
    update(system);
    // Without a cap, the system keeps exactly the domains that a build of the same metaballs with
    // default limits gives.
    EXPECT_EQ(system.domains, blob::buildDomains(system.metaballs, system.voxelSize, system.origin).domains);
    const vk::DeviceSize descriptorRange = gpu.physicalDevice().getProperties().limits.maxStorageBufferRange;
    // The vertex bytes exceed maxStorageBufferRange, so the domain count is not cut down to what
    // one descriptor's range could address.
    EXPECT_GT(system.domains.size() * blob::domainVertexBytes, descriptorRange);
    // No limit was applied, so there is no warning.
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 0u) << log.text();
}

} // namespace
