#pragma once

#include "backend/MemoryAllocator.hpp"
#include "backend/VulkanContext.hpp"

#include <gtest/gtest.h>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <span>
#include <vector>

namespace vma {
inline void PrintTo(const LiveObjects& live, std::ostream* out) {
    *out << "{buffers " << live.buffers << ", images " << live.images << ", allocations " << live.allocations << "}";
}
} // namespace vma

namespace test {

// One headless device per test process (ctest runs every test in its own process): the program's
// device features and allocator, no surface, validation on with synchronization checks within and
// across submissions. Any validation warning or error fails the running test; one raised outside a
// test (e.g. at teardown) fails the process.
class GpuTestContext {
public:
    static GpuTestContext& get();
    // Destroys the device, if one was made; the test program calls it once the tests have run.
    // Left to the exit handlers, the teardown would come after the validation layer's own statics
    // are gone, and the layer's wait for the device would then loop forever.
    static void release();

    GpuTestContext(const GpuTestContext&) = delete;
    GpuTestContext& operator=(const GpuTestContext&) = delete;
    ~GpuTestContext();

    vk::Instance instance() const { return *ownedInstance; }
    vk::PhysicalDevice physicalDevice() const { return selectedDevice; }
    vk::Device device() const { return *ownedDevice; }
    vma::Allocator allocator() const { return *ownedAllocator; }
    // The first graphics family's queue; on lavapipe it also does compute and transfer.
    DeviceQueue queue() const { return mainQueue; }

    // Records into a fresh command buffer, submits it and waits until it has run.
    void runCommands(const std::function<void(vk::CommandBuffer)>& record) const;

    // Copies host data into a buffer (TRANSFER_DST usage) through a staging buffer. Later GPU work
    // sees the data.
    void upload(vk::Buffer destination, const void* data, vk::DeviceSize size, vk::DeviceSize offset = 0) const;
    // Copies a buffer's bytes (TRANSFER_SRC usage) to the host after all earlier GPU work.
    std::vector<std::byte> readback(vk::Buffer source, vk::DeviceSize size, vk::DeviceSize offset = 0) const;

    template <typename T>
    void uploadValues(vk::Buffer destination, std::span<const T> values, vk::DeviceSize offset = 0) const {
        upload(destination, values.data(), values.size_bytes(), offset);
    }
    template <typename T>
    std::vector<T> readbackValues(vk::Buffer source, std::size_t count, vk::DeviceSize offset = 0) const {
        const auto bytes = readback(source, count * sizeof(T), offset);
        std::vector<T> values(count);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    // Validation messages seen so far in this process.
    uint32_t validationMessageCount() const { return messageCount; }

private:
    GpuTestContext();
    static VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT types,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void* self);

    vk::UniqueInstance ownedInstance;
    vk::UniqueDebugUtilsMessengerEXT messenger;
    vk::PhysicalDevice selectedDevice;
    vk::UniqueDevice ownedDevice;
    vma::UniqueAllocator ownedAllocator;
    DeviceQueue mainQueue;
    vk::UniqueCommandPool commandPool;
    uint32_t messageCount = 0;
    bool messageOutsideTest = false;
};

// Base of GPU tests: the shared context, and a check that every buffer, image and allocation a
// test makes is released by its end.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    GpuTestContext& gpu = GpuTestContext::get();

private:
    vma::LiveObjects liveAtStart;
};

// A GpuTest with debug mode on, so objects get their debug names and command buffers their labels.
class DebugModeGpuTest : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace test
