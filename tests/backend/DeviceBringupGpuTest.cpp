// Instance creation through the bring-up layer on the machine's Vulkan loader: what the instance is
// created with is recorded, so later steps follow the instance rather than what the loader offers.
#include "backend/DeviceBringup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DeviceBringupGpuTest, InstanceRecordsTheExtensionsItEnabled) {
    const std::string maintenance = VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME;
    ASSERT_TRUE(bringup::isInstanceExtensionAvailable(maintenance)) << "this machine's loader offers it";
    const std::vector<std::string> required{VK_KHR_SURFACE_EXTENSION_NAME,
                                            VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME};
    struct Case {
        const char* name;
        std::vector<std::string> optional;
        std::vector<std::string> enabled;
    };
    const Case cases[] = {
        {"offered but not asked for", {}, required},
        {"asked for and offered", {maintenance}, {required[0], required[1], maintenance}},
        {"asked for, one not offered", {"VK_EXT_offered_nowhere", maintenance}, {required[0], required[1], maintenance}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bringup::InstanceSettings settings;
        settings.extensions = required;
        settings.optionalExtensions = c.optional;
        auto instance = bringup::createInstance(settings);
        ASSERT_TRUE(instance) << instance.error();
        EXPECT_EQ(instance.value().enabledExtensions, c.enabled);
        EXPECT_EQ(instance.value().isEnabled(maintenance), c.optional.size() > 0);
        EXPECT_FALSE(instance.value().isEnabled("VK_EXT_offered_nowhere"));
    }
}

} // namespace
