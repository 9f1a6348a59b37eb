/*
 * Turns the metaballs into domains, the cubic cells a surface can cross together with the
 * metaballs that reach each one, and keeps the GPU buffers sized and filled for them. Each update
 * retires a deletion slot, may drop remembered refusals, rebuilds the domains under a cap from
 * maxDomainsWithin, grows the buffers through resize, trims the domains to what the buffers hold,
 * and records the metaball records and member lists. A replaced buffer waits in the current
 * deletion slot until three retires later; a refused growth is remembered so it is not asked for
 * every frame.
 */
#include "renderer/BlobSystem.hpp"

#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace blob {

namespace {

constexpr vk::DeviceSize maxUpdateBytes = 65536; // the limit of one vkCmdUpdateBuffer
// Cell coordinates are kept well inside int32, so that the scan bounds below cannot overflow.
constexpr float maxCellCoordinate = float(1 << 30);

bool isFinite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool isUsable(const Metaball& metaball) {
    return isFinite(metaball.position) && isFinite(metaball.scale) && std::isfinite(metaball.baseRadius) &&
           std::isfinite(metaball.maxRadius);
}

// The largest scale times maxRadius bounds the field on every axis: scale (1, 2, 0.5) and max
// radius 2 give 4.
float outerRadius(const Metaball& metaball) {
    const glm::vec3& s = metaball.scale;
    return std::max(std::max(s.x, s.y), s.z) * metaball.maxRadius;
}

// The smallest scale times baseRadius: scale (1, 2, 0.5) and base radius 1 give 0.5; cells wholly
// inside this sphere are not kept for this metaball.
float innerRadius(const Metaball& metaball) {
    const glm::vec3& s = metaball.scale;
    return std::min(std::min(s.x, s.y), s.z) * metaball.baseRadius;
}

// The floored cell coordinate of a grid-relative position, clamped into range.
int64_t cellOf(float gridPosition, float cell) {
    // Clamping in float before the cast keeps huge quotients in range; position -0.1 with cells of
    // 0.8 floors -0.125 to cell -1.
    return static_cast<int64_t>(std::clamp(std::floor(gridPosition / cell), -maxCellCoordinate, maxCellCoordinate));
}

// The budget of the largest device-local heap, as the allocator reports it. The heap's usage is not
// taken off: the share is of the whole budget, the blob's own buffers included, and usage is a passing
// figure (on lavapipe, all the memory the machine uses).
vk::DeviceSize deviceLocalBudget(vma::Allocator allocator) {
    const vk::PhysicalDeviceMemoryProperties& memory = allocator.getMemoryProperties();
    const std::vector<vma::Budget> budgets = allocator.getHeapBudgets();
    vk::DeviceSize largestHeap = 0;
    vk::DeviceSize budget = 0;
    // Budgets are indexed like the heaps; with no device-local heap the budget stays 0, and the
    // vertex buffer budget with it.
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        if ((memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) &&
            memory.memoryHeaps[i].size > largestHeap) {
            largestHeap = memory.memoryHeaps[i].size;
            budget = budgets[i].budget;
        }
    }
    return budget;
}

// Orders by x, then y, then z, so that sort puts equal cells next to each other for unique.
bool cellLess(const glm::ivec3& a, const glm::ivec3& b) {
    if (a.x != b.x) {
        return a.x < b.x;
    }
    if (a.y != b.y) {
        return a.y < b.y;
    }
    return a.z < b.z;
}

} // namespace

GpuMetaball makeGpuMetaball(const Metaball& metaball) {
    GpuMetaball record;
    record.position = metaball.position;
    record.scale = metaball.scale;
    record.baseRadius = metaball.baseRadius;
    record.maxRadius = metaball.maxRadius;
    return record;
}

