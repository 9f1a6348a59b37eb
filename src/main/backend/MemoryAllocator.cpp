/*
 * Gives every buffer and image its own VkDeviceMemory, picked by property cost, optionally mapped
 * whole, and bound at offset 0. createBuffer and createImage run through checked, createBound,
 * allocateMemory (which uses findMemoryTypeIndex) and then bind. destroyBuffer, destroyImage and
 * freeMemory return the memory through releaseMemory. Every call shares one AllocatorState: the
 * heap totals, the live counts and the records, each keyed by its own address, which is what an
 * Allocation carries. createAllocator must come first and destroy last; any call without a state
 * throws std::logic_error.
 */
#include "backend/MemoryAllocator.hpp"

#include "backend/Logging.hpp"

#include <fmt/format.h>

#include <bit>
#include <limits>
#include <memory>
#include <unordered_map>

namespace vma {

namespace detail {

// One record per VkDeviceMemory, owned by AllocatorState::records; an Allocation handed out
// carries this record's address.
struct AllocationRecord {
    vk::DeviceMemory memory;
    vk::DeviceSize size = 0;
    uint32_t memoryType = 0;
    // The heap index is kept so that releaseMemory can take the size off the same heap it was
    // added to.
    uint32_t heap = 0;
    // Non-null only when eMapped was asked for on a host-visible type; the whole allocation is
    // mapped at offset 0 until it is freed.
    void* mapped = nullptr;
    // Allocated for one resource through VkMemoryDedicatedAllocateInfo: nothing else may be bound.
    bool dedicated = false;
    std::string name;
};

class AllocatorState {
public:
    vk::Device device;
    vk::PhysicalDevice physicalDevice;
    bool budgetExtension = false;
    vk::PhysicalDeviceMemoryProperties memoryProperties;
    // One entry per memory heap, indexed like memoryHeaps; the usage and budget fields are filled
    // only in the copies getHeapBudgets returns.
    std::vector<Budget> heaps; // allocation counts and bytes only
    LiveObjects live;
    // Every allocation not yet freed, so that the allocator's end takes what its owners never freed.
    std::unordered_map<const AllocationRecord*, std::unique_ptr<AllocationRecord>> records;
};

} // namespace detail

namespace {

using detail::AllocationRecord;
using detail::AllocatorState;
using Property = vk::MemoryPropertyFlagBits;

// Operation names for log lines and for the exceptions vk::resultCheck throws.
constexpr const char* createBufferName = "vma::Allocator::createBuffer";
constexpr const char* createImageName = "vma::Allocator::createImage";
constexpr const char* createAliasingBufferName = "vma::Allocator::createAliasingBuffer2";

// A request this layer refuses itself: says why, then fails like a failing Vulkan call.
[[noreturn]] void refuse(const char* operation, vk::Result result, const std::string& reason) {
    // resultCheck throws for every error code it is given; the logic_error is reached only if a
    // success code were passed by mistake.
    logging::error(fmt::format("{}: {}", operation, reason));
    vk::resultCheck(result, operation);
    throw std::logic_error("unreachable: refused with a success code");
}

bool hasDeviceAccess(vk::BufferUsageFlags usage) {
    // Any usage bit besides transfer source and destination counts as device access: a buffer of
    // eTransferSrc alone gives false, and one with eTransferSrc and eUniformBuffer gives true.
    return bool(usage & ~(vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst));
}

bool hasDeviceAccess(vk::ImageUsageFlags usage) {
    return bool(usage & ~(vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst));
}

AllocationInfo describe(const AllocationRecord& record) {
    // The offset is always 0 because each record's first resource is bound at the start of its
    // memory.
    return AllocationInfo{record.memoryType, record.memory, 0, record.size, record.mapped, record.name};
}

void releaseMemory(AllocatorState& state, AllocationRecord* record) {
    if (record->mapped != nullptr) {
        // Memory is unmapped before it is freed. Erasing the record at the end destroys it, so
        // `record` dangles afterwards, and no step may come after the erase.
        state.device.unmapMemory(record->memory);
    }
    state.device.freeMemory(record->memory);
    auto& heap = state.heaps[record->heap];
    heap.allocationCount -= 1;
    heap.allocationBytes -= record->size;
    state.live.allocations -= 1;
    state.records.erase(record);
}

// One device-memory allocation for one resource, which `dedicatedInfo` names.
vk::Result allocateMemory(AllocatorState& state, const vk::MemoryRequirements& requirements,
                          const vk::MemoryDedicatedRequirements& dedicatedRequirements,
                          const vk::MemoryDedicatedAllocateInfo& dedicatedInfo, const AllocationCreateInfo& createInfo,
                          bool deviceAccess, const char* operation, AllocationRecord*& result) {
    // Vulkan failures of allocating or mapping come back as codes with `result` left untouched,
    // but a missing memory type throws through refuse.
    const auto memoryType =
        findMemoryTypeIndex(state.memoryProperties, requirements.memoryTypeBits, createInfo, deviceAccess);
    if (!memoryType) {
        refuse(operation, vk::Result::eErrorFeatureNotPresent,
               fmt::format("no memory type has the required properties {} among the types {:#x}",
                           vk::to_string(createInfo.requiredFlags), requirements.memoryTypeBits));
    }

    // Aliased memory must not be tied to its first resource.
    const bool canAlias = bool(createInfo.flags & AllocationCreateFlagBits::eCanAlias);
    // A dedicated allocation is made whenever the driver requires one, and when it only prefers
    // one, unless eCanAlias was asked for.
    const bool dedicated = dedicatedRequirements.requiresDedicatedAllocation == VK_TRUE ||
                           (dedicatedRequirements.prefersDedicatedAllocation == VK_TRUE && !canAlias);
    vk::MemoryAllocateInfo allocateInfo(requirements.size, *memoryType);
    if (dedicated) {
        // dedicatedInfo is chained only for a dedicated allocation; it is a reference from the
        // caller, so it outlives this call.
        allocateInfo.pNext = &dedicatedInfo;
    }
    vk::DeviceMemory memory;
    if (const auto code = state.device.allocateMemory(&allocateInfo, nullptr, &memory); code != vk::Result::eSuccess) {
        return code;
    }

    void* mapped = nullptr;
    const auto properties = state.memoryProperties.memoryTypes[*memoryType].propertyFlags;
    // eMapped on a type without eHostVisible is not an error: the memory is simply left unmapped
    // and `mapped` stays null.
    if ((createInfo.flags & AllocationCreateFlagBits::eMapped) && (properties & Property::eHostVisible)) {
        if (const auto code = state.device.mapMemory(memory, 0, VK_WHOLE_SIZE, {}, &mapped);
            code != vk::Result::eSuccess) {
            // A failed map frees the new memory before any record or count exists, so nothing
            // needs undoing.
            state.device.freeMemory(memory);
            return code;
        }
    }

    const uint32_t heap = state.memoryProperties.memoryTypes[*memoryType].heapIndex;
    auto record = std::make_unique<AllocationRecord>(
        AllocationRecord{memory, requirements.size, *memoryType, heap, mapped, dedicated, {}});
    result = record.get();
    // The record is keyed by its own address, which releaseMemory and Allocation use to find it.
    state.records.emplace(result, std::move(record));
    state.heaps[heap].allocationCount += 1;
    state.heaps[heap].allocationBytes += requirements.size;
    state.live.allocations += 1;
    return vk::Result::eSuccess;
}

AllocatorState& checked(AllocatorState* state) {
    // Every public method but destroy goes through this check, so a default or destroyed Allocator
    // throws instead of dereferencing null.
    if (state == nullptr) {
        throw std::logic_error("vma::Allocator used without being created");
    }
    return *state;
}

// What differs between buffers and images on the way from a create info to a bound resource.
struct BufferOperations {
    using Handle = vk::Buffer;
    using CreateInfo = vk::BufferCreateInfo;
    static vk::Result create(vk::Device device, const vk::BufferCreateInfo& info, vk::Buffer& buffer) {
        return device.createBuffer(&info, nullptr, &buffer);
    }
    static void requirements(vk::Device device, vk::Buffer buffer, vk::MemoryRequirements2& requirements) {
        const vk::BufferMemoryRequirementsInfo2 requirementsInfo(buffer);
        device.getBufferMemoryRequirements2(&requirementsInfo, &requirements);
    }
    static vk::Result bind(vk::Device device, vk::Buffer buffer, vk::DeviceMemory memory) {
        const vk::BindBufferMemoryInfo bind(buffer, memory, 0);
        return device.bindBufferMemory2(1, &bind);
    }
    static void destroy(vk::Device device, vk::Buffer buffer) { device.destroyBuffer(buffer); }
    // The dedicated info names the buffer and leaves the image null; ImageOperations does the
    // reverse.
    static vk::MemoryDedicatedAllocateInfo dedicatedTo(vk::Buffer buffer) { return {nullptr, buffer}; }
    // Returns a reference so that createBound can increment the right live counter in place.
    static uint32_t& liveCount(LiveObjects& live) { return live.buffers; }
    static bool deviceAccess(const vk::BufferCreateInfo& info) { return hasDeviceAccess(info.usage); }
};

struct ImageOperations {
    using Handle = vk::Image;
    using CreateInfo = vk::ImageCreateInfo;
    static vk::Result create(vk::Device device, const vk::ImageCreateInfo& info, vk::Image& image) {
        return device.createImage(&info, nullptr, &image);
    }
    static void requirements(vk::Device device, vk::Image image, vk::MemoryRequirements2& requirements) {
        const vk::ImageMemoryRequirementsInfo2 requirementsInfo(image);
        device.getImageMemoryRequirements2(&requirementsInfo, &requirements);
    }
    static vk::Result bind(vk::Device device, vk::Image image, vk::DeviceMemory memory) {
        const vk::BindImageMemoryInfo bind(image, memory, 0);
        return device.bindImageMemory2(1, &bind);
    }
    static void destroy(vk::Device device, vk::Image image) { device.destroyImage(image); }
    static vk::MemoryDedicatedAllocateInfo dedicatedTo(vk::Image image) { return {image, nullptr}; }
    static uint32_t& liveCount(LiveObjects& live) { return live.images; }
    static bool deviceAccess(const vk::ImageCreateInfo& info) { return hasDeviceAccess(info.usage); }
};

// Creates a buffer or image with memory of its own and binds the two. On any failure nothing is
// left behind and the operation's error is thrown.
template <typename Operations>
std::pair<typename Operations::Handle, AllocationRecord*> createBound(AllocatorState& s,
                                                                       const typename Operations::CreateInfo& createInfo,
                                                                       const AllocationCreateInfo& allocationInfo,
                                                                       const char* operation) {
    typename Operations::Handle resource;
    // If creation fails, resultCheck throws before anything exists that needs cleaning up.
    vk::resultCheck(Operations::create(s.device, createInfo, resource), operation);

    vk::MemoryDedicatedRequirements dedicated;
    vk::MemoryRequirements2 requirements;
    // Chaining the dedicated requirements makes the one query fill both the size and type bits and
    // the dedicated preference.
    requirements.pNext = &dedicated;
    Operations::requirements(s.device, resource, requirements);

    AllocationRecord* record = nullptr;
    auto code = vk::Result::eSuccess;
    // allocateMemory throws when no memory type fits; the resource is destroyed before the
    // exception goes on.
    try {
        code = allocateMemory(s, requirements.memoryRequirements, dedicated, Operations::dedicatedTo(resource),
                              allocationInfo, Operations::deviceAccess(createInfo), operation, record);
    } catch (...) {
        Operations::destroy(s.device, resource);
        throw;
    }
    if (code == vk::Result::eSuccess) {
        code = Operations::bind(s.device, resource, record->memory);
        if (code != vk::Result::eSuccess) {
            // After a failed bind the memory is released first, so that its record and heap counts
            // are undone, and the resource is destroyed below.
            releaseMemory(s, record);
        }
    }
    if (code != vk::Result::eSuccess) {
        Operations::destroy(s.device, resource);
        vk::resultCheck(code, operation);
    }
    // The live count rises only once both the resource and its bound memory exist.
    Operations::liveCount(s.live) += 1;
    return {resource, record};
}

} // namespace

// Each allowed type that has all required flags and no unrequested onlyOnRequest flag costs one
// per preferred flag it lacks plus one per avoided flag it has. The lowest cost wins, and a tie
// keeps the lower index. Example: sequential host writes with transfer-only usage and eAuto avoid
// HostCached, DeviceLocal and LazilyAllocated; a HostVisible|HostCoherent type costs 0 and beats a
// DeviceLocal|HostVisible type, which costs 1.
std::optional<uint32_t> findMemoryTypeIndex(const vk::PhysicalDeviceMemoryProperties& properties,
                                            uint32_t memoryTypeBits, const AllocationCreateInfo& createInfo,
                                            bool deviceAccess) {
    vk::MemoryPropertyFlags required = createInfo.requiredFlags;
    vk::MemoryPropertyFlags preferred = createInfo.preferredFlags;
    vk::MemoryPropertyFlags avoided;
    if (createInfo.flags & AllocationCreateFlagBits::eHostAccessSequentialWrite) {
        required |= Property::eHostVisible;
        // Write-combined memory suits a stream the host only writes.
        avoided |= Property::eHostCached;
        // Device access, or any usage other than eAuto, keeps device-local memory preferred even
        // for host writes.
        if (deviceAccess || createInfo.usage != MemoryUsage::eAuto) {
            preferred |= Property::eDeviceLocal;
        } else {
            // A pure transfer source: keep the small host-visible part of device memory free.
            avoided |= Property::eDeviceLocal;
        }
    } else {
        preferred |= Property::eDeviceLocal;
    }
    // Lazily allocated memory only backs transient attachments.
    if (!((required | preferred) & Property::eLazilyAllocated)) {
        avoided |= Property::eLazilyAllocated;
    }
    // A memoryTypeBits of 0 in the create info means no restriction beyond the resource's own
    // bits.
    if (createInfo.memoryTypeBits != 0) {
        memoryTypeBits &= createInfo.memoryTypeBits;
    }
    const vk::MemoryPropertyFlags onlyOnRequest =
        Property::eProtected | Property::eDeviceCoherentAMD | Property::eDeviceUncachedAMD;

    std::optional<uint32_t> best;
    int bestCost = std::numeric_limits<int>::max();
    for (uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        if ((memoryTypeBits & (1u << i)) == 0) {
            continue;
        }
        const auto flags = properties.memoryTypes[i].propertyFlags;
        // Protected and AMD coherent or uncached types are skipped unless their flag is required.
        if ((flags & required) != required || (flags & onlyOnRequest & ~required)) {
            continue;
        }
        const int cost = std::popcount(static_cast<VkMemoryPropertyFlags>(preferred & ~flags)) +
                         std::popcount(static_cast<VkMemoryPropertyFlags>(avoided & flags));
        if (cost < bestCost) {
            best = i;
            bestCost = cost;
        }
    }
    // Empty when no type passes the filters; allocateMemory turns that into a refusal.
    return best;
}

BufferAllocation Allocator::createBuffer(const vk::BufferCreateInfo& bufferInfo,
                                         const AllocationCreateInfo& allocationInfo, AllocationInfo* info) const {
    auto& s = checked(state);
    // A zero-size buffer is refused before any Vulkan call is made.
    if (bufferInfo.size == 0) {
        refuse(createBufferName, vk::Result::eErrorInitializationFailed, "a buffer of size 0 was requested");
    }
    const auto [buffer, record] = createBound<BufferOperations>(s, bufferInfo, allocationInfo, createBufferName);
    // The info is described from the record, with offset 0.
    if (info != nullptr) {
        *info = describe(*record);
    }
    return {buffer, Allocation(record)};
}

UniqueBufferAllocation Allocator::createBufferUnique(const vk::BufferCreateInfo& bufferInfo,
                                                     const AllocationCreateInfo& allocationInfo,
                                                     AllocationInfo* info) const {
    const auto created = createBuffer(bufferInfo, allocationInfo, info);
    // Each handle gets a deleter built from this allocator, so the buffer and its allocation are
    // returned through it.
    return {UniqueBuffer(created.buffer, Deleter<vk::Buffer>(*this)),
            UniqueAllocation(created.allocation, Deleter<Allocation>(*this))};
}

ImageAllocation Allocator::createImage(const vk::ImageCreateInfo& imageInfo, const AllocationCreateInfo& allocationInfo,
                                       AllocationInfo* info) const {
    auto& s = checked(state);
    const auto& extent = imageInfo.extent;
    // Any zero extent, level count or layer count is refused before any Vulkan call is made.
    if (extent.width == 0 || extent.height == 0 || extent.depth == 0 || imageInfo.mipLevels == 0 ||
        imageInfo.arrayLayers == 0) {
        refuse(createImageName, vk::Result::eErrorInitializationFailed,
               fmt::format("an image of {}x{}x{} with {} levels and {} layers was requested", extent.width,
                           extent.height, extent.depth, imageInfo.mipLevels, imageInfo.arrayLayers));
    }
    const auto [image, record] = createBound<ImageOperations>(s, imageInfo, allocationInfo, createImageName);
    if (info != nullptr) {
        *info = describe(*record);
    }
    return {image, Allocation(record)};
}

UniqueImageAllocation Allocator::createImageUnique(const vk::ImageCreateInfo& imageInfo,
                                                   const AllocationCreateInfo& allocationInfo,
                                                   AllocationInfo* info) const {
    const auto created = createImage(imageInfo, allocationInfo, info);
    return {UniqueImage(created.image, Deleter<vk::Image>(*this)),
            UniqueAllocation(created.allocation, Deleter<Allocation>(*this))};
}

// Binds a new buffer into an existing allocation at `offset`. No record is created and no
// allocation is counted, only a live buffer. Since destroyBuffer frees whatever allocation it is
// given, passing the shared allocation there frees memory other resources may still use.
vk::Buffer Allocator::createAliasingBuffer2(Allocation allocation, vk::DeviceSize offset,
                                            const vk::BufferCreateInfo& bufferInfo) const {
    auto& s = checked(state);
    if (!allocation) {
        refuse(createAliasingBufferName, vk::Result::eErrorInitializationFailed, "no allocation was given");
    }
    if (bufferInfo.size == 0) {
        refuse(createAliasingBufferName, vk::Result::eErrorInitializationFailed, "a buffer of size 0 was requested");
    }
    const AllocationRecord& record = *allocation.get();
    vk::Buffer buffer;
    vk::resultCheck(s.device.createBuffer(&bufferInfo, nullptr, &buffer), createAliasingBufferName);
    // The buffer's requirements are queried without the dedicated chain, because it never gets
    // memory of its own.
    const auto requirements = s.device.getBufferMemoryRequirements(buffer);

    std::string problem;
    // The checks run in order, and only the first problem found is reported.
    if (record.dedicated) {
        problem = "the allocation is dedicated to its own resource";
    } else if ((requirements.memoryTypeBits & (1u << record.memoryType)) == 0) {
        problem = fmt::format("the buffer accepts the memory types {:#x}, not the allocation's type {}",
                              requirements.memoryTypeBits, record.memoryType);
    } else if (offset % requirements.alignment != 0) {
        problem = fmt::format("offset {} is not a multiple of the buffer's alignment {}", offset,
                              requirements.alignment);
    } else if (requirements.size > record.size || offset > record.size - requirements.size) {
        problem = fmt::format("{} bytes at offset {} do not fit into the allocation of {} bytes", requirements.size,
                              offset, record.size);
    }
    if (!problem.empty()) {
        // The buffer is destroyed before refusing, so a refused request leaves nothing behind.
        s.device.destroyBuffer(buffer);
        refuse(createAliasingBufferName, vk::Result::eErrorInitializationFailed, problem);
    }

    const vk::BindBufferMemoryInfo bind(buffer, record.memory, offset);
    if (const auto code = s.device.bindBufferMemory2(1, &bind); code != vk::Result::eSuccess) {
        s.device.destroyBuffer(buffer);
        vk::resultCheck(code, createAliasingBufferName);
    }
    s.live.buffers += 1;
    return buffer;
}

void Allocator::destroyBuffer(vk::Buffer buffer, Allocation allocation) const {
    auto& s = checked(state);
    // A null handle skips both the destruction and the count, but the allocation is still freed.
    if (buffer) {
        s.device.destroyBuffer(buffer);
        s.live.buffers -= 1;
    }
    freeMemory(allocation);
}

void Allocator::destroyImage(vk::Image image, Allocation allocation) const {
    auto& s = checked(state);
    if (image) {
        s.device.destroyImage(image);
        s.live.images -= 1;
    }
    freeMemory(allocation);
}

void Allocator::freeMemory(Allocation allocation) const {
    auto& s = checked(state);
    // A null allocation does nothing.
    if (allocation) {
        releaseMemory(s, allocation.get());
    }
}

void Allocator::setAllocationName(Allocation allocation, const std::string& name) const {
    // Called only for its throw when the allocator does not exist.
    checked(state);
    if (allocation) {
        allocation.get()->name = name;
    }
}

AllocationInfo Allocator::getAllocationInfo(Allocation allocation) const {
    checked(state);
    // A null allocation gives a default AllocationInfo.
    return allocation ? describe(*allocation.get()) : AllocationInfo{};
}

std::vector<Budget> Allocator::getHeapBudgets() const {
    const auto& s = checked(state);
    // A copy, so the extension's figures never overwrite the shared counts.
    std::vector<Budget> budgets = s.heaps;
    if (s.budgetExtension) {
        const auto chain = s.physicalDevice.getMemoryProperties2<vk::PhysicalDeviceMemoryProperties2,
                                                                 vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
        const auto& reported = chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
        for (std::size_t i = 0; i < budgets.size(); ++i) {
            // The extension's arrays are read by heap index, for as many heaps as were counted at
            // creation.
            budgets[i].usage = reported.heapUsage[i];
            budgets[i].budget = reported.heapBudget[i];
        }
    } else {
        // Without the extension: our own usage, and most of the heap as the budget.
        for (std::size_t i = 0; i < budgets.size(); ++i) {
            budgets[i].usage = budgets[i].allocationBytes;
            // Four fifths of the heap, divided first: for 8589934592 bytes, 858993459 * 8 =
            // 6871947672.
            budgets[i].budget = s.memoryProperties.memoryHeaps[i].size / 10 * 8;
        }
    }
    return budgets;
}

const vk::PhysicalDeviceMemoryProperties& Allocator::getMemoryProperties() const {
    return checked(state).memoryProperties;
}

vk::PhysicalDevice Allocator::getPhysicalDevice() const {
    return checked(state).physicalDevice;
}

LiveObjects Allocator::liveObjects() const {
    return checked(state).live;
}

void Allocator::destroy() {
    // Live counts are only reported, never freed. Nulling the state makes a second destroy do
    // nothing, and any later call throws through checked.
    if (state != nullptr && state->live != LiveObjects{}) {
        // Their owners will release them through an allocator that is gone. The Vulkan objects and
        // their memory stay theirs; the records of the memory go with the allocator's state.
        logging::error(fmt::format("Memory allocator destroyed with live objects: {} buffers, {} images, {} allocations",
                                   state->live.buffers, state->live.images, state->live.allocations));
    }
    delete state;
    state = nullptr;
}

Allocator createAllocator(const AllocatorCreateInfo& createInfo) {
    // The state is owned through the returned Allocator's pointer until destroy deletes it.
    auto* state = new AllocatorState;
    state->device = createInfo.device;
    state->physicalDevice = createInfo.physicalDevice;
    state->budgetExtension = bool(createInfo.flags & AllocatorCreateFlagBits::eExtMemoryBudget);
    state->memoryProperties = createInfo.physicalDevice.getMemoryProperties();
    // One heap entry per memory heap, so every record's heapIndex indexes heaps validly.
    state->heaps.resize(state->memoryProperties.memoryHeapCount);
    return Allocator(state);
}

UniqueAllocator createAllocatorUnique(const AllocatorCreateInfo& createInfo) {
    return UniqueAllocator(createAllocator(createInfo));
}

} // namespace vma
