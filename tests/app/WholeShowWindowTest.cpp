// The whole show through the application's own frames, in a small window on the X server with
// validation on: played from P past its end and restarted, and pictured at its key moments against
// the reference pictures under tests/references (scripts/update-references.sh makes them anew).
#include "Application.hpp"
#include "backend/VulkanContext.hpp"
#include "backend/Window.hpp"
#include "renderer/RenderSystem.hpp"
#include "scene/Camera.hpp"
#include "scene/Gltf.hpp"
#include "scene/SceneAnimator.hpp"
#include "scene/SceneLoader.hpp"
#include "support/ApplicationDriver.hpp"
#include "support/ChildChecks.hpp"
#include "support/ImageCompare.hpp"
#include "support/LogCapture.hpp"
#include "support/SynchronizationValidation.hpp"
#include "support/WindowCapture.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// Set by scripts/update-references.sh: the pictures are written there, each beside its reference and
// their difference, and nothing is judged.
constexpr const char* kPictureOutputVariable = "VELMORA_PICTURE_OUTPUT";

// The lines of the log that hold `part`.
std::string linesWith(const std::string& log, const std::string& part) {
    std::istringstream lines(log);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) {
            result += line + '\n';
        }
    }
    return result;
}

// ------------------------------------------------------------------------------------------------
// The whole show

constexpr float kPlaybackSpeed = 8.0f;
constexpr double kTimeStep = 0.2; // seconds a frame
constexpr float kShowStep = 1.6f; // of show time a frame

void wholeShowScenario() {
    test::ChildChecks checks;
    test::enableSynchronizationValidation();
    test::prepareApplicationProcess();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    test::LogCapture log;
    {
        test::ApplicationDriver show(kWidth, kHeight);
        Application& app = show.app;
        Settings& settings = app.settings;
        settings.playbackSpeed = kPlaybackSpeed;
        uint64_t frames = 0;
        const auto frame = [&] {
            show.frame(kTimeStep);
            ++frames;
            expect(app.renderSystem->frameCount == frames, fmt::format("frame {} presented", frames));
        };

        // Before P: the free camera, the GUI, the clock standing at 0.
        frame();
        expect(settings.showTime == 0.0f && settings.pauseAnimation && settings.showGui && settings.debugCamera,
               "the debug start stands still at 0 s with the GUI and the free camera");
        expect(app.vulkanContext->swapchain->extent == vk::Extent2D(kWidth, kHeight), "the frames are 320 x 180");

        test::sendKey(show.window(), XK_p);
        frame();
        expect(!settings.pauseAnimation && !settings.debugCamera, "P starts the show from the scene camera");
        float previous = settings.showTime;
        expect(previous > 0.0f, "the clock runs");

        // Halfway through, F3 takes the GUI away; the rest of the show plays without it.
        bool guiHidden = false;
        while (settings.showTime < 142.0f && frames < 200) {
            if (!guiHidden && settings.showTime >= 70.0f) {
                test::sendKey(show.window(), XK_F3);
                guiHidden = true;
            }
            frame();
            expect(std::abs(settings.showTime - previous - kShowStep) < 1e-3f,
                   fmt::format("the clock goes on by {} s at {} s", kShowStep, previous));
            previous = settings.showTime;
        }
        expect(settings.showTime >= 142.0f, fmt::format("the show plays past its end, to {} s", settings.showTime));
        expect(!settings.showGui, "F3 hid the GUI");
        expect(settings.sun.elevation == -24.0f && settings.fogDensity == 0.2f && settings.risingLights,
               "the show ends at night, in the fog, with the spiral lights");

        // P after the end: the show starts again from the beginning, and its first entry undoes the night.
        test::sendKey(show.window(), XK_p);
        frame();
        expect(std::abs(settings.showTime - kShowStep) < 1e-3f && !settings.pauseAnimation, "P restarts the show");
        expect(settings.sun.elevation == 40.0f && settings.fogDensity == 0.015f, "the restart brings the day back");
    }
    const std::string text = log.text();
    expect(test::occurrences(text, "[ERR ") == 0, "no ERR line:\n" + linesWith(text, "[ERR "));
    // The one swapchain rebuild is the shrinking of the window before the first frame.
    expect(test::occurrences(text, "Swapchain needs recreation") == 1 && test::occurrences(text, "VK_SUBOPTIMAL_KHR") == 0,
           "every frame was presented:\n" + linesWith(text, "Swapchain"));
    checks.finish();
}

