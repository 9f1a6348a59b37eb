/*
 * Brings up Vulkan in three stages: instance creation through the loader, description and
 * selection of physical devices, and device creation with queue-family lookup. The instance-level
 * entry points first point the global dispatcher at the loader, because enumeration and instance
 * creation go through it. Once the instance exists, the dispatcher is loaded again from that
 * instance. Vulkan is queried only when describing devices and creating objects; suitability,
 * selection and family lookup work on the plain description structures those queries fill.
 * Failures come back as named Result errors, and vk::SystemError is caught around each creation
 * call.
 */
#include "backend/DeviceBringup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace bringup {

namespace {

// Linear search by exact name. The lists searched here hold extension and layer names, so they are
// short.
bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> availableInstanceExtensions() {
    std::vector<std::string> names;
    for (const auto& extension : vk::enumerateInstanceExtensionProperties()) {
        // extensionName is a fixed-size null-terminated char array; data() yields the name up to
        // its terminator.
        names.emplace_back(extension.extensionName.data());
    }
    return names;
}

std::vector<std::string> availableInstanceLayers() {
    std::vector<std::string> names;
    for (const auto& layer : vk::enumerateInstanceLayerProperties()) {
        names.emplace_back(layer.layerName.data());
    }
    return names;
}

// The pointers borrow each string's buffer, so names must stay alive and unmodified until the
// pointers are used. createInstance and createDevice keep their vectors alive past the create
// call.
std::vector<const char*> cStrings(const std::vector<std::string>& names) {
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    for (const auto& name : names) {
        pointers.push_back(name.c_str());
    }
    return pointers;
}

// Keeps first-seen order, so earlier entries keep their position when a name repeats.
void appendUnique(std::vector<std::string>& names, const std::string& name) {
    if (!contains(names, name)) {
        names.push_back(name);
    }
}

// Compares the VkBool32 members in the byte range [first, end) of two feature structures.
template <typename Native>
bool bitsPresent(const Native& available, const Native& required, std::size_t first, std::size_t end) {
    // The range must cover only consecutive VkBool32 members, because each 4-byte step is read as
    // one flag. memcpy reads them without casting byte pointers to VkBool32 pointers.
    const auto* have = reinterpret_cast<const std::byte*>(&available);
    const auto* want = reinterpret_cast<const std::byte*>(&required);
    for (std::size_t offset = first; offset < end; offset += sizeof(VkBool32)) {
        VkBool32 haveBit = VK_FALSE;
        VkBool32 wantBit = VK_FALSE;
        std::memcpy(&haveBit, have + offset, sizeof(VkBool32));
        std::memcpy(&wantBit, want + offset, sizeof(VkBool32));
        // Only a wanted flag that is unavailable fails. Flags that are available but not wanted
        // are ignored, so a required structure with every flag false always passes.
        if (wantBit == VK_TRUE && haveBit != VK_TRUE) {
            return false;
        }
    }
    return true;
}

} // namespace

// ----------------------------------------------------------------------------------------------
// Instance

PFN_vkGetInstanceProcAddr loaderProcAddr() {
    // Function-local statics are initialised on the first call only. The loader object stays alive
    // for the rest of the process, which keeps the returned pointer valid.
    static const vk::DynamicLoader loader;
    static const auto procAddr = loader.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
    return procAddr;
}

void initBaseDispatcher() {
    VULKAN_HPP_DEFAULT_DISPATCHER.init(loaderProcAddr());
}

bool isInstanceExtensionAvailable(std::string_view name) {
    initBaseDispatcher();
    return contains(availableInstanceExtensions(), name);
}

bool isInstanceLayerAvailable(std::string_view name) {
    initBaseDispatcher();
    return contains(availableInstanceLayers(), name);
}

