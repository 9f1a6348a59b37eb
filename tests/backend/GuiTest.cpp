#include "backend/Gui.hpp"
#include "support/FatalMessage.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GuiTest, VulkanResultCheckPassesSuccessOnlyAndNamesTheResult) {
    EXPECT_NO_THROW(imguiCheckVkResult(VK_SUCCESS));
    EXPECT_EQ(test::fatalMessage([] { imguiCheckVkResult(VK_ERROR_DEVICE_LOST); }),
              "ImGui Vulkan Error: ErrorDeviceLost");
    EXPECT_EQ(test::fatalMessage([] { imguiCheckVkResult(VK_INCOMPLETE); }), "ImGui Vulkan Error: Incomplete");
}

} // namespace
