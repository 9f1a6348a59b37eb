// Device selection, queue lookups and the texts of bring-up, over plain descriptions.
#include "backend/DeviceBringup.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using bringup::PhysicalDeviceDescription;
using bringup::QueueFamily;
using Flag = vk::QueueFlagBits;
using Type = vk::PhysicalDeviceType;

// A device that meets every requirement of the renderer.
PhysicalDeviceDescription capableDevice(Type type, std::string name) {
    // The device offers Vulkan 1.3.250, every required extension and feature, one family with
    // graphics, compute, transfer and present, one surface format and FIFO. Each suitability check
    // passes, so a case can break exactly one of them.
    PhysicalDeviceDescription device;
    device.name = std::move(name);
    device.type = type;
    device.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 250);
    device.extensions = {"VK_KHR_push_descriptor"};
    for (const auto& extension : bringup::requiredExtensions()) {
        device.extensions.push_back(extension);
    }
    device.features = bringup::requiredFeatures();
    device.queueFamilies = {{Flag::eGraphics | Flag::eCompute | Flag::eTransfer, 1, true}};
    device.surfaceFormats = {{vk::Format::eB8G8R8A8Unorm, vk::ColorSpaceKHR::eSrgbNonlinear}};
    device.presentModes = {vk::PresentModeKHR::eFifo};
    return device;
}

// The other fields keep their defaults. The no-present cases below fail selection, which shows
// that these defaults require present support.
bringup::DeviceRequirements programRequirements() {
    bringup::DeviceRequirements requirements;
    requirements.extensions = bringup::requiredExtensions();
    requirements.features = bringup::requiredFeatures();
    return requirements;
}

// Folds a Result into one string: the decimal index on success, the error text otherwise. A case
// table can then compare both outcomes in one column.
template <typename T>
std::string outcome(const bringup::Result<T>& result) {
    return result ? std::to_string(result.value()) : std::string(result.error());
}

// The table shows the rules. A discrete device wins wherever it sits in the list. Otherwise the
// first suitable device in list order wins, so CPU before integrated gives 0. An unsuitable device
// is skipped entirely. An empty list has its own error.
TEST(DeviceBringupTest, SelectionPrefersDiscreteAndFallsBackToAnySuitableType) {
    const auto discrete = capableDevice(Type::eDiscreteGpu, "discrete");
    const auto integrated = capableDevice(Type::eIntegratedGpu, "integrated");
    const auto cpu = capableDevice(Type::eCpu, "llvmpipe");
    auto missingFeature = discrete;
    missingFeature.features.features10.drawIndirectFirstInstance = VK_FALSE;
    auto missingExtension = discrete;
    missingExtension.extensions.erase(missingExtension.extensions.begin() + 2); // VK_EXT_memory_budget
    auto noPresent = discrete;
    noPresent.queueFamilies[0].presentSupported = false;
    auto noFormats = discrete;
    noFormats.surfaceFormats.clear();
    auto noPresentModes = discrete;
    noPresentModes.presentModes.clear();
    auto vulkan12 = discrete;
    // Patch version 999 of 1.2 is still rejected, so the check looks at major and minor versions,
    // not the patch number.
    vulkan12.apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 999);

    struct Case {
        const char* what;
        std::vector<PhysicalDeviceDescription> devices;
        std::string expected;
    };
    const Case cases[] = {
        {"discrete after integrated", {integrated, discrete}, "1"},
        {"discrete first", {discrete, integrated}, "0"},
        {"integrated only", {integrated}, "0"},
        {"CPU only (this machine)", {cpu}, "0"},
        {"first of the other types", {cpu, integrated}, "0"},
        {"unsuitable discrete skipped", {missingFeature, integrated}, "1"},
        {"missing feature", {missingFeature}, "no_suitable_device"},
        {"missing extension", {missingExtension}, "no_suitable_device"},
        {"no present support", {noPresent}, "no_suitable_device"},
        {"no surface formats", {noFormats}, "no_suitable_device"},
        {"no present modes", {noPresentModes}, "no_suitable_device"},
        {"Vulkan 1.2", {vulkan12}, "no_suitable_device"},
        {"no devices", {}, "no_physical_devices_found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(bringup::selectPhysicalDevice(c.devices, programRequirements())), c.expected) << c.what;
    }
}