Result<InstanceBundle> createInstance(const InstanceSettings& settings) {
    initBaseDispatcher();
    // Versions are packed with major above minor above patch, so a plain comparison works: any
    // 1.2.x loader is below 1.3.0 whatever its patch number.
    if (vk::enumerateInstanceVersion() < VK_API_VERSION_1_3) {
        return Error{"vulkan_version_1_3_unavailable"};
    }

    const auto availableExtensions = availableInstanceExtensions();
    std::vector<std::string> extensions;
    for (const auto& name : settings.extensions) {
        appendUnique(extensions, name);
    }
    if (settings.validation) {
        appendUnique(extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    // Required names are checked before optional ones are added, so only a missing required
    // extension produces an error.
    for (const auto& name : extensions) {
        if (!contains(availableExtensions, name)) {
            return Error{"requested_extensions_not_present"};
        }
    }
    // An absent optional extension is skipped silently. One already in the required list is not
    // added again.
    for (const auto& name : settings.optionalExtensions) {
        if (contains(availableExtensions, name)) {
            appendUnique(extensions, name);
        }
    }

    std::vector<std::string> layers;
    if (settings.validation) {
        // Both layers are optional: the device implements synchronization2 itself.
        const auto availableLayers = availableInstanceLayers();
        // Each layer is enabled only if the loader lists it, so validation still works when
        // neither layer is installed.
        for (const char* layer : {validationLayer, synchronization2Layer}) {
            if (contains(availableLayers, layer)) {
                layers.emplace_back(layer);
            }
        }
    }

    // Built even without validation. With validation, the same settings serve both the
    // instance-creation chain and the messenger created later, so both report through one callback
    // and one set of filters.
    const vk::DebugUtilsMessengerCreateInfoEXT messengerInfo(
        {}, settings.messageSeverities, settings.messageTypes,
        settings.messengerCallback != nullptr ? settings.messengerCallback : defaultDebugCallback,
        settings.messengerUserData);
    // No application or engine name is given. 1.3 is the highest API version the application asks
    // for.
    const vk::ApplicationInfo applicationInfo(nullptr, 0, nullptr, 0, VK_API_VERSION_1_3);
    const auto extensionNames = cStrings(extensions);
    const auto layerNames = cStrings(layers);
    vk::InstanceCreateInfo createInfo({}, &applicationInfo, layerNames, extensionNames);
    // Chained, so that instance creation and destruction are reported too.
    if (settings.validation) {
        // Points at a local, which is enough because the create call reads the chain only while it
        // runs.
        createInfo.pNext = &messengerInfo;
    }

    InstanceBundle bundle;
    bundle.enabledExtensions = extensions;
    try {
        bundle.instance = vk::createInstanceUnique(createInfo);
    } catch (const vk::SystemError&) {
        return Error{"failed_create_instance"};
    }
    // Loads instance-level functions, including the debug-utils extension entry points, before the
    // messenger is created below.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*bundle.instance);

    if (settings.validation) {
        try {
            bundle.debugMessenger = bundle.instance->createDebugUtilsMessengerEXTUnique(messengerInfo);
        } catch (const vk::SystemError&) {
            // Returning here drops the bundle, so the unique handle destroys the instance that was
            // just created.
            return Error{"failed_create_debug_messenger"};
        }
    }
    return bundle;
}

bool InstanceBundle::isEnabled(std::string_view extension) const {
    return contains(enabledExtensions, extension);
}

std::string formatDebugMessage(vk::DebugUtilsMessageSeverityFlagBitsEXT severity,
                               vk::DebugUtilsMessageTypeFlagsEXT types, std::string_view message) {
    using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    using Type = vk::DebugUtilsMessageTypeFlagBitsEXT;
    // Stays "UNKNOWN" for any value the switch does not name, such as a combination of bits cast
    // to one severity.
    std::string_view severityName = "UNKNOWN";
    switch (severity) {
    case Severity::eVerbose: severityName = "VERBOSE"; break;
    case Severity::eInfo: severityName = "INFO"; break;
    case Severity::eWarning: severityName = "WARNING"; break;
    case Severity::eError: severityName = "ERROR"; break;
    }
    std::vector<std::string_view> typeNames;
    // The names appear in this fixed order. For example, Validation|Performance gives "Validation
    // | Performance". Other type bits are ignored, and if none of these three is set the text is
    // "Unknown".
    for (const auto& [bit, name] : {std::pair{Type::eGeneral, "General"}, std::pair{Type::eValidation, "Validation"},
                                    std::pair{Type::ePerformance, "Performance"}}) {
        if (types & bit) {
            typeNames.emplace_back(name);
        }
    }
    const std::string typeText = typeNames.empty() ? std::string("Unknown") : fmt::format("{}", fmt::join(typeNames, " | "));
    return fmt::format("[{}: {}]\n{}\n", severityName, typeText, message);
}

VKAPI_ATTR VkBool32 VKAPI_CALL defaultDebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT types,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // A null data pointer or a null message gives an empty message line rather than a crash.
    const std::string text = formatDebugMessage(static_cast<vk::DebugUtilsMessageSeverityFlagBitsEXT>(severity),
                                                vk::DebugUtilsMessageTypeFlagsEXT(types),
                                                data != nullptr && data->pMessage != nullptr ? data->pMessage : "");
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // VK_FALSE tells the layer not to abort the Vulkan call that triggered the message.
    return VK_FALSE;
}

// ----------------------------------------------------------------------------------------------
// Physical devices

bool supportsAll(const DeviceFeatures& available, const DeviceFeatures& required) {
    using Draw = VkPhysicalDeviceShaderDrawParametersFeatures;
    using V12 = VkPhysicalDeviceVulkan12Features;
    using V13 = VkPhysicalDeviceVulkan13Features;
    // The vk:: structures bind to the native types through their conversion operators. The 1.0
    // structure holds only VkBool32 members, so it is compared whole. The other three start at
    // their first feature flag and end after their last compared flag, which keeps sType and pNext
    // out of the comparison.
    return bitsPresent<VkPhysicalDeviceFeatures>(available.features10, required.features10, 0,
                                                 sizeof(VkPhysicalDeviceFeatures)) &&
           bitsPresent<Draw>(available.drawParameters, required.drawParameters, offsetof(Draw, shaderDrawParameters),
                             offsetof(Draw, shaderDrawParameters) + sizeof(VkBool32)) &&
           bitsPresent<V12>(available.features12, required.features12, offsetof(V12, samplerMirrorClampToEdge),
                            offsetof(V12, subgroupBroadcastDynamicId) + sizeof(VkBool32)) &&
           bitsPresent<V13>(available.features13, required.features13, offsetof(V13, robustImageAccess),
                            offsetof(V13, maintenance4) + sizeof(VkBool32));
}

// Default-constructed feature structures have every flag false, so only the flags set below are
// required.
DeviceFeatures requiredFeatures() {
    DeviceFeatures required;
    auto& f10 = required.features10;
    f10.robustBufferAccess = VK_TRUE;
    f10.multiDrawIndirect = VK_TRUE;
    f10.drawIndirectFirstInstance = VK_TRUE;           // indirect draws pass their index as firstInstance
    f10.depthClamp = VK_TRUE;
    f10.depthBiasClamp = VK_TRUE;
    f10.samplerAnisotropy = VK_TRUE;
    f10.shaderStorageImageWriteWithoutFormat = VK_TRUE; // one shader writes several storage formats

    required.drawParameters.shaderDrawParameters = VK_TRUE;

    auto& f12 = required.features12;
    f12.drawIndirectCount = VK_TRUE;
    f12.descriptorIndexing = VK_TRUE;
    f12.shaderUniformBufferArrayNonUniformIndexing = VK_TRUE;
    f12.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
    f12.shaderStorageBufferArrayNonUniformIndexing = VK_TRUE;
    f12.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
    f12.descriptorBindingStorageBufferUpdateAfterBind = VK_TRUE;
    f12.descriptorBindingPartiallyBound = VK_TRUE;
    f12.runtimeDescriptorArray = VK_TRUE;
    f12.scalarBlockLayout = VK_TRUE;
    f12.uniformBufferStandardLayout = VK_TRUE;
    f12.timelineSemaphore = VK_TRUE;

    auto& f13 = required.features13;
    f13.robustImageAccess = VK_TRUE;
    f13.inlineUniformBlock = VK_TRUE;
    f13.synchronization2 = VK_TRUE;
    f13.dynamicRendering = VK_TRUE;
    f13.maintenance4 = VK_TRUE;
    return required;
}

std::vector<std::string> requiredExtensions() {
    // isSuitable rejects any device that lacks one of these.
    return {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME,
            VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME, VK_KHR_MAINTENANCE_4_EXTENSION_NAME};
}

bool isSuitable(const PhysicalDeviceDescription& device, const DeviceRequirements& requirements) {
    if (device.apiVersion < requirements.apiVersion) {
        return false;
    }
    for (const auto& extension : requirements.extensions) {
        if (!contains(device.extensions, extension)) {
            return false;
        }
    }
    if (!supportsAll(device.features, requirements.features)) {
        return false;
    }
    if (requirements.presentRequired) {
        // Requires at least one family that presents, plus non-empty format and mode lists. With a
        // null surface these stay empty, so every device fails when presentRequired is set.
        const bool presents = std::any_of(device.queueFamilies.begin(), device.queueFamilies.end(),
                                          [](const QueueFamily& family) { return family.presentSupported; });
        if (!presents || device.surfaceFormats.empty() || device.presentModes.empty()) {
            return false;
        }
    }
    return true;
}

Result<std::size_t> selectPhysicalDevice(std::span<const PhysicalDeviceDescription> devices,
                                         const DeviceRequirements& requirements) {
    if (devices.empty()) {
        return Error{"no_physical_devices_found"};
    }
    // The first suitable device of the preferred type wins at once. Otherwise the earliest
    // suitable device is kept. For example, [integrated ok, discrete ok] gives 1, while
    // [integrated ok, discrete missing an extension] gives 0.
    std::optional<std::size_t> fallback;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!isSuitable(devices[i], requirements)) {
            continue;
        }
        if (devices[i].type == requirements.preferredType) {
            return i;
        }
        if (!fallback) {
            fallback = i;
        }
    }
    if (fallback) {
        return *fallback;
    }
    return Error{"no_suitable_device"};
}

