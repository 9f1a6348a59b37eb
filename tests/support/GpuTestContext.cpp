/*
 * Implements the process-wide GPU context that the GPU tests share, and the leak checks of the
 * test bases. get() builds the context on first use. The constructor brings up a validated
 * instance whose messenger calls onMessage with the context as user data, picks a physical device,
 * then makes the device, the allocator, one queue and a transient command pool in that order,
 * since each needs the one before. runCommands is the only submission path: upload and readback
 * record a copy through a host-visible buffer into it and block until it has run. The destructor
 * tears everything down in the reverse order of creation.
 */
#include "support/GpuTestContext.hpp"

#include "DebugMode.hpp"

#include "backend/DeviceBringup.hpp"

#include "support/SynchronizationValidation.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace test {

namespace {

// Swapchain extensions need a surface extension on the instance; nothing here presents.
std::vector<std::string> headlessExtensions() {
    std::vector<std::string> extensions;
    for (const auto& name : bringup::requiredExtensions()) {
        // Only these two names are dropped; every other required extension stays, so device
        // selection still insists on it.
        if (name != VK_KHR_SWAPCHAIN_EXTENSION_NAME && name != VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME) {
            extensions.push_back(name);
        }
    }
    return extensions;
}

// Every bringup step that fails throws from here, so the new in get() throws before reset() runs,
// no context is stored, and a later get() tries again from scratch.
[[noreturn]] void fail(std::string_view step, std::string_view error) {
    throw std::runtime_error(fmt::format("GPU test context: {} failed: {}", step, error));
}

// Null until the first get() and again after release(); a get() after release() builds a fresh
// instance and device.
std::unique_ptr<GpuTestContext> context;

} // namespace

GpuTestContext& GpuTestContext::get() {
    if (!context) {
        context.reset(new GpuTestContext);
    }
    return *context;
}

void GpuTestContext::release() {
    context.reset();
}

GpuTestContext::GpuTestContext() {
    // Checked first so that a missing layer is reported by name, not as a vague instance creation
    // failure.
    if (!bringup::isInstanceLayerAvailable(bringup::validationLayer)) {
        fail("validation", "the layer VK_LAYER_KHRONOS_validation is not installed (vulkan-validationlayers)");
    }
    enableSynchronizationValidation();
    bringup::InstanceSettings settings;
    settings.validation = true;
    // The messenger hands `this` back as onMessage's last argument; the context never moves, as it
    // lives only behind the unique_ptr.
    settings.messengerCallback = &GpuTestContext::onMessage;
    settings.messengerUserData = this;
    auto instance = bringup::createInstance(settings);
    if (!instance) {
        fail("instance creation", instance.error());
    }
    ownedInstance = std::move(instance.value().instance);
    messenger = std::move(instance.value().debugMessenger);

    // Each description gets no surface (nullptr), matching presentRequired = false below;
    // descriptions keeps the order of devices, so the index selectPhysicalDevice returns refers
    // into both vectors.
    const auto devices = ownedInstance->enumeratePhysicalDevices();
    std::vector<bringup::PhysicalDeviceDescription> descriptions;
    for (const auto device : devices) {
        descriptions.push_back(bringup::describePhysicalDevice(device, nullptr));
    }
    bringup::DeviceRequirements requirements;
    requirements.extensions = headlessExtensions();
    requirements.features = bringup::requiredFeatures();
    requirements.presentRequired = false;
    requirements.preferredType = vk::PhysicalDeviceType::eCpu; // lavapipe: the same results everywhere
    const auto selected = bringup::selectPhysicalDevice(descriptions, requirements);
    if (!selected) {
        fail("device selection", selected.error());
    }
    selectedDevice = devices[selected.value()];
    const auto& description = descriptions[selected.value()];

    auto device = bringup::createDevice(selectedDevice, description, requirements);
    if (!device) {
        fail("device creation", device.error());
    }
    ownedDevice = std::move(device).value();
    // Loads the device-level entry points into the default dispatcher; vk calls on the device
    // below go through it.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*ownedDevice);

    // The allocator is built from the selected physical device and the new device, with
    // eExtMemoryBudget set.
    ownedAllocator =
        vma::createAllocatorUnique({vma::AllocatorCreateFlagBits::eExtMemoryBudget, selectedDevice, *ownedDevice});

    const auto graphics = bringup::findGraphicsFamily(description.queueFamilies);
    if (!graphics) {
        fail("queue lookup", graphics.error());
    }
    // Queue 0 of the first graphics family; the pool uses the same family, and eTransient suits
    // buffers that runCommands records once and frees.
    mainQueue = {ownedDevice->getQueue(graphics.value(), 0), graphics.value()};
    commandPool = ownedDevice->createCommandPoolUnique(
        vk::CommandPoolCreateInfo(vk::CommandPoolCreateFlagBits::eTransient, mainQueue.familyIndex));
}

GpuTestContext::~GpuTestContext() {
    // Waits so that no submitted work is still running while the pool, allocator and device are
    // destroyed.
    if (ownedDevice) {
        ownedDevice->waitIdle();
    }
    commandPool.reset();
    ownedAllocator.reset();
    ownedDevice.reset();
    // The messenger goes after the device, so messages raised while the device is destroyed still
    // reach onMessage.
    messenger.reset();
    ownedInstance.reset();
    // A message outside any test, including one from the teardown just above, fails the whole run;
    // _Exit ends the process at once with status 1, running no exit handlers.
    if (messageOutsideTest) {
        std::fputs("GPU test context: validation messages outside a test\n", stderr);
        std::_Exit(1);
    }
}