DomainBuild buildDomains(std::span<const Metaball> metaballs, float voxelSize, glm::vec3 origin,
                         const DomainLimits& limits) {
    DomainBuild build;
    const float cell = float(cellVoxels) * voxelSize;
    // Nothing to grid, or a cell size or origin that is not finite or a cell not above 0: an empty
    // build with no counts.
    if (metaballs.empty() || !(cell > 0.0f) || !std::isfinite(cell) || !isFinite(origin)) {
        return build;
    }
    const float halfCell = cell * 0.5f;
    // Half the cube's space diagonal, the radius of a cell's bounding sphere: 0.6928 for a cell of
    // 0.8.
    const float halfDiagonal = cell * 1.73205f * 0.5f;

    // The cells whose bounding sphere touches a metaball's shell between its inner and outer radius.
    std::vector<bool> usable(metaballs.size(), false);
    std::vector<glm::ivec3> candidates;
    candidates.reserve(64 * metaballs.size());
    for (std::size_t i = 0; i < metaballs.size(); ++i) {
        const Metaball& m = metaballs[i];
        if (!isUsable(m)) {
            ++build.skippedMetaballs;
            continue;
        }
        usable[i] = true;
        const float outer = outerRadius(m);
        const float inner = innerRadius(m);
        std::array<int64_t, 3> lo{};
        std::array<int64_t, 3> hi{};
        bool clamped = false;
        for (int axis = 0; axis < 3; ++axis) {
            const float p = m.position[axis];
            const float o = origin[axis];
            // A metaball at 0 with outer radius 2 on cells of 0.8 spans cells -3 to 2, from
            // floor(-2.5) and floor(2.5).
            lo[axis] = cellOf(p - outer - o, cell);
            hi[axis] = cellOf(p + outer - o, cell);
            // Above the limit (32 by default): a window of that many cells starting half of it
            // below the centre's cell, in int64 so the bounds cannot overflow.
            if (hi[axis] - lo[axis] + 1 > limits.maxScannedCellsPerAxis) {
                lo[axis] = cellOf(p - o, cell) - limits.maxScannedCellsPerAxis / 2;
                hi[axis] = lo[axis] + limits.maxScannedCellsPerAxis - 1;
                clamped = true;
            }
        }
        build.clampedMetaballs += clamped ? 1 : 0;
        for (int64_t z = lo[2]; z <= hi[2]; ++z) {
            for (int64_t y = lo[1]; y <= hi[1]; ++y) {
                for (int64_t x = lo[0]; x <= hi[0]; ++x) {
                    const glm::vec3 centre((float(x) + 0.5f) * cell + origin.x, (float(y) + 0.5f) * cell + origin.y,
                                           (float(z) + 0.5f) * cell + origin.z);
                    const float d = glm::length(centre - m.position);
                    // Skips cells whose bounding sphere lies wholly outside the outer sphere or
                    // wholly inside the inner one: with inner radius 1 and half diagonal 0.69, a
                    // centre at distance 0.2 is skipped.
                    if (d > outer + halfDiagonal || inner - halfDiagonal > d) {
                        continue;
                    }
                    candidates.emplace_back(int32_t(x), int32_t(y), int32_t(z));
                }
            }
        }
    }
    // A cell near several metaballs was added once for each of them; sorting and then unique keeps
    // one of each.
    std::sort(candidates.begin(), candidates.end(), cellLess);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // Members: the metaballs whose outer box reaches the cell grown by half a cell on every side.
    build.domains.reserve(candidates.size());
    for (const glm::ivec3& c : candidates) {
        Domain domain;
        domain.aabbMin = glm::vec3(float(c.x) * cell + origin.x, float(c.y) * cell + origin.y,
                                   float(c.z) * cell + origin.z);
        domain.aabbMax = domain.aabbMin + glm::vec3(cell);
        // A metaball is a member when the cube of half side outerRadius around its centre overlaps
        // the cell grown by half a cell; members come out ascending because i ascends.
        const glm::vec3 testMin = domain.aabbMin - glm::vec3(halfCell);
        const glm::vec3 testMax = domain.aabbMax + glm::vec3(halfCell);
        for (std::size_t i = 0; i < metaballs.size(); ++i) {
            if (!usable[i]) {
                continue;
            }
            const glm::vec3 reach(outerRadius(metaballs[i]));
            const glm::vec3& p = metaballs[i].position;
            if (glm::all(glm::greaterThanEqual(testMax, p - reach)) &&
                glm::all(glm::greaterThanEqual(p + reach, testMin))) {
                domain.members.push_back(static_cast<uint32_t>(i));
            }
        }
        if (!domain.members.empty()) {
            build.domains.push_back(std::move(domain));
        }
    }
    // The cap keeps the first cells in sort order and counts the rest as dropped.
    if (build.domains.size() > limits.maxDomains) {
        build.droppedDomains = build.domains.size() - limits.maxDomains;
        build.domains.resize(limits.maxDomains);
    }
    return build;
}