TEST(WholeShowWindowTest, PlaysFromPPastTheEndAndRestartsWithoutValidationMessages) {
    EXPECT_EXIT(wholeShowScenario(), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------------------------------------
// Pictures of the show's moments

struct Moment {
    const char* name; // of the reference picture, without ".png"
    float seconds;
};

constexpr Moment kMoments[] = {
    {"show_000s", 0.0f},   // before P
    {"show_012s", 12.0f},  // the vans cross
    {"show_035s", 35.0f},  // the blob by the dumpster
    {"show_055s", 55.0f},  // the sunset under way
    {"show_070s", 70.0f},  // night: lamps and fog
    {"show_110s", 110.0f}, // the spiral of lights rising
    {"show_125s", 125.0f}, // the UFO
};

fs::path referencePath(const Moment& moment) {
    return fs::path(VELMORA_SOURCE_DIR) / "tests" / "references" / (std::string(moment.name) + ".png");
}

// Renders every moment in turn, in one process, from the scene camera without the GUI: the show is
// paused and its clock set to the moment, and each frame comes a second of real time after the last
// (the blob and the spiral lights move by that much). `change` alters the settings first. Returns, per
// moment, how the picture compares with its reference; failures are written to `failures`.
struct MomentResult {
    std::string name;
    bool hasReference = false;
    test::PictureComparison comparison;

    std::string describe() const {
        return hasReference ? comparison.describe() : "there is no reference picture " + name + ".png";
    }
};

std::vector<MomentResult> renderMoments(const std::function<void(Settings&)>& change, const fs::path& failures,
                                        const fs::path& output) {
    std::vector<MomentResult> results;
    test::ApplicationDriver show(kWidth, kHeight);
    Settings& settings = show.app.settings;
    settings.showGui = false;
    settings.debugCamera = false;
    settings.pauseAnimation = true;
    change(settings);
    // Whatever the window shows before its first frame: the first picture is what replaces it.
    test::Picture previous = test::captureWindow(show.window());
    for (const Moment& moment : kMoments) {
        settings.showTime = moment.seconds;
        show.frame(1.0);
        test::Picture picture = test::captureNextFrame(show.window(), previous);
        const fs::path reference = referencePath(moment);
        const bool hasReference = fs::exists(reference);
        const test::Picture expected = hasReference ? test::readPng(reference) : test::Picture();
        const test::PictureComparison comparison = test::comparePictures(picture, expected);
        const fs::path directory = !output.empty() ? output : comparison.passes ? fs::path() : failures;
        if (!directory.empty()) {
            test::writePng(directory / (std::string(moment.name) + ".png"), picture);
            test::writePng(directory / (std::string(moment.name) + "-review.png"), test::sideBySide(expected, picture));
        }
        results.push_back({moment.name, hasReference, comparison});
        previous = std::move(picture);
    }
    return results;
}

void picturesScenario(const fs::path& failures) {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    const char* outputVariable = std::getenv(kPictureOutputVariable);
    const fs::path output = outputVariable != nullptr ? fs::path(outputVariable) : fs::path();
    const auto results = renderMoments([](Settings&) {}, failures, output);
    std::ofstream summary;
    if (!output.empty()) {
        summary.open(output / "comparison.txt");
    }
    for (const MomentResult& result : results) {
        summary << result.name << ": " << result.describe() << '\n';
        checks.expect(!output.empty() || result.comparison.passes,
                      fmt::format("{} matches its reference: {}; see {}", result.name, result.describe(),
                                  failures.string()));
    }
    summary.close(); // finish() exits without unwinding
    checks.finish();
}

TEST(WholeShowWindowTest, PicturesOfTheShowsMomentsMatchTheirReferences) {
    const fs::path failures = test::failedPictureDirectory("PicturesOfTheShowsMomentsMatchTheirReferences");
    EXPECT_EXIT(picturesScenario(failures), ::testing::ExitedWithCode(0), "");
}

// The thresholds let a driver's rounding through but not a pass that is missing: without bloom, the
// low sun no longer glows and the sunset picture fails.
void missingPassScenario(const fs::path& failures) {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    const auto results = renderMoments([](Settings& settings) { settings.bloomLevels.fill(0.0f); }, failures, {});
    for (const MomentResult& result : results) {
        if (result.name == "show_055s") {
            checks.expect(result.hasReference && !result.comparison.passes,
                          "without bloom the sunset picture fails: " + result.describe());
        }
    }
    checks.finish();
}

TEST(WholeShowWindowTest, APictureWithoutBloomFailsItsReference) {
    if (std::getenv(kPictureOutputVariable) != nullptr) {
        GTEST_SKIP() << "the references are being made anew";
    }
    const fs::path failures = test::failedPictureDirectory("APictureWithoutBloomFailsItsReference");
    EXPECT_EXIT(missingPassScenario(failures), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------------------------------------
// Haze

// The luminance (0 to 255) that only one pixel in a hundred of a part of the picture exceeds: its
// brightest things, a stray pixel aside. The part spans [x0, x1) x [y0, y1) in shares of the picture.
double brightestIn(const test::Picture& picture, double x0, double x1, double y0, double y1, bool outside = false) {
    std::vector<double> values;
    for (uint32_t y = uint32_t(y0 * picture.height); y < uint32_t(y1 * picture.height); ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const bool in = x >= uint32_t(x0 * picture.width) && x < uint32_t(x1 * picture.width);
            if (in != outside) {
                const uint8_t* p = picture.pixel(x, y);
                values.push_back(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]);
            }
        }
    }
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() * 99 / 100];
}

// How bright the far end of the street, in the middle of the free camera's view, is against the near
// façades at both sides, above the street.
double farAgainstNear(const test::Picture& picture) {
    const double far = brightestIn(picture, 0.42, 0.58, 0.15, 0.6);
    const double near = brightestIn(picture, 0.3, 0.7, 0.0, 0.6, true);
    return far / std::max(near, 1.0);
}

// The sunset thickens the fog from a density of 0.015 to 0.2. Seen from the free camera, which stands
// still down the street: in the afternoon the far end of the street is as bright as the near façades;
// by night the fog hides it, lit windows and all, while the near windows still shine.
void hazeScenario() {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    {
        test::ApplicationDriver show(kWidth, kHeight);
        Settings& settings = show.app.settings;
        settings.showGui = false;
        settings.debugCamera = true;
        settings.pauseAnimation = true;
        test::Picture previous = test::captureWindow(show.window());
        const auto pictureAt = [&](float seconds) {
            settings.showTime = seconds;
            show.frame(1.0);
            previous = test::captureNextFrame(show.window(), previous);
            return previous;
        };
        const test::Picture before = pictureAt(40.0f);
        checks.expect(settings.fogDensity == 0.015f, fmt::format("the afternoon's fog is thin: {}", settings.fogDensity));
        const test::Picture after = pictureAt(70.0f);
        checks.expect(settings.fogDensity == 0.2f, fmt::format("the night's fog is thick: {}", settings.fogDensity));
        checks.expect(farAgainstNear(after) < 0.5 * farAgainstNear(before),
                      fmt::format("the far end of the street fades into the night's fog: far against near {} before, "
                                  "{} after",
                                  farAgainstNear(before), farAgainstNear(after)));
    }
    checks.finish();
}

TEST(WholeShowWindowTest, AfterTheSunsetThePictureIsHazierThanBefore) {
    EXPECT_EXIT(hazeScenario(), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------------------------------------
// The sky

// The mean brightness (r + g + b) of the picture's top row.
double topRowBrightness(const test::Picture& picture) {
    double sum = 0.0;
    for (uint32_t x = 0; x < picture.width; ++x) {
        const uint8_t* p = picture.pixel(x, 0);
        sum += double(p[0]) + p[1] + p[2];
    }
    return sum / double(picture.width);
}

// The scene camera's first picture has the evening sky above the city: the top row is mostly bright
// and bluish, not the black of an empty background. After the sunset the night sky there is far darker.
void skyScenario() {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    {
        test::ApplicationDriver show(kWidth, kHeight);
        Settings& settings = show.app.settings;
        settings.showGui = false;
        settings.debugCamera = false;
        test::Picture previous = test::captureWindow(show.window());
        show.frame(1.0 / 60.0);
        const test::Picture evening = test::captureNextFrame(show.window(), previous);
        uint32_t sky = 0;
        for (uint32_t x = 0; x < evening.width; ++x) {
            const uint8_t* p = evening.pixel(x, 0);
            sky += p[2] > p[0] && p[0] + p[1] + p[2] > 3 * 150 ? 1 : 0;
        }
        checks.expect(sky > evening.width / 2, fmt::format("the top of the first picture is sky: {} of {} pixels",
                                                           sky, evening.width));

        settings.pauseAnimation = true;
        settings.showTime = 70.0f;
        show.frame(1.0);
        const test::Picture night = test::captureNextFrame(show.window(), evening);
        checks.expect(topRowBrightness(night) < topRowBrightness(evening) / 10.0,
                      fmt::format("the night sky is far darker: {} against {}", topRowBrightness(night),
                                  topRowBrightness(evening)));
    }
    checks.finish();
}

TEST(WholeShowWindowTest, TheSkyShowsAboveTheCityAndDarkensAfterTheSunset) {
    EXPECT_EXIT(skyScenario(), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------------------------------------
// The blob by the dumpster

// Where the "Blob" node stands in the scene camera's picture at a moment of the show, in pixels from
// the top left, as the scene file places both.
glm::vec2 blobOnScreen(float seconds) {
    const gltf::Scene file = gltf::Loader().load("resources/scenes/city_scene.glb");
    const scene::Scene city(scene::SceneLoader::createSceneData(file), scene::GpuData());
    SceneAnimator animator(city);
    Camera camera(1.2217305f, 0.001f, animator.sampleNode("Camera", seconds));
    camera.width = float(kWidth);
    camera.height = float(kHeight);
    camera.updateProjection();
    const glm::vec4 clip = camera.projection * camera.view * glm::vec4(animator.samplePosition("Blob", seconds), 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {(0.5f + 0.5f * ndc.x) * float(kWidth), (0.5f - 0.5f * ndc.y) * float(kHeight)};
}

void blobScenario() {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    constexpr float kSeconds = 35.0f;
    const glm::vec2 blob = blobOnScreen(kSeconds);
    expect(blob.x > 0.0f && blob.x < float(kWidth) && blob.y > 0.0f && blob.y < float(kHeight),
           fmt::format("the blob's node is in the picture at {} s: ({}, {})", kSeconds, blob.x, blob.y));
    {
        test::ApplicationDriver show(kWidth, kHeight);
        Settings& settings = show.app.settings;
        settings.showGui = false;
        settings.debugCamera = false;
        settings.pauseAnimation = true;
        settings.showTime = kSeconds;
        test::Picture previous = test::captureWindow(show.window());
        // The blob takes the show's values one frame after the show has set them.
        show.frame(1.0);
        show.frame(1.0);
        const test::Picture withBlob = test::captureNextFrame(show.window(), previous);
        settings.renderBlob = false;
        show.frame(1.0);
        const test::Picture withoutBlob = test::captureNextFrame(show.window(), withBlob);

        // Within a unit and a half of the node (about 30 pixels at this distance), and beyond.
        constexpr float kNear = 30.0f;
        std::size_t near = 0;
        std::size_t far = 0;
        for (uint32_t y = 0; y < uint32_t(kHeight); ++y) {
            for (uint32_t x = 0; x < uint32_t(kWidth); ++x) {
                int difference = 0;
                for (int c = 0; c < 3; ++c) {
                    difference = std::max(difference, std::abs(int(withBlob.pixel(x, y)[c]) - int(withoutBlob.pixel(x, y)[c])));
                }
                if (difference > 5) {
                    ++(glm::distance(glm::vec2(float(x) + 0.5f, float(y) + 0.5f), blob) < kNear ? near : far);
                }
            }
        }
        expect(near >= 40, fmt::format("the blob changes the picture where it stands: {} pixels", near));
        expect(far <= 10, fmt::format("and nothing elsewhere: {} pixels", far));
    }
    checks.finish();
}

TEST(WholeShowWindowTest, TheBlobStandsByTheDumpsterAtThirtyFiveSeconds) {
    EXPECT_EXIT(blobScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
