#include "support/GpuTestContext.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; the thread-safe style re-executes the binary, which keeps GLFW and Vulkan
    // state of the parent out of the child.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    const int result = RUN_ALL_TESTS();
    test::GpuTestContext::release();
    return result;
}