PhysicalDeviceDescription describePhysicalDevice(vk::PhysicalDevice device, vk::SurfaceKHR surface) {
    PhysicalDeviceDescription description;
    const auto properties = device.getProperties();
    description.name = properties.deviceName.data();
    description.type = properties.deviceType;
    description.apiVersion = properties.apiVersion;
    for (const auto& extension : device.enumerateDeviceExtensionProperties()) {
        description.extensions.emplace_back(extension.extensionName.data());
    }

    // Only structures the device knows may be chained.
    auto& features = description.features;
    // vkGetPhysicalDeviceFeatures2 needs 1.1, and the 1.2 and 1.3 structures are chained only for
    // devices that report those versions.
    if (properties.apiVersion >= VK_API_VERSION_1_1) {
        vk::PhysicalDeviceFeatures2 features2;
        features2.pNext = &features.drawParameters;
        if (properties.apiVersion >= VK_API_VERSION_1_2) {
            features.drawParameters.pNext = &features.features12;
        }
        if (properties.apiVersion >= VK_API_VERSION_1_3) {
            features.features12.pNext = &features.features13;
        }
        device.getFeatures2(&features2);
        // Copies the 1.0 features out of the local features2, which goes out of scope at the end
        // of this block.
        features.features10 = features2.features;
        // Unlinks the chain so the stored description holds no pointers into itself, which would
        // dangle once the description is copied or moved.
        features.drawParameters.pNext = nullptr;
        features.features12.pNext = nullptr;
    } else {
        features.features10 = device.getFeatures();
    }

    const auto families = device.getQueueFamilyProperties();
    // i is the family index that getSurfaceSupportKHR and the find*Family results refer to.
    for (uint32_t i = 0; i < families.size(); ++i) {
        QueueFamily family{families[i].queueFlags, families[i].queueCount, false};
        if (surface) {
            try {
                family.presentSupported = device.getSurfaceSupportKHR(i, surface) == VK_TRUE;
            } catch (const vk::SystemError&) {
                family.presentSupported = false;
            }
        }
        description.queueFamilies.push_back(family);
    }
    if (surface) {
        try {
            description.surfaceFormats = device.getSurfaceFormatsKHR(surface);
            description.presentModes = device.getSurfacePresentModesKHR(surface);
        } catch (const vk::SystemError&) {
            // Both lists are cleared, so a failure in the second query leaves no formats without
            // modes. isSuitable then rejects the device when presentation is required.
            description.surfaceFormats.clear();
            description.presentModes.clear();
        }
    }
    return description;
}

