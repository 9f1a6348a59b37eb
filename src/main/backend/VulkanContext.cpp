/*
 * Brings up the Vulkan stack in a fixed order: window, instance, surface, physical device, logical
 * device, memory allocator, queues and swapchain, each step using handles from the step before.
 * The helpers in the anonymous namespace wrap the bringup routines and turn each failed result
 * into a fatal log with a stack trace. The global dispatcher is loaded with the device right after
 * device creation, ahead of every later device call made through it. printSystemInformation logs
 * layers and each device's queue families with their present support.
 */
#include "backend/VulkanContext.hpp"

#include "DebugMode.hpp"
#include "backend/DebugNames.hpp"
#include "backend/DeviceBringup.hpp"
#include "backend/Logging.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

namespace {

// Collects the instance extensions: surface-capabilities-2 always, then each extension GLFW needs
// for window surfaces, with surface-maintenance-1 only if available.
bringup::InstanceBundle createInstance() {
    bringup::InstanceSettings settings;
    settings.extensions.emplace_back(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME);
    uint32_t count = 0;
    // The array belongs to GLFW; when GLFW has no list, count stays 0 and the loop adds nothing.
    const char** names = glfwGetRequiredInstanceExtensions(&count);
    for (uint32_t i = 0; i < count; ++i) {
        settings.extensions.emplace_back(names[i]);
    }
    // Lets the swapchain ask for the image count of its present mode.
    settings.optionalExtensions.emplace_back(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME);
    // Validation is requested only in debug mode, which main can also switch on through the DEBUG
    // environment variable.
    if (debugMode) {
        logging::info("Using validation layers");
        settings.validation = true;
    }
    auto instance = bringup::createInstance(settings);
    if (!instance) {
        logging::fatal(instance.error(), logging::StackTrace());
    }
    // The bundle's unique handles can only be moved, so the value is taken from an rvalue result.
    return std::move(instance).value();
}

// One set of requirements serves both selection and creation, so the chosen device is created with
// exactly the extensions and features it was checked for.
bringup::DeviceRequirements deviceRequirements() {
    bringup::DeviceRequirements requirements;
    requirements.extensions = bringup::requiredExtensions();
    requirements.features = bringup::requiredFeatures();
    return requirements;
}

struct SelectedDevice {
    vk::PhysicalDevice device;
    bringup::PhysicalDeviceDescription description;
};

// Describes every device against the surface, lets bringup pick an index into that list, and
// returns the device at the same index; both lists come from one enumeration, so they share an
// order.
SelectedDevice selectPhysicalDevice(vk::Instance instance, vk::SurfaceKHR surface) {
    const auto devices = instance.enumeratePhysicalDevices();
    std::vector<bringup::PhysicalDeviceDescription> descriptions;
    for (const auto device : devices) {
        descriptions.push_back(bringup::describePhysicalDevice(device, surface));
    }
    const auto selected = bringup::selectPhysicalDevice(descriptions, deviceRequirements());
    if (!selected) {
        logging::fatal(selected.error(), logging::StackTrace());
    }
    const auto& description = descriptions[selected.value()];
    // A non-discrete device is accepted but warned about, for example an integrated GPU.
    if (description.type != vk::PhysicalDeviceType::eDiscreteGpu) {
        logging::warn(fmt::format("No suitable discrete GPU found, using the {} device '{}'",
                                  bringup::deviceTypeName(description.type), description.name));
    }
    return {devices[selected.value()], description};
}

// Takes queue 0 of each chosen family. Graphics and present are required and fatal when absent;
// compute may stay null, and transfer falls back to the graphics queue. context.device must
// already be set.
void createQueues(VulkanContext& context, const std::vector<bringup::QueueFamily>& families) {
    const vk::Device device = *context.device;
    const auto graphics = bringup::findGraphicsFamily(families);
    if (!graphics) {
        logging::fatal(fmt::format("failed to get graphics queue: {}", graphics.error()), logging::StackTrace());
    }
    context.graphicsQueue = {device.getQueue(graphics.value(), 0), graphics.value()};

    if (const auto compute = bringup::findComputeFamily(families)) {
        context.computeQueue = {device.getQueue(compute.value(), 0), compute.value()};
    } else {
        logging::warn(fmt::format("No dedicated compute queue available: {}", compute.error()));
        // An empty DeviceQueue leaves the queue null, which readers test to see that there is no
        // compute queue.
        context.computeQueue = {};
    }

    const auto present = bringup::findPresentFamily(families);
    if (!present) {
        logging::fatal(fmt::format("failed to get present queue: {}", present.error()), logging::StackTrace());
    }
    context.presentQueue = {device.getQueue(present.value(), 0), present.value()};

    // Uploads then share the main queue; the ownership transfers between equal families collapse.
    if (const auto transfer = bringup::findTransferFamily(families)) {
        context.transferQueue = {device.getQueue(transfer.value(), 0), transfer.value()};
    } else {
        logging::warn(fmt::format("No dedicated transfer queue available, using the graphics queue: {}",
                                  transfer.error()));
        context.transferQueue = context.graphicsQueue;
    }
}

// Names the graphics queue "main" and each other queue only when it exists and is a different
// handle, so a queue shared by several roles, such as transfer falling back to graphics, keeps the
// name "main" rather than being renamed by a later entry.
void nameQueues(const VulkanContext& context) {
    const vk::Device device = *context.device;
    const vk::Queue main = context.graphicsQueue.queue;
    setDebugName(device, main, "main");
    for (const auto& [queue, name] : {std::pair{context.computeQueue.queue, "compute"},
                                      std::pair{context.transferQueue.queue, "transfer"},
                                      std::pair{context.presentQueue.queue, "present"}}) {
        if (queue && queue != main) {
            setDebugName(device, queue, name);
        }
    }
}

} // namespace

