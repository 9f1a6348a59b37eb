// The swapchain's choices from what a surface offers, including what this machine's Xvfb surface
// offers on lavapipe, and the wait while the window has no area.
#include "backend/Swapchain.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using Format = vk::Format;
using Space = vk::ColorSpaceKHR;
using Mode = vk::PresentModeKHR;

// The first offered format that is 8-bit UNORM in the sRGB nonlinear colour space wins;
// sRGB-encoded, 10-bit and other colour-space entries are passed over, and when none qualifies the
// result is empty.
TEST(SwapchainTest, SurfaceFormatIsTheFirstEightBitUnormOneInTheSrgbColourSpace) {
    struct Case {
        const char* name;
        std::vector<vk::SurfaceFormatKHR> offered;
        std::optional<vk::SurfaceFormatKHR> chosen;
    };
    const Case cases[] = {
        {"this machine",
         {{Format::eB8G8R8A8Srgb, Space::eSrgbNonlinear}, {Format::eB8G8R8A8Unorm, Space::eSrgbNonlinear}},
         vk::SurfaceFormatKHR{Format::eB8G8R8A8Unorm, Space::eSrgbNonlinear}},
        {"the surface's order decides",
         {{Format::eR8G8B8A8Unorm, Space::eSrgbNonlinear}, {Format::eB8G8R8A8Unorm, Space::eSrgbNonlinear}},
         vk::SurfaceFormatKHR{Format::eR8G8B8A8Unorm, Space::eSrgbNonlinear}},
        {"other colour spaces are skipped",
         {{Format::eB8G8R8A8Unorm, Space::eExtendedSrgbLinearEXT},
          {Format::eA2B10G10R10UnormPack32, Space::eSrgbNonlinear},
          {Format::eR8G8B8A8Unorm, Space::eSrgbNonlinear}},
         vk::SurfaceFormatKHR{Format::eR8G8B8A8Unorm, Space::eSrgbNonlinear}},
        {"sRGB-encoded formats only", {{Format::eB8G8R8A8Srgb, Space::eSrgbNonlinear}}, std::nullopt},
        {"nothing offered", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseSurfaceFormat(c.offered), c.chosen);
    }
}

TEST(SwapchainTest, PresentModeOfTheHighestRankIsChosen) {
    struct Case {
        std::vector<Mode> offered;
        std::optional<Mode> chosen;
    };
    // The cases fix the order MAILBOX above FIFO_RELAXED above FIFO above IMMEDIATE;
    // shared-refresh modes are never chosen, so a list of only those gives nothing.
    const Case cases[] = {
        {{Mode::eImmediate, Mode::eMailbox, Mode::eFifo, Mode::eFifoRelaxed}, Mode::eMailbox}, // this machine
        {{Mode::eFifo, Mode::eMailbox}, Mode::eMailbox},
        {{Mode::eFifo, Mode::eImmediate}, Mode::eFifo},
        {{Mode::eImmediate, Mode::eFifoRelaxed, Mode::eFifo}, Mode::eFifoRelaxed},
        {{Mode::eSharedDemandRefresh, Mode::eImmediate}, Mode::eImmediate},
        {{Mode::eSharedDemandRefresh, Mode::eSharedContinuousRefresh}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.offered.size()) + " modes offered");
        EXPECT_EQ(choosePresentMode(c.offered), c.chosen);
    }
    // Shared-refresh modes rank -1, below every mode that can be chosen.
    EXPECT_EQ(presentModeRank(Mode::eSharedDemandRefresh), -1);
}

// Three images are asked for, raised to the surface minimum and lowered to its maximum, where a
// maximum of 0 sets no upper limit: min 1 max 2 gives 2, min 4 max 0 gives 4, min 2 max 8 gives 3.
TEST(SwapchainTest, ImageCountIsThreeWithinTheSurfaceLimits) {
    struct Case {
        uint32_t minImageCount, maxImageCount, chosen;
    };
    for (const auto& [minCount, maxCount, chosen] :
         {Case{1, 2, 2}, Case{4, 0, 4} /* this machine with MAILBOX */, Case{3, 0, 3}, Case{2, 8, 3}, Case{1, 1, 1},
          Case{2, 3, 3}, Case{5, 6, 5}}) {
        SCOPED_TRACE(fmt::format("min {} max {}", minCount, maxCount));
        EXPECT_EQ(chooseImageCount(minCount, maxCount), chosen);
    }
}

