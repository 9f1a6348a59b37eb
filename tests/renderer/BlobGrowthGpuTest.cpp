// The blob's buffers where they cannot grow as far as the metaballs ask: held to the memory budget,
// or refused memory by the device. The domains they hold are drawn, the rest are left out with one
// warning.
#include "Settings.hpp"
#include "renderer/BlobRenderer.hpp"
#include "renderer/BlobSimulation.hpp"
#include "renderer/BlobSystem.hpp"
#include "support/DispatcherStubs.hpp"
#include "support/GpuTestContext.hpp"
#include "support/LogCapture.hpp"
#include "support/MappedReadback.hpp"
#include "support/PassAllocators.hpp"
#include "support/ScenePassTargets.hpp"
#include "support/SynchronizationValidation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr vk::Extent2D extent{64, 64};
constexpr glm::vec4 background{0.25f, 0.375f, 0.5f, 1.0f};

// The application's six metaballs at the start of their simulation around the origin, with the
// panel's "Max Radius".
void placeApplicationBlob(blob::System& system, float maxRadius) {
    Settings settings;
    settings.blobMaxRadius = maxRadius;
    BlobBaseRadiusHold hold(system.voxelSize);
    placeMetaballs(system.metaballs, BlobSimulation(6).particles, glm::vec3(0.0f), settings, hold);
    system.isoParameter = 0.1f;
}

// While it lives, every device-memory allocation fails as on a device whose memory is used up, and
// is counted into `attempts` when given. lavapipe itself never refuses one: it maps its memory when
// first used, and a failed mapping there ends the process when a shader writes.
class UsedUpDeviceMemory {
public:
    explicit UsedUpDeviceMemory(int* attempts = nullptr) {
        stubs.set<&vk::DispatchLoaderDynamic::vkAllocateMemory>(
            [attempts](VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*, VkDeviceMemory*) {
                if (attempts != nullptr) {
                    ++*attempts;
                }
                return VK_ERROR_OUT_OF_DEVICE_MEMORY;
            });
    }

private:
    test::DispatcherStubs stubs;
};

// The blob pass over a small target, seen from 4 units away.
class BlobPicture {
public:
    explicit BlobPicture(const test::GpuTestContext& gpu) : gpu(gpu) {
        loader.baseDirectory = VELMORA_SOURCE_DIR;
        renderer.createPipelines(gpu.device(), loader, targets.framebuffer);
        camera.width = static_cast<float>(extent.width);
        camera.height = static_cast<float>(extent.height);
        camera.updateProjection();
    }

    // One frame of the system: its update (with the device's memory used up, if asked), the
    // extraction and the draw. Returns the pixels the blob covers.
    std::size_t draw(blob::System& system, bool memoryUsedUp = false) {
        test::fillHdrColor(gpu, targets.color, background);
        test::fillHdrColor(gpu, targets.targets.storedHdrColor, background);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            targets.depth.barrier(cmd, ImageResourceState::TransferDst);
            cmd.clearDepthStencilImage(targets.depth.getImage(), vk::ImageLayout::eTransferDstOptimal,
                                       vk::ClearDepthStencilValue(0.0f, 0), targets.depth.properties.fullRange());
        });
        const test::PassAllocators frame(gpu);
        gpu.runCommands([&](vk::CommandBuffer cmd) {
            {
                std::optional<UsedUpDeviceMemory> usedUp;
                if (memoryUsedUp) {
                    usedUp.emplace();
                }
                system.update(gpu.allocator(), gpu.device(), cmd);
            }
            renderer.executeCompute(frame.into(cmd), system, 0.0f);
            renderer.executeDraw(frame.into(cmd), targets.framebuffer, targets.targets.storedHdrColor.transientPair(),
                                 camera, DirectionalLight(), glm::vec3(0.45f, 0.6f, 1.0f), system);
        });
        const std::vector<glm::vec4> color = test::readHdrColor(gpu, targets.color);
        return static_cast<std::size_t>(
            std::count_if(color.begin(), color.end(), [](const glm::vec4& c) { return c != background; }));
    }

