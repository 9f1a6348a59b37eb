// The blob system's CPU half: which cells become domains and with which members, how its buffers
// grow, how updates are cut into vkCmdUpdateBuffer calls and when replaced buffers are deleted.
#include "renderer/BlobSystem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// 0.4 / 0.05 = 8 voxels per cell edge.
constexpr float voxelSize = 0.05f; // cells of 0.4
constexpr float cell = 0.4f;

blob::Metaball metaball(glm::vec3 position, float baseRadius, float maxRadius) {
    blob::Metaball m;
    m.position = position;
    m.baseRadius = baseRadius;
    m.maxRadius = maxRadius;
    return m;
}

// The integer cell of a domain.
glm::ivec3 cellOf(const blob::Domain& domain) {
    // Rounding rather than truncating absorbs float error, since −0.8 / 0.4 can land just off −2.
    return glm::ivec3(glm::round(domain.aabbMin / cell));
}

std::set<std::tuple<int, int, int>> cellsOf(const std::vector<blob::Domain>& domains) {
    // A set holds each cell once, so comparing its size with the domain count detects duplicate
    // cells.
    std::set<std::tuple<int, int, int>> cells;
    for (const auto& d : domains) {
        const glm::ivec3 c = cellOf(d);
        cells.emplace(c.x, c.y, c.z);
    }
    return cells;
}

// Holds for every build: boxes one cell wide, members ascending and not empty, cells in (x, y, z)
// order and each once.
void expectWellFormed(const std::vector<blob::Domain>& domains) {
    for (std::size_t i = 0; i < domains.size(); ++i) {
        const blob::Domain& d = domains[i];
        EXPECT_NEAR(d.aabbMax.x - d.aabbMin.x, cell, 1e-6f);
        EXPECT_NEAR(d.aabbMax.y - d.aabbMin.y, cell, 1e-6f);
        EXPECT_NEAR(d.aabbMax.z - d.aabbMin.z, cell, 1e-6f);
        EXPECT_FALSE(d.members.empty());
        EXPECT_TRUE(std::is_sorted(d.members.begin(), d.members.end()));
        if (i > 0) {
            const glm::ivec3 a = cellOf(domains[i - 1]);
            const glm::ivec3 b = cellOf(d);
            // std::tie compares lexicographically. The strict less-than between neighbours,
            // together with the ordering, means each cell appears only once.
            EXPECT_LT(std::tie(a.x, a.y, a.z), std::tie(b.x, b.y, b.z)) << "domain " << i;
        }
    }
}