TEST(SwapchainTest, ExtentIsTheFramebufferSizeClampedToTheSurfaceLimits) {
    struct Case {
        std::pair<int, int> framebuffer;
        vk::Extent2D minExtent, maxExtent, chosen;
    };
    // Each axis is clamped on its own: 640 x 5000 within 1..4096 gives 640 x 4096, and a width of
    // -1 or a height of 0 rises to the minimum 1.
    for (const auto& [framebuffer, minExtent, maxExtent, chosen] : {
             Case{{1600, 900}, {1, 1}, {1280, 720}, {1280, 720}},
             Case{{1600, 900}, {1600, 900}, {1600, 900}, {1600, 900}}, // this machine: the window's size
             Case{{100, 50}, {200, 200}, {4096, 4096}, {200, 200}},
             Case{{640, 5000}, {1, 1}, {4096, 4096}, {640, 4096}},
             Case{{-1, 0}, {1, 1}, {4096, 4096}, {1, 1}},
         }) {
        SCOPED_TRACE(fmt::format("{} x {}", framebuffer.first, framebuffer.second));
        EXPECT_EQ(chooseExtent(framebuffer, minExtent, maxExtent), chosen);
    }
}

TEST(SwapchainTest, AcquisitionResultsGiveAnImageARebuildOrNothing) {
    using R = vk::Result;
    struct Case {
        R result;
        AdvanceResult advanced;
    };
    // Success and suboptimal both hand out an image, out of date rebuilds, and timeout or
    // not-ready yield nothing without failing.
    for (const auto& [result, advanced] : {Case{R::eSuccess, AdvanceResult::Acquired},
                                           Case{R::eSuboptimalKHR, AdvanceResult::Acquired},
                                           Case{R::eErrorOutOfDateKHR, AdvanceResult::Rebuilt},
                                           Case{R::eTimeout, AdvanceResult::NoImage},
                                           Case{R::eNotReady, AdvanceResult::NoImage}}) {
        SCOPED_TRACE(vk::to_string(result));
        EXPECT_EQ(advanceResultOf(result), advanced);
    }
    // Any other result throws, even VK_INCOMPLETE, which is not an error code, and the message
    // names the acquire call.
    for (const R failure : {R::eErrorDeviceLost, R::eErrorSurfaceLostKHR, R::eIncomplete}) {
        SCOPED_TRACE(vk::to_string(failure));
        try {
            advanceResultOf(failure);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            EXPECT_TRUE(std::string_view(error.what()).starts_with("vk::Device::acquireNextImageKHR: "))
                << error.what();
        }
    }
}

TEST(SwapchainTest, WaitsForEventsWhileTheFramebufferHasNoArea) {
    struct Case {
        std::deque<std::pair<int, int>> sizes;
        int waits;
    };
    // Each case is taken by value so its deque of sizes can be popped; the wait ends only once
    // both width and height are non-zero, so 800 x 0 and 0 x 600 still wait, giving three waits
    // before 800 x 600.
    for (auto [sizes, waits] : {Case{{{800, 600}}, 0}, Case{{{0, 0}, {800, 0}, {0, 600}, {800, 600}}, 3}}) {
        SCOPED_TRACE(waits);
        int waited = 0;
        // The first callback yields the next scripted framebuffer size and the second counts the
        // waits between them; a first size with area returns at once without waiting.
        const auto size = waitForFramebufferArea(
            [&] {
                const auto next = sizes.front();
                sizes.pop_front();
                return next;
            },
            [&] { ++waited; });
        EXPECT_EQ(size, std::make_pair(800, 600));
        EXPECT_EQ(waited, waits);
    }
}

} // namespace