std::string_view deviceTypeName(vk::PhysicalDeviceType type) {
    switch (type) {
    case vk::PhysicalDeviceType::eDiscreteGpu: return "discrete GPU";
    case vk::PhysicalDeviceType::eIntegratedGpu: return "integrated GPU";
    case vk::PhysicalDeviceType::eVirtualGpu: return "virtual GPU";
    case vk::PhysicalDeviceType::eCpu: return "CPU";
    default: return "other";
    }
}

// ----------------------------------------------------------------------------------------------
// Device and queues

Result<vk::UniqueDevice> createDevice(vk::PhysicalDevice physicalDevice, const PhysicalDeviceDescription& description,
                                      const DeviceRequirements& requirements) {
    // The queue create infos point at this value, so it must stay alive until createDeviceUnique
    // returns.
    const float priority = 1.0f;
    std::vector<vk::DeviceQueueCreateInfo> queues;
    // Exactly one queue per family, for every family, so queue index 0 is the only valid queue in
    // any family.
    for (uint32_t family = 0; family < description.queueFamilies.size(); ++family) {
        queues.emplace_back(vk::DeviceQueueCreateFlags(), family, 1, &priority);
    }

    // A copy, so the chain links set below do not alter requirements, whose pNext members stay as
    // the caller left them.
    DeviceFeatures features = requirements.features;
    vk::PhysicalDeviceFeatures2 features2(features.features10);
    features2.pNext = &features.drawParameters;
    features.drawParameters.pNext = &features.features12;
    features.features12.pNext = &features.features13;
    features.features13.pNext = nullptr;

    const auto extensionNames = cStrings(requirements.extensions);
    // Features go through the chained features2, so pEnabledFeatures must be null. The empty
    // braces mean no device layers.
    vk::DeviceCreateInfo createInfo({}, queues, {}, extensionNames, nullptr);
    createInfo.pNext = &features2;
    try {
        return physicalDevice.createDeviceUnique(createInfo);
    } catch (const vk::SystemError&) {
        return Error{"failed_create_device"};
    }
}