TEST(BlobSystemTest, DomainsOfTheMetaballs) {
    struct Case {
        std::string name;
        std::vector<blob::Metaball> metaballs;
        std::size_t domainCount;
        std::function<void(const std::vector<blob::Domain>&)> check;
    };
    const Case cases[] = {
        {"a metaball at the origin keeps the 64 cells from -2 to 1",
         {metaball({0.0f, 0.0f, 0.0f}, 0.1f, 0.7f)},
         64,
         [](const auto& domains) {
             for (const auto& d : domains) {
                 const glm::ivec3 c = cellOf(d);
                 // Radius 0.7 spans −0.7 to 0.7. Since floor(−0.7 / 0.4) = −2 and floor(0.7 / 0.4)
                 // = 1, there are four cells per axis and 4³ = 64.
                 EXPECT_TRUE(glm::all(glm::greaterThanEqual(c, glm::ivec3(-2))) &&
                             glm::all(glm::lessThanEqual(c, glm::ivec3(1))));
                 EXPECT_EQ(d.members, std::vector<uint32_t>{0});
             }
             // The outer corners are the cell boundaries at −2 × 0.4 and 2 × 0.4.
             EXPECT_EQ(domains.front().aabbMin, glm::vec3(-0.8f));
             EXPECT_EQ(domains.back().aabbMax, glm::vec3(0.8f));
         }},
        {"two distant metaballs have disjoint domains",
         {metaball({0.0f, 0.0f, 0.0f}, 0.1f, 0.7f), metaball({10.0f, 0.0f, 0.0f}, 0.1f, 0.7f)},
         128,
         [](const auto& domains) {
             int first = 0;
             for (const auto& d : domains) {
                 ASSERT_EQ(d.members.size(), 1u);
                 // Each domain has exactly one member; counting those that are metaball 0 shows
                 // that each metaball got its own 64.
                 first += d.members[0] == 0 ? 1 : 0;
             }
             EXPECT_EQ(first, 64);
         }},
        {"two overlapping metaballs share cells, each once with both members",
         {metaball({0.0f, 0.0f, 0.0f}, 0.1f, 0.7f), metaball({0.4f, 0.0f, 0.0f}, 0.1f, 0.7f)},
         80, // x cells -2 to 2 by 4 by 4
         [](const auto& domains) {
             // Equal sizes mean no cell appears in two domains, even though both metaballs reach
             // it.
             EXPECT_EQ(cellsOf(domains).size(), domains.size());
             int shared = 0;
             for (const auto& d : domains) {
                 shared += d.members == std::vector<uint32_t>{0, 1} ? 1 : 0;
             }
             // All 80 domains list both metaballs, in ascending index order.
             EXPECT_EQ(shared, 80);
         }},
        {"a metaball left of the origin floors to the cell at -1",
         {metaball({-0.1f, 0.2f, 0.2f}, 0.0f, 0.05f)},
         1,
         [](const auto& domains) { EXPECT_EQ(cellOf(domains[0]), glm::ivec3(-1, 0, 0)); }},
        {"a base radius beyond the shell leaves no cell", {metaball({0.0f, 0.0f, 0.0f}, 1.0f, 0.2f)}, 0, nullptr},
        {"no metaballs", {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The origin is zero here, so cell k spans k × 0.4 to (k + 1) × 0.4.
        const blob::DomainBuild build = blob::buildDomains(c.metaballs, voxelSize, glm::vec3(0.0f));
        // The count is checked first, and only then expectWellFormed and the case's own check.
        ASSERT_EQ(build.domains.size(), c.domainCount);
        expectWellFormed(build.domains);
        // Cases whose result is empty have no check.
        if (c.check) {
            c.check(build.domains);
        }
    }
}

TEST(BlobSystemTest, OnlyTheShellsCellsAreKept) {
    // Radius 1.2 with a core of 0.9: the cells near the centre lie wholly inside the core.
    const blob::DomainBuild build =
        blob::buildDomains(std::vector{metaball({0.0f, 0.0f, 0.0f}, 0.9f, 1.2f)}, voxelSize, glm::vec3(0.0f));
    // The farthest corner of cell (0, 0, 0) is 0.4 × √3 ≈ 0.69 from the centre, inside the 0.9
    // core, so the cell is dropped. Cell (2, 0, 0) runs from 0.8 to 1.2 in x, reaches past the
    // core and stays.
    const auto cells = cellsOf(build.domains);
    EXPECT_FALSE(cells.contains({0, 0, 0}));
    EXPECT_FALSE(cells.contains({-1, -1, -1}));
    EXPECT_TRUE(cells.contains({2, 0, 0}));
    EXPECT_TRUE(cells.contains({-3, -1, -1}));
}

TEST(BlobSystemTest, OriginShiftsTheGrid) {
    const glm::vec3 origin(0.1f, 0.0f, 0.0f);
    const blob::DomainBuild build =
        blob::buildDomains(std::vector{metaball({0.1f, 0.0f, 0.0f}, 0.1f, 0.7f)}, voxelSize, origin);
    ASSERT_EQ(build.domains.size(), 64u);
    // Cell boundaries move with the origin: a metaball at 0.1 with origin 0.1 gets the same 64
    // cells shifted by 0.1, so the first starts at 0.1 − 0.8 = −0.7.
    EXPECT_NEAR(build.domains.front().aabbMin.x, -0.7f, 1e-6f);
}

TEST(BlobSystemTest, MetaballsThatCannotBePlacedAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const blob::Metaball good = metaball({0.0f, 0.0f, 0.0f}, 0.1f, 0.7f);
    const auto alone = blob::buildDomains(std::vector{good}, voxelSize, glm::vec3(0.0f)).domains;
    for (const blob::Metaball& bad : {metaball({nan, 0.0f, 0.0f}, 0.1f, 0.7f), metaball({0.0f, inf, 0.0f}, 0.1f, 0.7f),
                                      metaball({0.0f, 0.0f, 0.0f}, 0.1f, inf), metaball({0.0f, 0.0f, 0.0f}, nan, 0.7f)}) {
        // The bad metaball comes first, so the good one keeps index 1.
        const auto build = blob::buildDomains(std::vector{bad, good}, voxelSize, glm::vec3(0.0f));
        // A non-finite position or radius skips the whole metaball, which is counted once.
        EXPECT_EQ(build.skippedMetaballs, 1u);
        ASSERT_EQ(build.domains.size(), alone.size());
        for (std::size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(build.domains[i].aabbMin, alone[i].aabbMin);
            // Members keep their index in the input list: the remaining metaball is still 1 and is
            // not renumbered to 0.
            EXPECT_EQ(build.domains[i].members, std::vector<uint32_t>{1});
        }
    }
}

TEST(BlobSystemTest, WorkIsBoundedForHugeMetaballs) {
    // A max radius of 50 would scan 250 cells per axis; only the 32 around the centre are scanned.
    const auto build =
        blob::buildDomains(std::vector{metaball({3.0f, 0.0f, 0.0f}, 0.1f, 50.0f)}, voxelSize, glm::vec3(0.0f));
    // The range of 50 / 0.4 = 125 cells on each side is clamped, and the clamping is counted in
    // clampedMetaballs.
    EXPECT_EQ(build.clampedMetaballs, 1u);
    EXPECT_EQ(build.domains.size(), 32u * 32u * 32u);
    const glm::ivec3 first = cellOf(build.domains.front());
    // The centre 3.0 falls in cell floor(3.0 / 0.4) = 7, and the 32 scanned cells per axis run
    // from 7 − 16 to 7 + 15.
    EXPECT_EQ(first, glm::ivec3(7 - 16, -16, -16));

    blob::DomainLimits limits;
    // maxDomains caps the output, and the 64 − 10 = 54 domains beyond it are counted as dropped.
    limits.maxDomains = 10;
    const auto capped =
        blob::buildDomains(std::vector{metaball({0.0f, 0.0f, 0.0f}, 0.1f, 0.7f)}, voxelSize, glm::vec3(0.0f), limits);
    EXPECT_EQ(capped.domains.size(), 10u);
    EXPECT_EQ(capped.droppedDomains, 54u);
}

TEST(BlobSystemTest, DomainCapKeepsTheVertexBufferWithinTheLargestBuffer) {
    constexpr vk::DeviceSize MiB = 1 << 20;
    const auto vertexBytes = [](uint64_t domains) {
        // The bytes of a vertex buffer grown from empty to hold the given domains' slots.
        return *blob::grownCapacity(blob::vertexSlotsPerDomain * domains, 0) * sizeof(blob::Vertex);
    };
    const struct {
        vk::DeviceSize bufferBytes;
        std::size_t maxDomains;
    } cases[] = {
        {128 * MiB, 606},    // one storage descriptor's range: 0.7 radius fits, 2.0 does not
        {2048 * MiB, 9709},  // the allocation limit of the CPU device
        {MiB, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bufferBytes);
        // maxDomainsWithin gives the largest count whose grown vertex buffer still fits. With 4608
        // grown slots of 48 bytes per domain, 1 MiB / 221184 ≈ 4.7, so 4.
        const std::size_t maxDomains = blob::maxDomainsWithin(c.bufferBytes);
        EXPECT_EQ(maxDomains, c.maxDomains);
        EXPECT_LE(vertexBytes(maxDomains), c.bufferBytes);
        // One more domain must overflow the budget, so the count is the largest that fits, not
        // just some count that fits.
        EXPECT_GT(vertexBytes(maxDomains + 1), c.bufferBytes);
    }
    // Far beyond 4 GiB the slices' 32-bit dynamic offsets end it: the last domain starts within reach.
    const std::size_t reachable = blob::maxDomainsWithin(vk::DeviceSize(1) << 40);
    // Even with a huge budget, the last domain's start offset must fit a 32-bit value, and with
    // one more domain it would not.
    EXPECT_LE((reachable - 1) * blob::domainVertexBytes, std::numeric_limits<uint32_t>::max());
    EXPECT_GT(reachable * blob::domainVertexBytes, std::numeric_limits<uint32_t>::max());
}

TEST(BlobSystemTest, BuffersGrowByHalfAgainOverTheRequest) {
    const struct {
        uint64_t count;
        uint64_t capacity;
        std::optional<uint64_t> grown;
    } cases[] = {
        {768, 768, std::nullopt},  // a request at the capacity creates nothing
        {0, 0, std::nullopt},      // nor does an empty one
        {769, 768, 1153},          // one command more
        {3072, 1536, 4608},        // the first domain replaces the vertex buffer made at construction
        {1048576, 0, 1572864},     // the member buffer at construction
        {1024, 0, 1536},           // the vertex buffer at construction
    };
    for (const auto& c : cases) {
        // A request at the capacity, or an empty one, returns nullopt, meaning no new buffer.
        // Otherwise the new capacity is the count plus half of it, rounded down: 769 + 384 = 1153.
        EXPECT_EQ(blob::grownCapacity(c.count, c.capacity), c.grown) << c.count << " into " << c.capacity;
    }
}

TEST(BlobSystemTest, UpdatesAreCutAtTheUpdateLimit) {
    using Chunks = std::vector<std::pair<vk::DeviceSize, vk::DeviceSize>>;
    const struct {
        vk::DeviceSize size;
        Chunks chunks;
    } cases[] = {
        {0, {}},
        {48, {{0, 48}}},
        {65536, {{0, 65536}}},
        {65540, {{0, 65536}, {65536, 4}}},
        {200000, {{0, 65536}, {65536, 65536}, {131072, 65536}, {196608, 3392}}},
    };
    for (const auto& c : cases) {
        // Chunks are (offset, size) pairs of at most 65536 bytes, the most one vkCmdUpdateBuffer
        // may write. So 200000 bytes give three full chunks plus 200000 − 196608 = 3392, and a
        // size of 0 gives no chunk.
        EXPECT_EQ(blob::updateChunks(c.size), c.chunks) << c.size;
    }
}

// Counting deleters stand in for the buffers.
TEST(BlobSystemTest, QueuedDeletersRunWhenTheirSlotComesRoundAgain) {
    // The queues behave as a ring of three slots; each retireDeletionSlot moves to the next slot
    // and runs what that slot holds.
    blob::DeletionQueues queues = blob::makeDeletionQueues();
    std::vector<int> runs(3, 0);
    // Queued during update 1 (after its retire), like a buffer it replaced.
    blob::retireDeletionSlot(queues);
    queues.current().push_back([&] { ++runs[0]; });
    queues.current().push_back([&] { ++runs[1]; });
    blob::retireDeletionSlot(queues); // update 2
    queues.current().push_back([&] { ++runs[2]; });
    blob::retireDeletionSlot(queues); // update 3
    EXPECT_EQ(runs, (std::vector<int>{0, 0, 0}));
    blob::retireDeletionSlot(queues); // update 4
    // Three retires after queuing, the slot comes round: its deleters run and it is emptied for
    // new entries.
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 0}));
    EXPECT_TRUE(queues.current().empty());
    blob::retireDeletionSlot(queues); // update 5
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1}));
    for (int i = 0; i < 6; ++i) {
        blob::retireDeletionSlot(queues);
    }
    // Six further retires pass every slot twice, and a deleter is removed when it runs, so none
    // runs again.
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1})) << "a deleter runs once";
}

TEST(BlobSystemTest, PendingDeletersAllRunOldestFirst) {
    blob::DeletionQueues queues = blob::makeDeletionQueues();
    std::vector<int> order;
    for (int update = 0; update < 3; ++update) {
        blob::retireDeletionSlot(queues);
        queues.current().push_back([&order, update] { order.push_back(update); });
    }
    // runPendingDeleters runs every slot's deleters oldest first and leaves them empty, so a
    // second call does nothing.
    blob::runPendingDeleters(queues);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    blob::runPendingDeleters(queues);
    EXPECT_EQ(order.size(), 3u);
}

} // namespace