private:
    const test::GpuTestContext& gpu;
    ShaderLoader loader;
    test::HdrTargets targets{gpu, extent, vk::SampleCountFlagBits::e1};
    BlobRenderer renderer{gpu.device()};
    Camera camera{glm::radians(60.0f), 0.1f, glm::vec3(0.0f, 0.0f, 4.0f), glm::vec3(0.0f)};
};

class BlobGrowthGpuTest : public test::GpuTest {
protected:
    static void SetUpTestSuite() { test::enableSynchronizationValidation(); }
};

TEST_F(BlobGrowthGpuTest, ASmallBudgetCapsTheDomainsAndTheBlobKeepsDrawing) {
    BlobPicture picture(gpu);
    blob::System whole(gpu.allocator(), gpu.device(), 6, 0.05f);
    placeApplicationBlob(whole, 0.7f);
    const std::size_t wholeCovered = picture.draw(whole);
    ASSERT_EQ(whole.domains.size(), 84u);

    // A budget of 42 domains' slots, grown by half again.
    blob::System capped(gpu.allocator(), gpu.device(), 6, 0.05f);
    capped.vertexBufferBudget = 42 * blob::domainVertexBytes * 3 / 2;
    placeApplicationBlob(capped, 0.7f);
    const test::LogCapture log;
    picture.draw(capped);
    const std::size_t cappedCovered = picture.draw(capped);
    EXPECT_EQ(capped.domains.size(), 42u);
    EXPECT_TRUE(std::equal(capped.domains.begin(), capped.domains.end(), whole.domains.begin()));
    EXPECT_LE(capped.vertexBuffer.size, capped.vertexBufferBudget);
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();
    EXPECT_NE(log.text().find("needs 84 domains, more than the 42"), std::string::npos) << log.text();
    EXPECT_GT(cappedCovered, 0u) << "the kept half of the blob is drawn";
    EXPECT_LT(cappedCovered, wholeCovered);
}

// "Max Radius" 2.0 asks for 939 domains where the blob was made for 84; the device has no memory
// left for a larger buffer. The old one stays, the domains it holds are drawn, frame after frame.
TEST_F(BlobGrowthGpuTest, AFailedGrowthKeepsTheOldBufferAndTheBlobKeepsDrawing) {
    const struct {
        const char* name;
        Buffer blob::System::*buffer;
        uint64_t vertexSlotsBefore; // grown beforehand, so that only the indirect buffer cannot grow
        std::size_t kept;
    } cases[] = {
        {"vertex buffer", &blob::System::vertexBuffer, 0, 126},                   // 84 domains and half again
        {"draw indirect buffer", &blob::System::drawIndirectBuffer, 3072 * 939, 767}, // 768 with the count
    };
    BlobPicture picture(gpu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        blob::System system(gpu.allocator(), gpu.device(), 6, 0.05f);
        placeApplicationBlob(system, 0.7f);
        picture.draw(system);
        system.resizeVertexBuffer(gpu.allocator(), gpu.device(), c.vertexSlotsBefore);
        const Buffer& buffer = system.*c.buffer;
        const vk::Buffer held = buffer.getBuffer();
        const vk::DeviceSize heldSize = buffer.size;

        placeApplicationBlob(system, 2.0f);
        const test::LogCapture log;
        picture.draw(system, true);
        const std::size_t covered = picture.draw(system, true);
        EXPECT_EQ(buffer.getBuffer(), held);
        EXPECT_EQ(buffer.size, heldSize);
        EXPECT_EQ(system.domains.size(), c.kept);
        EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();
        EXPECT_NE(log.text().find("needs 939 domains, more than the " + std::to_string(c.kept)), std::string::npos)
            << log.text();
        EXPECT_GT(covered, 0u) << "the blob is drawn";
    }
}

