#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Instance, physical-device selection, device creation and queue lookup. Every decision is a pure
// function over plain descriptions, so it can be tested without a GPU; the few functions that talk
// to Vulkan only gather those descriptions and create the objects.
namespace bringup {

// A failed bring-up step, named like the errors of the usual bring-up library
// ("no_suitable_device", "present_unavailable", ...): the name is the whole message.
struct Error {
    std::string_view name;
};

template <typename T>
class Result {
public:
    Result(T value) : content(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : content(std::in_place_index<1>, error) {}

    explicit operator bool() const { return content.index() == 0; }
    T& value() & { return std::get<0>(content); }
    T&& value() && { return std::get<0>(std::move(content)); }
    const T& value() const& { return std::get<0>(content); }
    std::string_view error() const { return std::get<1>(content).name; }

private:
    std::variant<T, Error> content;
};

// ----------------------------------------------------------------------------------------------
// Instance

// vkGetInstanceProcAddr of the Vulkan loader, loaded once per process.
PFN_vkGetInstanceProcAddr loaderProcAddr();

// Points the global dispatcher at the loader (the functions usable without an instance).
void initBaseDispatcher();

bool isInstanceExtensionAvailable(std::string_view name);
bool isInstanceLayerAvailable(std::string_view name);

inline constexpr const char* validationLayer = "VK_LAYER_KHRONOS_validation";
inline constexpr const char* synchronization2Layer = "VK_LAYER_KHRONOS_synchronization2";

struct InstanceSettings {
    // Must all be present, in this order (duplicates are dropped).
    std::vector<std::string> extensions;
    // Enabled only when the loader offers them.
    std::vector<std::string> optionalExtensions;
    // Validation layer (when installed), the synchronization2 layer (when installed), the debug-utils
    // extension and a messenger that is also chained into instance creation.
    bool validation = false;
    PFN_vkDebugUtilsMessengerCallbackEXT messengerCallback = nullptr; // null: the default callback
    void* messengerUserData = nullptr;
    vk::DebugUtilsMessageSeverityFlagsEXT messageSeverities =
        vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning | vk::DebugUtilsMessageSeverityFlagBitsEXT::eError;
    vk::DebugUtilsMessageTypeFlagsEXT messageTypes = vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                                                     vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation |
                                                     vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance;
};

struct InstanceBundle {
    vk::UniqueInstance instance;
    vk::UniqueDebugUtilsMessengerEXT debugMessenger; // null without validation
    // What the instance was created with: the required ones and the offered optional ones.
    std::vector<std::string> enabledExtensions;

    bool isEnabled(std::string_view extension) const;
};

// Requires Vulkan 1.3 and loads the instance-level functions into the global dispatcher.
// Errors: vulkan_version_1_3_unavailable, requested_extensions_not_present, failed_create_instance,
// failed_create_debug_messenger.
Result<InstanceBundle> createInstance(const InstanceSettings& settings);

// The default messenger's text: "[WARNING: Validation]\n<message>\n".
std::string formatDebugMessage(vk::DebugUtilsMessageSeverityFlagBitsEXT severity,
                               vk::DebugUtilsMessageTypeFlagsEXT types, std::string_view message);

// Writes formatDebugMessage to standard output and lets the call go on.
VKAPI_ATTR VkBool32 VKAPI_CALL defaultDebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT types,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                    void* userData);

// ----------------------------------------------------------------------------------------------
// Physical devices

// Feature structures compared member by member; pNext is never followed.
struct DeviceFeatures {
    vk::PhysicalDeviceFeatures features10;
    vk::PhysicalDeviceShaderDrawParametersFeatures drawParameters;
    vk::PhysicalDeviceVulkan12Features features12;
    vk::PhysicalDeviceVulkan13Features features13;
};

// True when every feature set in `required` is set in `available`.
bool supportsAll(const DeviceFeatures& available, const DeviceFeatures& required);

// What the renderer needs of a device.
DeviceFeatures requiredFeatures();
std::vector<std::string> requiredExtensions();

struct QueueFamily {
    vk::QueueFlags flags;
    uint32_t queueCount = 0;
    bool presentSupported = false; // to the surface given when describing
};

// Everything selection looks at, gathered once per device.
struct PhysicalDeviceDescription {
    std::string name;
    vk::PhysicalDeviceType type = vk::PhysicalDeviceType::eOther;
    uint32_t apiVersion = 0;
    std::vector<std::string> extensions;
    DeviceFeatures features;
    std::vector<QueueFamily> queueFamilies;
    std::vector<vk::SurfaceFormatKHR> surfaceFormats;
    std::vector<vk::PresentModeKHR> presentModes;
};

struct DeviceRequirements {
    uint32_t apiVersion = VK_API_VERSION_1_3;
    std::vector<std::string> extensions;
    DeviceFeatures features;
    // A family presents to the surface, which has formats and present modes.
    bool presentRequired = true;
    vk::PhysicalDeviceType preferredType = vk::PhysicalDeviceType::eDiscreteGpu;
};

bool isSuitable(const PhysicalDeviceDescription& device, const DeviceRequirements& requirements);

// The first suitable device of the preferred type, else the first suitable device of any type.
// Errors: no_physical_devices_found, no_suitable_device.
Result<std::size_t> selectPhysicalDevice(std::span<const PhysicalDeviceDescription> devices,
                                         const DeviceRequirements& requirements);

// A null surface leaves present support off and the surface lists empty.
PhysicalDeviceDescription describePhysicalDevice(vk::PhysicalDevice device, vk::SurfaceKHR surface);

// "discrete GPU", "integrated GPU", "virtual GPU", "CPU", "other".
std::string_view deviceTypeName(vk::PhysicalDeviceType type);

// ----------------------------------------------------------------------------------------------
// Device and queues

// One queue of priority 1.0 per family, the required features chained, the required extensions.
// Errors: failed_create_device.
Result<vk::UniqueDevice> createDevice(vk::PhysicalDevice physicalDevice, const PhysicalDeviceDescription& description,
                                      const DeviceRequirements& requirements);

// The first family with graphics. Errors: graphics_unavailable.
Result<uint32_t> findGraphicsFamily(std::span<const QueueFamily> families);
// Among families with compute but without graphics, the first without transfer, else the first.
// Errors: compute_unavailable.
Result<uint32_t> findComputeFamily(std::span<const QueueFamily> families);
// The first family that presents to the surface. Errors: present_unavailable.
Result<uint32_t> findPresentFamily(std::span<const QueueFamily> families);
// A family with transfer and neither graphics nor compute. Errors: transfer_unavailable.
Result<uint32_t> findTransferFamily(std::span<const QueueFamily> families);

// ----------------------------------------------------------------------------------------------
// System information

// The capability names of a queue family in log order: "Graphics", "Transfer", "Compute",
// "OpticalFlow", "VideoDecode", "VideoEncode", "Protected", "SparseBinding", then "Present".
std::vector<std::string> queueFamilyCapabilities(vk::QueueFlags flags, bool present);

// "  Queue Family: 1 x [\"Graphics\", \"Present\"]"
std::string queueFamilyLine(uint32_t queueCount, const std::vector<std::string>& capabilities);

} // namespace bringup