VulkanContext VulkanContext::create(const glfw::WindowCreateInfo& createInfo) {
    VulkanContext context;
    context.window = createWindow(createInfo);

    // The bundle is kept after its handles are moved out, because it still answers which optional
    // extensions were enabled, which the swapchain needs below.
    auto instance = createInstance();
    context.instance = std::move(instance.instance);
    context.debugMessenger = std::move(instance.debugMessenger);
    printSystemInformation(*context.instance);

    // The surface must exist before selection, since present support is judged per queue family
    // against it.
    context.surface = context.window->createSurface(*context.instance);
    auto selected = selectPhysicalDevice(*context.instance, *context.surface);
    context.physicalDevice = selected.device;
    logging::info(fmt::format("Using Physical Device: {}", selected.description.name));

    auto device = bringup::createDevice(selected.device, selected.description, deviceRequirements());
    if (!device) {
        logging::fatal(device.error(), logging::StackTrace());
    }
    context.device = std::move(device).value();
    // Loads device-level entry points into the global dispatcher; this has to come before the
    // allocator, queue and swapchain steps below.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*context.device);

    context.allocator = vma::createAllocatorUnique(
        {vma::AllocatorCreateFlagBits::eExtMemoryBudget, context.physicalDevice, *context.device});

    // Queues come after the allocator but need only the device and the families described during
    // selection.
    createQueues(context, selected.description.queueFamilies);
    nameQueues(context);

    context.swapchain =
        std::make_unique<Swapchain>(*context.device, context.physicalDevice, *context.surface, context.window.get(),
                                    *context.allocator, instance.isEnabled(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME));
    return context;
}

// Present support is asked of GLFW per family rather than of a surface, so this listing needs no
// surface.
void printSystemInformation(vk::Instance instance) {
    logging::info("Available layers:");
    for (const auto& layer : vk::enumerateInstanceLayerProperties()) {
        logging::info(fmt::format("- {}: {}", layer.layerName.data(), layer.description.data()));
    }
    logging::info("Available Devices:");
    for (const auto device : instance.enumeratePhysicalDevices()) {
        logging::info(fmt::format("Name: {}", device.getProperties().deviceName.data()));
        const auto families = device.getQueueFamilyProperties();
        for (uint32_t i = 0; i < families.size(); ++i) {
            const bool present = glfwGetPhysicalDevicePresentationSupport(instance, device, i) == GLFW_TRUE;
            logging::info(bringup::queueFamilyLine(families[i].queueCount,
                                                   bringup::queueFamilyCapabilities(families[i].queueFlags, present)));
        }
    }
}