// Each domain slice is 48 x 3072 = 147,456 bytes, or 221,184 once grown by half, so a 1 GiB buffer
// holds 4,854 domains; the 32-bit offset limit allows 29,128.
std::size_t maxDomainsWithin(vk::DeviceSize bufferBytes) {
    // A request for n domains grows the vertex buffer to 1.5 x 3072 n vertices.
    const vk::DeviceSize grownBytesPerDomain = domainVertexBytes * 3 / 2;
    // Domain n - 1's slice starts at (n - 1) slices.
    const vk::DeviceSize reachableSlices = std::numeric_limits<uint32_t>::max() / domainVertexBytes + 1;
    return static_cast<std::size_t>(std::min(bufferBytes / grownBytesPerDomain, reachableSlices));
}

std::optional<uint64_t> grownCapacity(uint64_t count, uint64_t capacity) {
    // Requests that fit ask for nothing; 1000 elements in a capacity of 512 grow to 1500, and 3
    // grow to 4 since the product is truncated.
    if (count <= capacity) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(static_cast<double>(count) * 1.5);
}

std::vector<std::pair<vk::DeviceSize, vk::DeviceSize>> updateChunks(vk::DeviceSize size) {
    std::vector<std::pair<vk::DeviceSize, vk::DeviceSize>> chunks;
    // 150,000 bytes give (0, 65,536), (65,536, 65,536) and (131,072, 18,928).
    for (vk::DeviceSize offset = 0; offset < size; offset += maxUpdateBytes) {
        chunks.emplace_back(offset, std::min(maxUpdateBytes, size - offset));
    }
    return chunks;
}

void recordBufferUpdate(vk::CommandBuffer cmd, BufferBase& buffer, std::span<const std::byte> bytes) {
    if (bytes.empty()) {
        return;
    }
    // One barrier covers every chunk; the updates write from offset 0 and leave any bytes beyond
    // the span as they were.
    buffer.barrier(cmd, BufferResourceState::TransferWrite);
    for (const auto& [offset, size] : updateChunks(bytes.size())) {
        cmd.updateBuffer(buffer.getBuffer(), offset, size, bytes.data() + offset);
    }
}

DeletionQueues makeDeletionQueues() {
    DeletionQueues queues;
    queues.create(3, [](uint64_t) { return std::vector<std::function<void()>>(); });
    return queues;
}

void retireDeletionSlot(DeletionQueues& queues) {
    queues.advance();
    // The deleters are moved out and the slot cleared before any of them runs, so the slot is
    // empty for new entries whatever state the move left.
    std::vector<std::function<void()>> due = std::move(queues.current());
    queues.current().clear();
    for (const auto& deleter : due) {
        deleter();
    }
}

void runPendingDeleters(DeletionQueues& queues) {
    for (uint64_t i = 0; i < queues.items.size(); ++i) {
        retireDeletionSlot(queues);
    }
}

System::System(vma::Allocator allocator, vk::Device device, int metaballCount, float voxelSize)
    : voxelSize(voxelSize), metaballs(static_cast<std::size_t>(std::max(metaballCount, 0))),
      bufferLimits(deviceBufferLimits(allocator.getPhysicalDevice())),
      vertexBufferBudget(static_cast<vk::DeviceSize>(double(deviceLocalBudget(allocator)) * vertexBufferBudgetShare)) {
    // No buffer may be empty: without metaballs one unused record stands in.
    BufferDesc desc;
    desc.size = sizeof(GpuMetaball) * std::max<std::size_t>(metaballs.size(), 1);
    desc.usage = vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst;
    desc.memoryUsage = vma::MemoryUsage::eAuto;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    metaballBuffer = Buffer(allocator, desc);
    setDebugName(device, metaballBuffer.getBuffer(), "blob_metaball_buffer");
    // The deletion queues exist before the first resize, which queues any replaced buffer into
    // their current slot.
    deletionQueues = makeDeletionQueues();
    // Each request above a buffer's capacity becomes 1.5 times the request: 512 draw commands
    // become 768.
    resizeDomainMemberBuffer(allocator, device, 1048576);
    resizeDrawIndirectBuffer(allocator, device, 512);
    resizeVertexBuffer(allocator, device, 1024);
}

