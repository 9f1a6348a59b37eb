#pragma once

#include "backend/Buffer.hpp"
#include "backend/MemoryAllocator.hpp"
#include "renderer/RingBuffer.hpp"

#include <glm/glm.hpp>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The metaballs of the scene and what the GPU needs to turn them into a surface: space is cut into
// cubic cells of 8 x 8 x 8 voxels, and only the cells a surface can pass through are kept, each
// with the list of metaballs that reach it. Each kept cell (a domain) gets one compute dispatch, one
// slice of the vertex buffer and one indirect draw command (BlobRenderer).
namespace blob {

// A metaball as the application writes it. The field is 1 within baseRadius of the centre and falls
// to 0 at maxRadius (both scaled per axis by `scale`).
struct Metaball {
    glm::vec3 position{0.0f};
    glm::vec3 scale{1.0f};
    float baseRadius = 1.0f;
    float maxRadius = 2.0f;
};

// One kept cell: its box and the metaballs that reach it, ascending, never empty.
struct Domain {
    glm::vec3 aabbMin{0.0f};
    glm::vec3 aabbMax{0.0f};
    std::vector<uint32_t> members;

    bool operator==(const Domain&) const = default;
};

// A metaball as "blob.comp" reads it (Metaball in resources/shaders/include/blob.glsl).
struct GpuMetaball {
    glm::vec3 position{0.0f};
    float zero = 0.0f;
    glm::vec3 scale{1.0f};
    float one = 1.0f;
    float baseRadius = 0.0f;
    float maxRadius = 0.0f;
    std::array<uint32_t, 2> reserved{};
};
static_assert(sizeof(GpuMetaball) == 48);
static_assert(offsetof(GpuMetaball, scale) == 16);
static_assert(offsetof(GpuMetaball, one) == 28);
static_assert(offsetof(GpuMetaball, baseRadius) == 32);
static_assert(offsetof(GpuMetaball, maxRadius) == 36);
static_assert(offsetof(GpuMetaball, reserved) == 40);

GpuMetaball makeGpuMetaball(const Metaball& metaball);

// A surface vertex as "blob.comp" writes it and "blob.vert" reads it (BlobVertex in blob.glsl).
struct Vertex {
    glm::vec3 position{0.0f}; // relative to the system's origin
    float padding0 = 0.0f;
    glm::vec3 normal{0.0f}; // unit, pointing out of the surface
    float padding1 = 0.0f;
    glm::vec4 extra{0.0f};
};
static_assert(sizeof(Vertex) == 48);
static_assert(offsetof(Vertex, normal) == 16);
static_assert(offsetof(Vertex, extra) == 32);

static_assert(sizeof(vk::DrawIndirectCommand) == 16);

// Voxels per cell edge.
inline constexpr uint32_t cellVoxels = 8;
// Vertex slots of each domain: domain i owns [3072 i, 3072 (i + 1)).
inline constexpr uint32_t vertexSlotsPerDomain = 3072;
// Bytes of one domain's vertex slots: the range its extraction binds, at a dynamic offset of i times
// this. A multiple of 256, the largest minStorageBufferOffsetAlignment a device may ask for.
inline constexpr vk::DeviceSize domainVertexBytes = sizeof(Vertex) * vertexSlotsPerDomain;
static_assert(domainVertexBytes % 256 == 0);
// Cells scanned per metaball along each axis: a larger metaball is scanned around its centre only.
inline constexpr int32_t maxScannedCellsPerAxis = 32;
// The share of the device-local heap's budget that the vertex buffer may take.
// A quarter: the buffers growth replaces live three more updates, up to 60 % of the budget in all.
inline constexpr double vertexBufferBudgetShare = 0.25;

// What the domain builder is limited to, and what it had to leave out.
struct DomainLimits {
    int32_t maxScannedCellsPerAxis = blob::maxScannedCellsPerAxis;
    std::size_t maxDomains = SIZE_MAX;
};
struct DomainBuild {
    std::vector<Domain> domains;
    uint32_t skippedMetaballs = 0; // a position, scale or radius that is not finite
    uint32_t clampedMetaballs = 0; // scanned around their centre only
    std::size_t droppedDomains = 0; // beyond limits.maxDomains
};

// The domains of the metaballs on the cell grid of `voxelSize` at `origin`, ordered by cell (x, then
// y, then z). All arithmetic in f32.
DomainBuild buildDomains(std::span<const Metaball> metaballs, float voxelSize, glm::vec3 origin,
                         const DomainLimits& limits = {});

// The most domains whose vertex slots, after growth, fit into a buffer of `bufferBytes`, and whose
// slices all start at offsets that a 32-bit dynamic offset reaches.
std::size_t maxDomainsWithin(vk::DeviceSize bufferBytes);

// The capacity a buffer of `capacity` elements grows to for a request of `count`: nothing when the
// request fits, else 1.5 times the request (not the old capacity).
std::optional<uint64_t> grownCapacity(uint64_t count, uint64_t capacity);

// Byte ranges (offset, size) of vkCmdUpdateBuffer calls writing `size` bytes: none for 0, at most
// 65,536 bytes each.
std::vector<std::pair<vk::DeviceSize, vk::DeviceSize>> updateChunks(vk::DeviceSize size);

// Writes `bytes` (a multiple of 4) at offset 0 of the buffer from the transfer-write state, in as many
// updates as needed; records nothing for no bytes.
void recordBufferUpdate(vk::CommandBuffer cmd, BufferBase& buffer, std::span<const std::byte> bytes);

// Three slots of deferred deletions, one of which is current. A deleter queued now runs when its
// slot comes round again: after three retires, by which time no frame in flight uses the object.
using DeletionQueues = RingBuffer<std::vector<std::function<void()>>>;
DeletionQueues makeDeletionQueues();
// Moves to the next slot and runs and drops its deleters, in the order they were queued.
void retireDeletionSlot(DeletionQueues& queues);
// Runs and drops every pending deleter, oldest slot first.
void runPendingDeleters(DeletionQueues& queues);

class System {
public:
    // `metaballCount` default metaballs (none for 0 or less), the buffers held to the limits of the
    // allocator's device and to its budget. Errors: those of buffer creation.
    System(vma::Allocator allocator, vk::Device device, int metaballCount, float voxelSize);
    // The device is idle: the buffers still waiting for deletion go too.
    ~System();

    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // Once per frame, before the blob pass: buffers replaced three updates ago are destroyed, the
    // domains are rebuilt (no more than a vertex buffer within the device's buffer limits and the
    // budget holds), the buffers grown to fit, and the metaballs and member lists written. Where a
    // buffer cannot grow, the old one stays and the domains beyond what it holds are left out.
    void update(vma::Allocator allocator, vk::Device device, vk::CommandBuffer cmd);
    void updateDomains();

