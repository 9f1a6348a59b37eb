// The fog in the application's own frames, in a small window on the X server with synchronization
// validation on: the free camera high above the city, looking down through the fog.
#include "Application.hpp"
#include "backend/Input.hpp"
#include "renderer/RenderSystem.hpp"
#include "support/ApplicationDriver.hpp"
#include "support/ChildChecks.hpp"
#include "support/SynchronizationValidation.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
// The free camera's start above the ground, and its speed with Shift held, in metres (a second).
constexpr float kStartHeight = 1.0f;
constexpr float kFastRise = 50.0f;

std::vector<double> luminances(const std::vector<glm::vec4>& colors) {
    std::vector<double> result;
    result.reserve(colors.size());
    for (const glm::vec4& c : colors) {
        result.push_back(0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b);
    }
    return result;
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (const double value : values) {
        sum += value;
    }
    return sum / double(values.size());
}

// Pearson's correlation of two pictures' luminances: near 1 when one shows what the other shows.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double meanA = mean(a);
    const double meanB = mean(b);
    double covariance = 0.0, varianceA = 0.0, varianceB = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        covariance += (a[i] - meanA) * (b[i] - meanB);
        varianceA += (a[i] - meanA) * (a[i] - meanA);
        varianceB += (b[i] - meanB) * (b[i] - meanB);
    }
    return covariance / std::sqrt(varianceA * varianceB);
}

void holdFastRise(GLFWwindow* window, int action) {
    Input::keyCallback(window, GLFW_KEY_LEFT_SHIFT, 0, action, 0);
    Input::keyCallback(window, GLFW_KEY_SPACE, 0, action, 0);
}

// The free camera climbs with Shift and Space held (50 m a second) to `height` and the mouse turns it to
// look straight down, at a moment of the show; then the same view without fog. The city shows through
// the fog: every value of the HDR image is finite, the picture is at least half as bright as without
// fog, and it follows that picture.
void lookDownScenario(const std::string& moment, float seconds, float height) {
    test::ChildChecks checks;
    test::enableSynchronizationValidation();
    test::prepareApplicationProcess();
    {
        test::ApplicationDriver driver(kWidth, kHeight);
        Settings& settings = driver.app.settings;
        settings.showGui = false;
        settings.debugCamera = true;
        settings.pauseAnimation = true;
        settings.showTime = seconds;
        GLFWwindow* window = driver.window();
        driver.frame(0.05);

        // A click captures the cursor; pulled far down, the mouse pitches the camera down to the vertical.
        Input::mouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        driver.frame(0.05);
        Input::mouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        Input::cursorPosCallback(window, x, y + 1000.0);
        driver.frame(0.05);
        holdFastRise(window, GLFW_PRESS);
        driver.frame((height - kStartHeight) / kFastRise);
        holdFastRise(window, GLFW_RELEASE);

        const auto hdrLuminances = [&] {
            driver.frame(0.05);
            return luminances(test::readPassHdrColor(*driver.app.vulkanContext, driver.app.renderSystem->targets));
        };
        const std::vector<double> fogged = hdrLuminances();
        settings.fogDensity = 0.0f;
        const std::vector<double> clear = hdrLuminances();
        const bool finite = std::all_of(fogged.begin(), fogged.end(), [](double l) { return std::isfinite(l); });
        checks.expect(finite, fmt::format("{}: every value of the HDR image is finite", moment));
        checks.expect(mean(fogged) > 0.5 * mean(clear),
                      fmt::format("{}: the fog does not darken the picture: mean luminance {} against {} without fog",
                                  moment, mean(fogged), mean(clear)));
        checks.expect(correlation(fogged, clear) > 0.5,
                      fmt::format("{}: the city shows through the fog: correlation {} with the picture without fog",
                                  moment, correlation(fogged, clear)));
    }
    checks.finish();
}

// 400 m and 600 m up, where the fog's extinction is below what a float holds and the way down to it
// grows it beyond that, by day and at night.
TEST(FogRendererWindowTest, FromHighUpTheCityShowsThroughTheFog) {
    const struct {
        const char* moment;
        float seconds;
        float height;
    } cases[] = {{"by day", 0.0f, 400.0f}, {"at night", 70.0f, 400.0f}, {"at night", 70.0f, 600.0f}};
    for (const auto& c : cases) {
        const std::string moment = fmt::format("{} from {} m", c.moment, c.height);
        SCOPED_TRACE(moment);
        EXPECT_EXIT(lookDownScenario(moment, c.seconds, c.height), ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