System::~System() {
    // Runs every queued deleter, so each replaced buffer is destroyed before the system's own
    // buffers go.
    runPendingDeleters(deletionQueues);
}

void System::update(vma::Allocator allocator, vk::Device device, vk::CommandBuffer cmd) {
    // Retiring first destroys the buffers queued three updates ago before this update queues new
    // ones.
    retireDeletionSlot(deletionQueues);
    forgetRefusalsOnNewSizes();
    updateDomains();
    resizeDrawIndirectBuffer(allocator, device, domains.size() + 1); // the commands, then their count
    // After both resizes the count record takes one draw entry: a draw buffer of 768 entries holds
    // 767 domains, and a vertex buffer of 460,800 vertices holds 150 slices, so the smaller figure
    // bounds the domains.
    resizeVertexBuffer(allocator, device, uint64_t(vertexSlotsPerDomain) * domains.size());
    // A buffer that could not grow keeps its old size: only the domains both buffers hold are drawn.
    leaveOutDomainsFrom(std::min(drawIndirectBuffer.size / sizeof(vk::DrawIndirectCommand) - 1,
                                 vertexBuffer.size / domainVertexBytes));

    std::vector<GpuMetaball> records;
    records.reserve(metaballs.size());
    // Every metaball is rewritten each update; with no metaballs the span is empty and nothing is
    // recorded.
    std::transform(metaballs.begin(), metaballs.end(), std::back_inserter(records), makeGpuMetaball);
    recordBufferUpdate(cmd, metaballBuffer, std::as_bytes(std::span(records)));

    // Member lists laid end to end in domain order, so each domain's list starts after the entries
    // of all earlier domains.
    std::vector<uint32_t> members;
    for (const Domain& domain : domains) {
        members.insert(members.end(), domain.members.begin(), domain.members.end());
    }
    resizeDomainMemberBuffer(allocator, device, members.size());
    // Likewise whole member lists, as many as the buffer holds.
    const std::size_t memberCapacity = domainMemberBuffer.size / sizeof(uint32_t);
    if (members.size() > memberCapacity) {
        std::size_t kept = 0;
        std::size_t keptMembers = 0;
        // Whole lists only: a capacity of 10 and lists of 4, 5 and 3 keep two domains and 9
        // members.
        for (; kept < domains.size() && keptMembers + domains[kept].members.size() <= memberCapacity; ++kept) {
            keptMembers += domains[kept].members.size();
        }
        leaveOutDomainsFrom(kept);
        members.resize(keptMembers);
    }
    recordBufferUpdate(cmd, domainMemberBuffer, std::as_bytes(std::span(members)));
}

void System::updateDomains() {
    DomainLimits limits;
    // The cap comes from the smaller of the device's largest buffer and the vertex budget.
    limits.maxDomains = maxDomainsWithin(std::min(largestBuffer(bufferLimits), vertexBufferBudget));
    DomainBuild build = buildDomains(metaballs, voxelSize, origin, limits);
    domains = std::move(build.domains);
    if (build.skippedMetaballs > 0 && !skippedLogged) {
        logging::warn("Blob metaballs whose position, scale or radii are not finite are left out");
        skippedLogged = true;
    }
    if (build.clampedMetaballs > 0 && !scanClampLogged) {
        logging::warn(fmt::format("A blob metaball reaches over more than {} cells per axis: only the cells around "
                                  "its centre are scanned",
                                  limits.maxScannedCellsPerAxis));
        scanClampLogged = true;
    }
    if (build.droppedDomains > 0) {
        warnDomainsLeftOut(domains.size() + build.droppedDomains);
    }
}

void System::leaveOutDomainsFrom(std::size_t kept) {
    if (domains.size() <= kept) {
        return;
    }
    const std::size_t needed = domains.size();
    domains.erase(domains.begin() + static_cast<std::ptrdiff_t>(kept), domains.end());
    warnDomainsLeftOut(needed);
}