// With presentRequired false, devices with no present support, surface formats or present modes
// stay suitable. preferredType then picks the CPU device at index 1 over the discrete one at index
// 0.
TEST(DeviceBringupTest, HeadlessSelectionNeedsNoPresentAndHonoursThePreferredType) {
    auto discrete = capableDevice(Type::eDiscreteGpu, "discrete");
    auto cpu = capableDevice(Type::eCpu, "llvmpipe");
    for (auto* device : {&discrete, &cpu}) {
        device->queueFamilies[0].presentSupported = false;
        device->surfaceFormats.clear();
        device->presentModes.clear();
    }
    auto requirements = programRequirements();
    requirements.presentRequired = false;
    requirements.preferredType = Type::eCpu;
    const std::vector devices{discrete, cpu};
    EXPECT_EQ(outcome(bringup::selectPhysicalDevice(devices, requirements)), "1");
}

// Each row sets one member alone in required. available lacks only that member and must fail, then
// has it and must pass. A default DeviceFeatures requires nothing, so comparing two empty sets
// passes.
TEST(DeviceBringupTest, EveryFeatureMemberIsCompared) {
    // The first and last member of each structure bound the compared range.
    using Setter = std::function<void(bringup::DeviceFeatures&, VkBool32)>;
    const std::pair<const char*, Setter> members[] = {
        {"robustBufferAccess", [](auto& f, VkBool32 v) { f.features10.robustBufferAccess = v; }},
        {"inheritedQueries", [](auto& f, VkBool32 v) { f.features10.inheritedQueries = v; }},
        {"shaderDrawParameters", [](auto& f, VkBool32 v) { f.drawParameters.shaderDrawParameters = v; }},
        {"samplerMirrorClampToEdge", [](auto& f, VkBool32 v) { f.features12.samplerMirrorClampToEdge = v; }},
        {"subgroupBroadcastDynamicId", [](auto& f, VkBool32 v) { f.features12.subgroupBroadcastDynamicId = v; }},
        {"robustImageAccess", [](auto& f, VkBool32 v) { f.features13.robustImageAccess = v; }},
        {"maintenance4", [](auto& f, VkBool32 v) { f.features13.maintenance4 = v; }},
    };
    for (const auto& [name, set] : members) {
        bringup::DeviceFeatures required;
        set(required, VK_TRUE);
        // Starting from the full required set and toggling one member means only that member
        // decides the result.
        bringup::DeviceFeatures available = bringup::requiredFeatures();
        set(available, VK_FALSE);
        EXPECT_FALSE(bringup::supportsAll(available, required)) << name;
        set(available, VK_TRUE);
        EXPECT_TRUE(bringup::supportsAll(available, required)) << name;
    }
    EXPECT_TRUE(bringup::supportsAll(bringup::requiredFeatures(), bringup::requiredFeatures()));
    EXPECT_TRUE(bringup::supportsAll({}, {}));
}

TEST(DeviceBringupTest, RequiredFeaturesIncludeTheOnesIndirectDrawsAndStorageWritesNeed) {
    const auto required = bringup::requiredFeatures();
    EXPECT_TRUE(required.features10.drawIndirectFirstInstance);
    EXPECT_TRUE(required.features10.shaderStorageImageWriteWithoutFormat);
    EXPECT_TRUE(required.features13.synchronization2);
    EXPECT_FALSE(required.features10.geometryShader);
    EXPECT_EQ(bringup::requiredExtensions(),
              (std::vector<std::string>{"VK_KHR_swapchain", "VK_EXT_memory_budget", "VK_KHR_swapchain_mutable_format",
                                        "VK_KHR_maintenance4"}));
}