// A device out of memory is asked once for what it refused, not every frame again: the vertex and
// the draw indirect buffer each try one growth until the metaballs' sizes change and then rest, as
// after a tween of their radii or a drag of the slider. A smaller request is asked for at once. Once
// the memory is there, they grow.
TEST_F(BlobGrowthGpuTest, ARefusedGrowthIsNotAskedForAgainUntilNewMetaballSizesRest) {
    blob::System system(gpu.allocator(), gpu.device(), 6, 0.05f);
    placeApplicationBlob(system, 0.7f);
    // One frame's update; given `attempts`, with the device's memory used up and its allocations counted.
    const auto update = [&](int* attempts) {
        std::optional<UsedUpDeviceMemory> usedUp;
        if (attempts != nullptr) {
            usedUp.emplace(attempts);
        }
        gpu.runCommands([&](vk::CommandBuffer cmd) { system.update(gpu.allocator(), gpu.device(), cmd); });
    };
    update(nullptr);
    ASSERT_EQ(system.domains.size(), 84u);

    const struct {
        const char* name;
        std::vector<float> maxRadii; // one per frame, the last one held for the frames left
        std::vector<int> attempts;   // of allocation, in each frame
    } steps[] = {
        {"Max Radius 2: 939 domains, refused", {2.0f}, {2, 0, 0, 0, 0}},
        {"Max Radius 1.9: smaller buffers, refused again", {1.9f}, {2, 0, 0, 0, 0}},
        {"Max Radius 1.9 again", {1.9f}, {0, 0, 0, 0, 0}},
        {"Max Radius 2 again: asked for once the new sizes rest", {2.0f}, {0, 2, 0, 0, 0}},
        {"a tween from Max Radius 2 to 2.25: new sizes every frame",
         {2.05f, 2.1f, 2.15f, 2.2f, 2.25f},
         {0, 0, 0, 0, 0}},
        {"Max Radius 2.25 held after the tween: asked for once", {2.25f}, {2, 0, 0, 0, 0}},
    };
    const test::LogCapture log;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<int> attempts(step.attempts.size(), 0);
        for (std::size_t frame = 0; frame < attempts.size(); ++frame) {
            placeApplicationBlob(system, step.maxRadii[std::min(frame, step.maxRadii.size() - 1)]);
            update(&attempts[frame]);
            EXPECT_EQ(system.domains.size(), 126u) << "what the old vertex buffer holds, frame " << frame;
        }
        EXPECT_EQ(attempts, step.attempts);
    }
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();

    // With memory to spare, a change of size lets both buffers grow.
    placeApplicationBlob(system, 1.9f);
    update(nullptr);
    placeApplicationBlob(system, 2.0f);
    update(nullptr);
    EXPECT_EQ(system.domains.size(), 939u);
}

// 25,000 metaballs on one spot reach the same 64 cells: 1,600,000 member entries, where the member
// buffer has room for 1,572,864. Whole lists are kept, those of the first 62 domains.
TEST_F(BlobGrowthGpuTest, AMemberBufferThatCannotGrowKeepsTheListsItHolds) {
    constexpr int count = 25000;
    blob::System system(gpu.allocator(), gpu.device(), count, 0.05f);
    for (blob::Metaball& metaball : system.metaballs) {
        metaball.baseRadius = 0.1f;
        metaball.maxRadius = 0.7f;
    }
    system.resizeVertexBuffer(gpu.allocator(), gpu.device(), 3072 * 64);
    const vk::Buffer held = system.domainMemberBuffer.getBuffer();
    const vk::DeviceSize heldSize = system.domainMemberBuffer.size;
    const test::LogCapture log;
    {
        const UsedUpDeviceMemory usedUp;
        gpu.runCommands([&](vk::CommandBuffer cmd) { system.update(gpu.allocator(), gpu.device(), cmd); });
    }
    EXPECT_EQ(system.domainMemberBuffer.getBuffer(), held);
    EXPECT_EQ(system.domainMemberBuffer.size, heldSize);
    ASSERT_EQ(system.domains.size(), 62u);
    EXPECT_EQ(test::occurrences(log.text(), "WRN"), 1u) << log.text();
    EXPECT_NE(log.text().find("needs 64 domains, more than the 62"), std::string::npos) << log.text();
    std::vector<uint32_t> members;
    for (const blob::Domain& domain : system.domains) {
        members.insert(members.end(), domain.members.begin(), domain.members.end());
    }
    EXPECT_EQ(test::readMapped<uint32_t>(gpu, system.domainMemberBuffer, members.size()), members);
}

} // namespace