void System::warnDomainsLeftOut(std::size_t needed) {
    if (domainCapLogged) {
        return;
    }
    // Logged after the erase, so the second number is the count of domains kept.
    logging::warn(fmt::format("The blob surface needs {} domains, more than the {} its buffers can hold: the rest "
                              "are left out",
                              needed, domains.size()));
    domainCapLogged = true;
}

std::vector<System::MetaballSize> System::metaballSizes() const {
    std::vector<MetaballSize> sizes;
    sizes.reserve(metaballs.size());
    for (const Metaball& metaball : metaballs) {
        sizes.push_back({metaball.scale, metaball.baseRadius, metaball.maxRadius});
    }
    return sizes;
}

void System::forgetRefusalsOnNewSizes() {
    RefusedGrowths& refused = refusedGrowths;
    if (!refused.drawIndirect && !refused.vertex && !refused.domainMember) {
        return;
    }
    std::vector<MetaballSize> sizes = metaballSizes();
    // Refusals go when the sizes match the previous update and differ from those at the refusal: a
    // slider moved in one update and left still in the next clears them on the second; sizes back
    // at the refused ones keep them.
    if (sizes == refused.latestMetaballs && sizes != refused.metaballs) {
        refusedGrowths = {};
        return;
    }
    refused.latestMetaballs = std::move(sizes);
}

void System::resize(vma::Allocator allocator, vk::Device device, Buffer& buffer, std::optional<uint64_t>& refused,
                    uint64_t count, vk::DeviceSize elementSize, vk::BufferUsageFlags usage, const char* name) {
    const std::optional<uint64_t> capacity = grownCapacity(count, buffer.size / elementSize);
    // The same request would be refused again while the metaballs keep their sizes.
    if (!capacity || (refused && *capacity >= *refused)) {
        return;
    }
    BufferDesc desc;
    desc.size = *capacity * elementSize;
    desc.usage = usage;
    desc.memoryUsage = vma::MemoryUsage::eAuto;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    Buffer grown;
    try {
        grown = Buffer(allocator, desc);
    } catch (const vk::SystemError&) {
        // The old buffer stays, and update keeps only the domains it holds.
        if (!buffer.isValid()) {
            throw;
        }
        // The refused capacity and the sizes at that moment, also taken as the latest, so that
        // forgetRefusalsOnNewSizes waits for a change.
        refused = *capacity;
        refusedGrowths.metaballs = metaballSizes();
        refusedGrowths.latestMetaballs = refusedGrowths.metaballs;
        return;
    }
    setDebugName(device, grown.getBuffer(), name);
    // The old contents are not kept: every buffer is written again each frame. Frames in flight may
    // still read the old buffer, so it goes only when its deletion slot comes round again.
    if (buffer.isValid()) {
        // The handles are released from the old buffer before the move assignment below, so the
        // assignment does not destroy them and the deleter alone owns them.
        deletionQueues.current().push_back(
            [allocator, handle = buffer.buffer.release(), memory = buffer.allocation.release()] {
                allocator.destroyBuffer(handle, memory);
            });
    }
    buffer = std::move(grown);
}

void System::resizeDomainMemberBuffer(vma::Allocator allocator, vk::Device device, uint64_t count) {
    resize(allocator, device, domainMemberBuffer, refusedGrowths.domainMember, count, sizeof(uint32_t),
           vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst,
           "blob_domain_member_buffer");
}

void System::resizeDrawIndirectBuffer(vma::Allocator allocator, vk::Device device, uint64_t count) {
    resize(allocator, device, drawIndirectBuffer, refusedGrowths.drawIndirect, count, sizeof(vk::DrawIndirectCommand),
           vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
               vk::BufferUsageFlagBits::eTransferDst,
           "blob_draw_indirect_buffer");
}

void System::resizeVertexBuffer(vma::Allocator allocator, vk::Device device, uint64_t count) {
    // No transfer usage: the vertices are written on the GPU by extraction, not by
    // recordBufferUpdate.
    resize(allocator, device, vertexBuffer, refusedGrowths.vertex, count, sizeof(Vertex),
           vk::BufferUsageFlagBits::eVertexBuffer | vk::BufferUsageFlagBits::eStorageBuffer, "blob_vertex_buffer");
}

} // namespace blob