// The table shows the rules. Graphics and present go to a family with graphics or present support.
// Compute goes to a family without graphics, preferring one without transfer. Transfer goes only
// to a family with neither graphics nor compute. A single all-purpose family therefore gives no
// separate compute or transfer family.
TEST(DeviceBringupTest, QueueLookupsFollowTheFamilyRules) {
    const auto G = vk::QueueFlags(Flag::eGraphics);
    const auto C = vk::QueueFlags(Flag::eCompute);
    const auto T = vk::QueueFlags(Flag::eTransfer);
    const auto S = vk::QueueFlags(Flag::eSparseBinding);
    struct Case {
        const char* what;
        std::vector<QueueFamily> families;
        std::string graphics, compute, present, transfer;
    };
    const Case cases[] = {
        {"this machine", {{G | C | T | S, 1, true}}, "0", "compute_unavailable", "0", "transfer_unavailable"},
        {"G|C|T + C|T + T", {{G | C | T, 16, true}, {C | T, 8, false}, {T, 2, false}}, "0", "1", "0", "2"},
        {"G + C|T + C: compute without transfer wins",
         {{G, 1, true}, {C | T, 1, false}, {C, 1, false}},
         "0",
         "2",
         "0",
         "transfer_unavailable"},
        {"G + C|T + C|T: the first with transfer", {{G, 1, true}, {C | T, 1, false}, {C | T, 1, false}}, "0", "1", "0",
         "transfer_unavailable"},
        {"present on a later family", {{C | T, 1, false}, {G | T, 1, true}}, "1", "0", "1", "transfer_unavailable"},
        {"no graphics, no present", {{T, 1, false}, {C, 1, false}}, "graphics_unavailable", "1", "present_unavailable",
         "0"},
        {"no families", {}, "graphics_unavailable", "compute_unavailable", "present_unavailable",
         "transfer_unavailable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(bringup::findGraphicsFamily(c.families)), c.graphics) << c.what;
        EXPECT_EQ(outcome(bringup::findComputeFamily(c.families)), c.compute) << c.what;
        EXPECT_EQ(outcome(bringup::findPresentFamily(c.families)), c.present) << c.what;
        EXPECT_EQ(outcome(bringup::findTransferFamily(c.families)), c.transfer) << c.what;
    }
}

// Present comes last and depends only on the bool, not on the flags. Zero flags with no present
// print an empty list, and the count is printed as given.
TEST(DeviceBringupTest, QueueFamilyLineListsCapabilitiesInLogOrder) {
    struct Case {
        VkQueueFlags flags;
        uint32_t count;
        bool present;
        const char* line;
    };
    const Case cases[] = {
        {0xF, 1, true, R"(  Queue Family: 1 x ["Graphics", "Transfer", "Compute", "SparseBinding", "Present"])"},
        {0x1FF, 16, false,
         R"(  Queue Family: 16 x ["Graphics", "Transfer", "Compute", "OpticalFlow", "VideoDecode", "VideoEncode", "Protected", "SparseBinding"])"},
        {0x4, 2, false, R"(  Queue Family: 2 x ["Transfer"])"},
        {0x0, 1, true, R"(  Queue Family: 1 x ["Present"])"},
        {0x0, 0, false, R"(  Queue Family: 0 x [])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bringup::queueFamilyLine(c.count,
                                           bringup::queueFamilyCapabilities(vk::QueueFlags(c.flags), c.present)),
                  c.line);
    }
}

// The text is "[SEVERITY: types]", then the message, each on its own line. Types are joined by " |
// " in General, Validation, Performance order, and a type outside those three prints as Unknown.
TEST(DeviceBringupTest, DebugMessageTextNamesSeverityAndTypes) {
    using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    using MessageType = vk::DebugUtilsMessageTypeFlagBitsEXT;
    struct Case {
        Severity severity;
        vk::DebugUtilsMessageTypeFlagsEXT types;
        const char* text;
    };
    const Case cases[] = {
        {Severity::eError, MessageType::eValidation, "[ERROR: Validation]\nm\n"},
        {Severity::eWarning, MessageType::eGeneral | MessageType::eValidation | MessageType::ePerformance,
         "[WARNING: General | Validation | Performance]\nm\n"},
        {Severity::eWarning, MessageType::eGeneral | MessageType::ePerformance, "[WARNING: General | Performance]\nm\n"},
        {Severity::eInfo, MessageType::eDeviceAddressBinding, "[INFO: Unknown]\nm\n"},
        {Severity::eVerbose, MessageType::eGeneral, "[VERBOSE: General]\nm\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bringup::formatDebugMessage(c.severity, c.types, "m"), c.text);
    }
}

// These names go into the warning printed when selection falls back from a discrete GPU.
TEST(DeviceBringupTest, DeviceTypeNamesForTheFallbackWarning) {
    EXPECT_EQ(bringup::deviceTypeName(Type::eCpu), "CPU");
    EXPECT_EQ(bringup::deviceTypeName(Type::eIntegratedGpu), "integrated GPU");
    EXPECT_EQ(bringup::deviceTypeName(Type::eOther), "other");
}

} // namespace
