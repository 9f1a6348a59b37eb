// The HDR colour of the application's own frames at 1600 x 900, in a window on the X server: every
// texel is finite, in views where a light lies on the line of sight and where a panel value typed as
// the largest float (Sky Tint, Sun Power) scales the light.
#include "Application.hpp"
#include "renderer/RenderSystem.hpp"
#include "support/ApplicationDriver.hpp"
#include "support/ChildChecks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 900;

struct View {
    const char* name;
    bool freeCamera; // at its start; else the scene camera
    float seconds;
    std::function<void(Settings&)> set = [](Settings&) {}; // panel values typed before the frame
};

void everyTexelIsFiniteScenario(const View& view) {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    {
        test::ApplicationDriver driver(kWidth, kHeight);
        Settings& settings = driver.app.settings;
        settings.showGui = false;
        settings.debugCamera = view.freeCamera;
        settings.pauseAnimation = true;
        settings.showTime = view.seconds;
        view.set(settings);
        driver.frame(0.05);
        const auto& extent = driver.app.vulkanContext->swapchain->extent;
        checks.expect(extent == vk::Extent2D(kWidth, kHeight),
                      fmt::format("the frame is {} x {}", extent.width, extent.height));
        const auto hdr = test::readPassHdrColor(*driver.app.vulkanContext, driver.app.renderSystem->targets);
        std::string notFinite;
        int count = 0;
        for (std::size_t i = 0; i < hdr.size(); ++i) {
            const glm::vec4& c = hdr[i];
            if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b)) {
                if (++count <= 5) {
                    notFinite += fmt::format(" ({}, {})", i % kWidth, i / kWidth);
                }
            }
        }
        checks.expect(count == 0, fmt::format("{}: {} texels are not finite:{}", view.name, count, notFinite));
    }
    checks.finish();
}

TEST(HdrColorWindowTest, EveryTexelOfTheLitSceneIsFinite) {
    const View views[] = {
        {"the free camera's start", true, 0.0f},
        {"the scene camera at 2.075 s", false, 2.075f},
        {"the scene camera at 54.85 s", false, 54.85f},
        {"the free camera's start, Sky Tint at the largest float", true, 0.0f,
         [](Settings& s) { s.skyTint = glm::vec3(std::numeric_limits<float>::max()); }},
        {"the free camera's start, Sun Power at the largest float", true, 0.0f,
         [](Settings& s) { s.sun.power = std::numeric_limits<float>::max(); }},
    };
    for (const View& view : views) {
        SCOPED_TRACE(view.name);
        EXPECT_EXIT(everyTexelIsFiniteScenario(view), ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