VKAPI_ATTR VkBool32 VKAPI_CALL GpuTestContext::onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                         VkDebugUtilsMessageTypeFlagsEXT types,
                                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                         void* self) {
    auto& context = *static_cast<GpuTestContext*>(self);
    context.messageCount += 1;
    const std::string text =
        bringup::formatDebugMessage(static_cast<vk::DebugUtilsMessageSeverityFlagBitsEXT>(severity),
                                    vk::DebugUtilsMessageTypeFlagsEXT(types),
                                    data != nullptr && data->pMessage != nullptr ? data->pMessage : "");
    // Inside a test each message is a non-fatal failure of that test; outside one there is no test
    // to fail, so the flag leaves the failure to the destructor.
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << text;
    } else {
        context.messageOutsideTest = true;
        std::fputs(text.c_str(), stderr);
    }
    // VK_FALSE lets the Vulkan call that raised the message go on.
    return VK_FALSE;
}

void GpuTestContext::runCommands(const std::function<void(vk::CommandBuffer)>& record) const {
    // The command buffer and the fence below are unique handles freed when the function returns,
    // which comes only after the wait, so neither is freed while the GPU uses it.
    const auto buffers =
        ownedDevice->allocateCommandBuffersUnique(vk::CommandBufferAllocateInfo(*commandPool, vk::CommandBufferLevel::ePrimary, 1));
    const vk::CommandBuffer commandBuffer = *buffers.front();
    commandBuffer.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    record(commandBuffer);
    commandBuffer.end();
    const auto fence = ownedDevice->createFenceUnique({});
    const vk::SubmitInfo submit({}, {}, commandBuffer);
    mainQueue.queue.submit(submit, *fence);
    // Any result but eTimeout ends the wait.
    while (ownedDevice->waitForFences(*fence, VK_TRUE, UINT64_MAX) == vk::Result::eTimeout) {
    }
}

void GpuTestContext::upload(vk::Buffer destination, const void* data, vk::DeviceSize size,
                            vk::DeviceSize offset) const {
    vma::AllocationInfo info;
    // The staging buffer stays mapped (eMapped) and is host-coherent, so the memcpy needs no
    // flush; info.pMappedData receives the mapped address.
    const auto staging = ownedAllocator->createBufferUnique(
        vk::BufferCreateInfo({}, size, vk::BufferUsageFlagBits::eTransferSrc),
        {vma::AllocationCreateFlagBits::eMapped | vma::AllocationCreateFlagBits::eHostAccessSequentialWrite,
         vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent},
        &info);
    std::memcpy(info.pMappedData, data, size);
    runCommands([&](vk::CommandBuffer commandBuffer) {
        commandBuffer.copyBuffer(*staging.buffer, destination, vk::BufferCopy(0, offset, size));
        // Makes the copy's writes visible to every later command, so later submissions read the
        // data without a barrier of their own.
        const vk::MemoryBarrier2 written(vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eAllCommands,
                                         vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite);
        commandBuffer.pipelineBarrier2(vk::DependencyInfo({}, written));
    });
}

std::vector<std::byte> GpuTestContext::readback(vk::Buffer source, vk::DeviceSize size, vk::DeviceSize offset) const {
    vma::AllocationInfo info;
    // HostVisible and HostCoherent are required; HostCached, the fourth field, is only preferred.
    const auto target = ownedAllocator->createBufferUnique(
        vk::BufferCreateInfo({}, size, vk::BufferUsageFlagBits::eTransferDst),
        {vma::AllocationCreateFlagBits::eMapped, vma::MemoryUsage::eAuto,
         vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent,
         vk::MemoryPropertyFlagBits::eHostCached},
        &info);
    runCommands([&](vk::CommandBuffer commandBuffer) {
        // Waits for writes by any earlier work before the copy reads the source.
        const vk::MemoryBarrier2 before(vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead);
        commandBuffer.pipelineBarrier2(vk::DependencyInfo({}, before));
        commandBuffer.copyBuffer(source, *target.buffer, vk::BufferCopy(offset, 0, size));
        // Makes the copy's writes available to the host; with the fence wait and coherent memory,
        // the memcpy below sees them.
        const vk::MemoryBarrier2 after(vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                                       vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead);
        commandBuffer.pipelineBarrier2(vk::DependencyInfo({}, after));
    });
    std::vector<std::byte> bytes(size);
    std::memcpy(bytes.data(), info.pMappedData, size);
    return bytes;
}

void GpuTest::SetUp() {
    // Counts objects already alive, including the shared context's, so that only those made during
    // this test are checked.
    liveAtStart = gpu.allocator().liveObjects();
}

void GpuTest::TearDown() {
    const auto live = gpu.allocator().liveObjects();
    // Each count must be back to its starting value; EXPECT lets all three checks run even when
    // one fails.
    EXPECT_EQ(live.buffers, liveAtStart.buffers) << "buffers left alive";
    EXPECT_EQ(live.images, liveAtStart.images) << "images left alive";
    EXPECT_EQ(live.allocations, liveAtStart.allocations) << "allocations left alive";
}

void DebugModeGpuTest::SetUp() {
    GpuTest::SetUp();
    // Set after the base SetUp and cleared before the base TearDown, so debug mode covers the
    // whole test body.
    debugMode = true;
}

void DebugModeGpuTest::TearDown() {
    debugMode = false;
    GpuTest::TearDown();
}

} // namespace test