    // Make room for at least `count` elements; the old buffer is queued for deletion. When the new
    // one cannot be made (the device is out of memory), the old one stays, and that capacity or a
    // larger one is not asked for again until the metaballs' sizes have changed and then come to rest
    // (the same in two updates in a row); without an old one, the errors of buffer creation.
    void resizeDomainMemberBuffer(vma::Allocator allocator, vk::Device device, uint64_t count);
    void resizeDrawIndirectBuffer(vma::Allocator allocator, vk::Device device, uint64_t count);
    void resizeVertexBuffer(vma::Allocator allocator, vk::Device device, uint64_t count);

    static uint32_t domainVertexCapacity(const Domain&) { return vertexSlotsPerDomain; }

    float voxelSize;
    float isoParameter = 0.0f;
    glm::vec3 origin{0.0f};
    std::vector<Metaball> metaballs;
    std::vector<Domain> domains;
    Buffer drawIndirectBuffer; // one draw command per domain, then a record that holds their count
    Buffer metaballBuffer;
    Buffer vertexBuffer;
    Buffer domainMemberBuffer;
    DeletionQueues deletionQueues;
    // Read by every update; the device's own from construction. Each domain binds only its own slice
    // of the vertex buffer, so the storage-buffer range does not bound the whole; these do.
    BufferLimits bufferLimits;
    // Bytes the vertex buffer may take, read by every update: vertexBufferBudgetShare of the budget of
    // the largest device-local heap when the system was made.
    vk::DeviceSize vertexBufferBudget = 0;

private:
    // What sizes the buffers apart from where the metaballs are.
    struct MetaballSize {
        glm::vec3 scale{1.0f};
        float baseRadius = 0.0f;
        float maxRadius = 0.0f;

        bool operator==(const MetaballSize&) const = default;
    };
    // The capacities the device refused each buffer, the sizes they were asked for, and the sizes of
    // the latest update since: a device out of memory is not asked every frame again for what it
    // refused, nor while a tween or a slider changes the sizes every frame.
    struct RefusedGrowths {
        std::optional<uint64_t> drawIndirect;
        std::optional<uint64_t> vertex;
        std::optional<uint64_t> domainMember;
        std::vector<MetaballSize> metaballs;
        std::vector<MetaballSize> latestMetaballs;
    };

    std::vector<MetaballSize> metaballSizes() const;
    // Drops the refusals once the metaballs' count, radii or scales differ from those of the refusal
    // and are the same as in the previous update.
    void forgetRefusalsOnNewSizes();

    void resize(vma::Allocator allocator, vk::Device device, Buffer& buffer, std::optional<uint64_t>& refused,
                uint64_t count, vk::DeviceSize elementSize, vk::BufferUsageFlags usage, const char* name);

    // Drops the domains from `kept` on. One warning in the system's life tells of dropped domains.
    void leaveOutDomainsFrom(std::size_t kept);
    void warnDomainsLeftOut(std::size_t needed);

    bool scanClampLogged = false;
    bool skippedLogged = false;
    bool domainCapLogged = false;
    RefusedGrowths refusedGrowths;
};

} // namespace blob