Result<uint32_t> findGraphicsFamily(std::span<const QueueFamily> families) {
    for (uint32_t i = 0; i < families.size(); ++i) {
        if (families[i].flags & vk::QueueFlagBits::eGraphics) {
            return i;
        }
    }
    return Error{"graphics_unavailable"};
}

Result<uint32_t> findComputeFamily(std::span<const QueueFamily> families) {
    std::optional<uint32_t> withTransfer;
    for (uint32_t i = 0; i < families.size(); ++i) {
        const auto flags = families[i].flags;
        // Only families with compute and without graphics are considered. For example, [G|C|T,
        // C|T, C] gives 2, [G|C|T, C|T] gives 1, and [G|C|T] gives compute_unavailable.
        if (!(flags & vk::QueueFlagBits::eCompute) || (flags & vk::QueueFlagBits::eGraphics)) {
            continue;
        }
        if (!(flags & vk::QueueFlagBits::eTransfer)) {
            return i;
        }
        if (!withTransfer) {
            withTransfer = i;
        }
    }
    if (withTransfer) {
        return *withTransfer;
    }
    return Error{"compute_unavailable"};
}

Result<uint32_t> findPresentFamily(std::span<const QueueFamily> families) {
    for (uint32_t i = 0; i < families.size(); ++i) {
        if (families[i].presentSupported) {
            return i;
        }
    }
    return Error{"present_unavailable"};
}

Result<uint32_t> findTransferFamily(std::span<const QueueFamily> families) {
    for (uint32_t i = 0; i < families.size(); ++i) {
        const auto flags = families[i].flags;
        // Only a family with transfer alone qualifies. There is no fallback to a graphics or
        // compute family, so the caller must handle the error.
        if ((flags & vk::QueueFlagBits::eTransfer) && !(flags & vk::QueueFlagBits::eGraphics) &&
            !(flags & vk::QueueFlagBits::eCompute)) {
            return i;
        }
    }
    return Error{"transfer_unavailable"};
}

// ----------------------------------------------------------------------------------------------
// System information

std::vector<std::string> queueFamilyCapabilities(vk::QueueFlags flags, bool present) {
    // Raw bits: the video-encode bit is only declared with the beta extensions.
    static constexpr std::pair<VkQueueFlags, const char*> names[] = {
        {0x1, "Graphics"},    {0x4, "Transfer"},    {0x2, "Compute"},    {0x100, "OpticalFlow"},
        {0x20, "VideoDecode"}, {0x40, "VideoEncode"}, {0x10, "Protected"}, {0x8, "SparseBinding"}};
    // The flags are tested as raw bits, so bits absent from the vk::QueueFlagBits of the headers
    // in use can still be named.
    const auto bits = static_cast<VkQueueFlags>(flags);
    std::vector<std::string> capabilities;
    // The table's order, not the bit values, sets the output order. For example,
    // Graphics|Compute|Transfer lists "Graphics", "Transfer", "Compute".
    for (const auto& [bit, name] : names) {
        if ((bits & bit) != 0) {
            capabilities.emplace_back(name);
        }
    }
    if (present) {
        capabilities.emplace_back("Present");
    }
    return capabilities;
}

std::string queueFamilyLine(uint32_t queueCount, const std::vector<std::string>& capabilities) {
    // fmt/ranges prints the vector as a bracketed list of quoted strings.
    return fmt::format("  Queue Family: {} x {}", queueCount, capabilities);
}

} // namespace bringup
