// Memory-type choice over made-up memory-property tables (lavapipe has a single type).
#include "backend/MemoryAllocator.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

namespace {

using P = vk::MemoryPropertyFlagBits;
using Flags = vk::MemoryPropertyFlags;
using vma::AllocationCreateFlagBits;
using vma::MemoryUsage;

// Builds a memory-properties table whose type i carries the i-th flags, all in heap 0. The list
// must not hold more entries than memoryTypes has room for, because the count indexes the fixed
// array directly.
vk::PhysicalDeviceMemoryProperties table(std::initializer_list<Flags> types) {
    // The vulkan.hpp default constructor zeroes the struct, so memoryTypeCount starts at 0.
    vk::PhysicalDeviceMemoryProperties properties;
    for (const auto flags : types) {
        // The post-increment writes the slot before advancing the count, so a type's index in
        // typeBits is its list position: in discrete, type 3 is DL | HV | HC.
        properties.memoryTypes[properties.memoryTypeCount++] = vk::MemoryType(flags, 0);
    }
    properties.memoryHeapCount = 1;
    return properties;
}

const Flags DL = P::eDeviceLocal;
const Flags HV = P::eHostVisible;
const Flags HC = P::eHostCoherent;
const Flags Cached = P::eHostCached;

// Device-local, host (uncached, cached), the host-visible window into device memory, lazily
// allocated and protected.
const auto discrete = table({DL, HV | HC, HV | HC | Cached, DL | HV | HC, DL | P::eLazilyAllocated, DL | P::eProtected});
// Index 1 is cached host-visible memory and index 2 uncached, so the integrated staging case
// expects 2.
const auto integrated = table({DL, DL | HV | HC | Cached, DL | HV | HC});
const auto lavapipe = table({DL | HV | HC | Cached});
// The lazily allocated type sits at index 0, so picking the lowest allowed index would wrongly
// choose it. The case that does not ask for it expects 1.
const auto transientFirst = table({DL | P::eLazilyAllocated, DL});

// Together these bits make 0x404, as the flag-value test checks.
const vma::AllocationCreateFlags uploadFlags =
    AllocationCreateFlagBits::eMapped | AllocationCreateFlagBits::eHostAccessSequentialWrite;

TEST(MemoryAllocatorTest, MemoryTypeChoice) {
    // Case holds the table by reference, which works because every table is a namespace-level
    // constant.
    struct Case {
        const char* what;
        const vk::PhysicalDeviceMemoryProperties& properties;
        uint32_t typeBits;
        vma::AllocationCreateInfo info;
        bool deviceAccess;
        std::optional<uint32_t> expected;
    };
    // Masks narrow the candidates. 0x3F allows all six discrete types. 0x0E allows 1 to 3, and DL
    // leaves only 3. 0x06 allows 1 and 2, neither device-local, so nullopt. 0x20 allows only the
    // protected type, refused unless requested. A request mask of 0x08 narrows to 3.
    const Case cases[] = {
        {"storage buffer", discrete, 0x3F, {{}, MemoryUsage::eAuto, DL}, true, 0},
        {"no requirement still prefers device-local", discrete, 0x3F, {{}, MemoryUsage::eAuto}, true, 0},
        {"attachment", discrete, 0x3F, {{}, MemoryUsage::eGpuOnly, DL}, true, 0},
        {"depth image", discrete, 0x3F, {{}, MemoryUsage::eAutoPreferDevice, DL}, true, 0},
        {"staging buffer: host memory, uncached", discrete, 0x3F, {uploadFlags, MemoryUsage::eAuto, HV | HC}, false, 1},
        {"staging preferring the device", discrete, 0x3F, {uploadFlags, MemoryUsage::eAutoPreferDevice, HV | HC}, false,
         3},
        {"written by the host, read by shaders", discrete, 0x3F, {uploadFlags, MemoryUsage::eAuto, HV | HC}, true, 3},
        {"readback wants cached", discrete, 0x3F, {AllocationCreateFlagBits::eMapped, MemoryUsage::eAuto, HV | HC, Cached},
         false, 2},
        {"type bits of the resource", discrete, 0x0E, {{}, MemoryUsage::eAuto, DL}, true, 3},
        {"type bits of the request", discrete, 0x3F, {{}, MemoryUsage::eAuto, DL, {}, 0x08}, true, 3},
        {"protected only on request", discrete, 0x20, {{}, MemoryUsage::eAuto, DL}, true, std::nullopt},
        {"protected requested", discrete, 0x3F, {{}, MemoryUsage::eAuto, DL | P::eProtected}, true, 5},
        {"lazily allocated only when asked", transientFirst, 0x3, {{}, MemoryUsage::eGpuOnly, DL}, true, 1},
        {"lazily allocated asked", transientFirst, 0x3, {{}, MemoryUsage::eGpuOnly, DL | P::eLazilyAllocated}, true, 0},
        {"nothing fits", discrete, 0x06, {{}, MemoryUsage::eAuto, DL}, true, std::nullopt},
        {"no type bits", discrete, 0x00, {{}, MemoryUsage::eAuto}, true, std::nullopt},
        {"integrated staging avoids cached", integrated, 0x7, {uploadFlags, MemoryUsage::eAuto, HV | HC}, false, 2},
        {"integrated storage", integrated, 0x7, {{}, MemoryUsage::eAuto, DL}, true, 0},
        {"lavapipe storage", lavapipe, 0x1, {{}, MemoryUsage::eAuto, DL}, true, 0},
        {"lavapipe staging", lavapipe, 0x1, {uploadFlags, MemoryUsage::eAuto, HV | HC}, false, 0},
    };
    for (const auto& c : cases) {
        // Expecting nullopt means no type qualified; c.what names the failing case in the output.
        EXPECT_EQ(vma::findMemoryTypeIndex(c.properties, c.typeBits, c.info, c.deviceAccess), c.expected) << c.what;
    }
}

TEST(MemoryAllocatorTest, SequentialWriteRequiresHostVisibleMemory) {
    const auto deviceOnly = table({DL});
    // Sequential host writes need host-visible memory, so a device-only table yields nothing.
    EXPECT_EQ(vma::findMemoryTypeIndex(deviceOnly, 0x1, {uploadFlags, MemoryUsage::eAuto}, true), std::nullopt);
    // Mapping alone asks for nothing: it is skipped on memory the host cannot see.
    EXPECT_EQ(vma::findMemoryTypeIndex(deviceOnly, 0x1, {AllocationCreateFlagBits::eMapped, MemoryUsage::eAuto}, true),
              0u);
}

// Pins these enumerators to fixed numbers, so any change to their values fails here.
TEST(MemoryAllocatorTest, FlagValuesMatchTheUsualAllocatorBits) {
    EXPECT_EQ(static_cast<uint32_t>(uploadFlags), 0x404u);
    EXPECT_EQ(static_cast<uint32_t>(vma::AllocationCreateFlags(AllocationCreateFlagBits::eCanAlias)), 0x200u);
    EXPECT_EQ(static_cast<uint32_t>(MemoryUsage::eAuto), 7u);
    EXPECT_EQ(static_cast<uint32_t>(MemoryUsage::eGpuOnly), 1u);
    EXPECT_EQ(static_cast<uint32_t>(MemoryUsage::eAutoPreferDevice), 8u);
}

} // namespace
