// The program end to end on the X server: started in a directory with the built resources, driven by
// key events, closed like a window manager would.
#include "Settings.hpp"
#include "SettingsWindow.hpp"
#include "backend/Gui.hpp"
#include "renderer/RenderSystem.hpp"
#include "support/ApplicationDriver.hpp"
#include "support/ChildChecks.hpp"
#include "support/ChildWindow.hpp"
#include "support/HeadlessGui.hpp"
#include "support/Subprocess.hpp"

#include <AL/al.h>
#include <GLFW/glfw3.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// GLFW's X11 connection (glfw3native.h would also pull in the XRandR headers, which are not needed here).
extern "C" Display* glfwGetX11Display(void);

namespace {

namespace fs = std::filesystem;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ScreenImage = std::unique_ptr<XImage, ImageDeleter>;

// Links the built resources into `target`, except `leftOut` (relative, empty for none). The shaders
// are a copy, so that a test can break one.
void provideResources(const fs::path& source, const fs::path& target, const fs::path& leftOut) {
    fs::create_directory(target);
    for (const auto& entry : fs::directory_iterator(source)) {
        const fs::path name = entry.path().filename();
        if (!leftOut.empty() && name == *leftOut.begin()) {
            if (leftOut != name) {
                provideResources(entry.path(), target / name, leftOut.lexically_relative(name));
            }
        } else if (name == "shaders") {
            fs::copy(entry.path(), target / name, fs::copy_options::recursive);
        } else {
            fs::create_symlink(entry.path(), target / name);
        }
    }
}

// The program in a working directory of its own, with the built resources.
class RunningProgram {
public:
    // `environment` adds settings of the libraries the program uses.
    explicit RunningProgram(bool debug, std::optional<std::string> scene = std::nullopt, const fs::path& leftOut = {},
                            const std::map<std::string, std::string>& environment = {}) {
        provideResources(fs::path(VELMORA_SOURCE_DIR) / "resources", resources(), leftOut);
        // Windows of other programs may vanish while we look at them: ignore such errors.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay(nullptr);
        if (display != nullptr) {
            // The program's window has no background: it shows this white backdrop until a frame is
            // presented into it, whatever the frame looks like.
            backdrop = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, screenWidth(), screenHeight(),
                                           0, WhitePixel(display, DefaultScreen(display)),
                                           WhitePixel(display, DefaultScreen(display)));
            XMapWindow(display, backdrop);
            XSync(display, False);
            before = captureScreen();
        }

        test::ProcessOptions options;
        options.workingDirectory = directory.path();
        options.environment["DEBUG"] = debug ? std::optional<std::string>("1") : std::nullopt;
        options.environment["SCENE"] = std::move(scene);
        options.environment["ALSOFT_DRIVERS"] = "null"; // no sound card here
        for (const auto& [name, value] : environment) {
            options.environment[name] = value;
        }
        options.timeoutSeconds = 400;
        process = std::make_unique<test::ChildProcess>(VELMORA_EXECUTABLE, std::vector<std::string>{}, options);
    }

    ~RunningProgram() {
        process.reset();
        if (display != nullptr) {
            XDestroyWindow(display, backdrop);
            XCloseDisplay(display);
        }
    }

    fs::path resources() const { return directory.path() / "resources"; }
    std::string errorText() const { return process->errorText(); }

    // Polls until the condition holds; false when the program ended or the time ran out first.
    bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < deadline && process->running()) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool waitForLog(const std::string& text, std::size_t count = 1) {
        return waitFor([&] { return occurrences(errorText(), text) >= count; });
    }

    ::Window window() { return display != nullptr ? test::findChildWindow(display) : None; }

    XWindowAttributes windowAttributes() {
        XWindowAttributes attributes{};
        if (const ::Window w = window(); w == None || XGetWindowAttributes(display, w, &attributes) == 0) {
            attributes = {};
        }
        return attributes;
    }

    int screenWidth() const { return DisplayWidth(display, DefaultScreen(display)); }
    int screenHeight() const { return DisplayHeight(display, DefaultScreen(display)); }

    // Whether the screen under the window shows something other than the backdrop.
    bool windowShowsAFrame() {
        const XWindowAttributes attributes = windowAttributes();
        const ScreenImage now = captureScreen();
        if (attributes.width == 0 || !now || !before) {
            return false;
        }
        const int x0 = std::max(attributes.x, 0), y0 = std::max(attributes.y, 0);
        const int x1 = std::min(attributes.x + attributes.width, screenWidth());
        const int y1 = std::min(attributes.y + attributes.height, screenHeight());
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (XGetPixel(now.get(), x, y) != XGetPixel(before.get(), x, y)) {
                    return true;
                }
            }
        }
        return false;
    }

    // The window's pixels as the screen shows them now (0xRRGGBB).
    std::vector<unsigned long> windowPixels() {
        const XWindowAttributes attributes = windowAttributes();
        const ScreenImage now = captureScreen();
        std::vector<unsigned long> pixels;
        if (attributes.width == 0 || !now) {
            return pixels;
        }
        const int x0 = std::max(attributes.x, 0), y0 = std::max(attributes.y, 0);
        const int x1 = std::min(attributes.x + attributes.width, screenWidth());
        const int y1 = std::min(attributes.y + attributes.height, screenHeight());
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                pixels.push_back(XGetPixel(now.get(), x, y) & 0xFFFFFF);
            }
        }
        return pixels;
    }

    // A key press and release through the X test extension, once the program's window has the
    // keyboard focus and has shown a frame: full screen maps the window before the program focuses
    // it, and the input drops the keys that arrive together with the focus.
    void key(const std::string& name) {
        ASSERT_TRUE(waitFor([&] {
            ::Window focus = None;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return focus != None && focus == window() && windowShowsAFrame();
        })) << "the window never got the focus";
        const auto result = test::runProcess("/usr/bin/xdotool", {"key", name}, {});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // Closes the window, if there is one, and waits for the program to end.
    test::ProcessResult close() {
        if (const ::Window w = window(); w != None) {
            test::sendDeleteWindow(display, w);
        }
        return process->wait();
    }

    Display* display = nullptr;

private:
    ScreenImage captureScreen() {
        return ScreenImage(XGetImage(display, DefaultRootWindow(display), 0, 0, screenWidth(), screenHeight(),
                                     AllPlanes, ZPixmap));
    }

    test::TemporaryDirectory directory;
    ::Window backdrop = None;
    ScreenImage before;
    std::unique_ptr<test::ChildProcess> process;
};

TEST(ApplicationWindowTest, DebugRunPresentsReloadsSurvivesABrokenShaderAndEndsWhenClosed) {
    RunningProgram program(true);
    ASSERT_NE(program.display, nullptr) << "no X display";
    ASSERT_TRUE(program.waitFor([&] { return program.window() != None; })) << program.errorText();
    const XWindowAttributes attributes = program.windowAttributes();
    EXPECT_EQ(attributes.width, 1600);
    EXPECT_EQ(attributes.height, 900);
    EXPECT_EQ(attributes.x, program.screenWidth() / 2 - 800) << "centred";
    EXPECT_EQ(attributes.y, program.screenHeight() / 2 - 450) << "centred";
    ASSERT_TRUE(program.waitFor([&] { return program.windowShowsAFrame(); })) << program.errorText();

    // The free camera looks down a lit street: most of the picture is the city, in many colours.
    const std::vector<unsigned long> pixels = program.windowPixels();
    ASSERT_FALSE(pixels.empty());
    const auto lit = std::count_if(pixels.begin(), pixels.end(), [](unsigned long p) {
        return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 48;
    });
    EXPECT_GT(lit, static_cast<std::ptrdiff_t>(pixels.size() / 2)) << "the picture is mostly dark";
    EXPECT_GT(std::set<unsigned long>(pixels.begin(), pixels.end()).size(), 1000u) << "the picture is nearly uniform";

    // A shader that does not compile: the reload fails and the program goes on with what it had.
    const fs::path shader = program.resources() / "shaders" / "finalize.comp";
    const fs::path original = program.resources() / "finalize.comp.original";
    fs::copy_file(shader, original);
    std::ofstream(shader) << "this is not GLSL\n";
    program.key("F5");
    ASSERT_TRUE(program.waitForLog("Reload failed: ")) << program.errorText();

    // Mended, the next reload succeeds.
    fs::copy_file(original, shader, fs::copy_options::overwrite_existing);
    program.key("F5");
    ASSERT_TRUE(program.waitForLog("Reloading render system", 2)) << program.errorText();

    const auto result = program.close();
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "validation messages";
    EXPECT_EQ(occurrences(result.err, "Reloading render system"), 2u) << result.err;
    EXPECT_EQ(occurrences(result.err, "Reload failed: "), 1u) << result.err;
    EXPECT_EQ(occurrences(result.err, "[ERR "), 1u) << "no error but the failed reload\n" << result.err;
    EXPECT_NE(result.err.find("Using validation layers"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Using Physical Device: llvmpipe"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("finalize.comp"), std::string::npos) << "the failure names the file\n" << result.err;
    EXPECT_NE(result.err.find("Loading scene from file: resources/scenes/city_scene.glb"), std::string::npos)
        << result.err;
}

// The share of pixels in which two pictures of the window differ.
double changedShare(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.empty() || a.size() != b.size()) {
        return 1.0;
    }
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        changed += a[i] != b[i] ? 1 : 0;
    }
    return static_cast<double>(changed) / static_cast<double>(a.size());
}

TEST(ApplicationWindowTest, ShowPlaysFromPWithTheSceneCameraAndMovingVehicles) {
    RunningProgram program(true, std::nullopt, {},
                           {{"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT:"
                                                 "VALIDATION_CHECK_ENABLE_SYNCHRONIZATION_VALIDATION_QUEUE_SUBMIT"}});
    ASSERT_NE(program.display, nullptr) << "no X display";
    // Before P the show stands still: the picture settles and stays.
    std::vector<unsigned long> before;
    ASSERT_TRUE(program.waitFor([&] {
        std::vector<unsigned long> now = program.windowPixels();
        const bool settled = program.windowShowsAFrame() && !now.empty() && now == before;
        before = std::move(now);
        return settled;
    })) << program.errorText();

    // P starts the show from the scene camera, which flies while the vehicles drive: the picture
    // keeps changing.
    program.key("p");
    std::vector<unsigned long> seen = before;
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(change);
        ASSERT_TRUE(program.waitFor([&] {
            std::vector<unsigned long> now = program.windowPixels();
            if (changedShare(now, seen) < 0.05) {
                return false;
            }
            seen = std::move(now);
            return true;
        })) << program.errorText();
    }

    const auto result = program.close();
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "validation messages, synchronization included";
    EXPECT_EQ(result.err.find("[ERR "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("The scene has no animated node"), std::string::npos) << "the city has the show's nodes";
}

TEST(ApplicationWindowTest, PlainRunStartsFullScreenTogglesWithF11AndEndsWhenClosed) {
    RunningProgram program(false, ""); // an empty SCENE counts as unset
    ASSERT_NE(program.display, nullptr) << "no X display";
    const auto hasGeometry = [&](int x, int y, int width, int height) {
        return [&program, x, y, width, height] {
            const XWindowAttributes a = program.windowAttributes();
            return a.x == x && a.y == y && a.width == width && a.height == height;
        };
    };
    const int width = program.screenWidth(), height = program.screenHeight();
    ASSERT_TRUE(program.waitFor(hasGeometry(0, 0, width, height))) << "full screen\n" << program.errorText();

    program.key("F11");
    ASSERT_TRUE(program.waitFor(hasGeometry(width / 2 - 800, height / 2 - 450, 1600, 900)))
        << "a centred window\n" << program.errorText();
    program.key("F11");
    ASSERT_TRUE(program.waitFor(hasGeometry(0, 0, width, height))) << "full screen again\n" << program.errorText();

    const auto result = program.close();
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Using present mode: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Using validation layers"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Loading scene from file: resources/scenes/city_scene.glb"), std::string::npos)
        << result.err;
}

// What was built by then is torn down on the way out, without validation messages.
TEST(ApplicationWindowTest, StartUpFailureReachesTheEntryAndEndsWithOne) {
    struct Case {
        std::optional<std::string> scene;
        const char* leftOut;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no such scene.glb", "",
         {"Loading scene from file: no such scene.glb", "Exception: FATAL: ", "no such scene.glb"}},
        {std::nullopt, "audio/ufo_scifi.ogg",
         {"Exception: FATAL: Failed to load sound effect from 'resources/audio/ufo_scifi.ogg'"}},
        {std::nullopt, "skybox/night_sky/nz.hdr",
         {"Exception: FATAL: Failed to load image 'resources/skybox/night_sky/nz.hdr'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        RunningProgram program(true, c.scene, c.leftOut);
        const auto result = program.close();
        EXPECT_EQ(result.signal, 0) << result.err;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.out, "") << "validation messages, or the crash prompt";
        for (const auto& line : c.lines) {
            EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
        }
    }
}

// The window's picture as the screen shows it, addressed in window coordinates.
struct Picture {
    explicit Picture(RunningProgram& program)
        : attributes(program.windowAttributes()), pixels(program.windowPixels()),
          left(std::max(attributes.x, 0) - attributes.x), top(std::max(attributes.y, 0) - attributes.y),
          right(std::min(attributes.x + attributes.width, program.screenWidth()) - attributes.x) {}

    XWindowAttributes attributes;
    std::vector<unsigned long> pixels;
    int left, top, right; // the visible part, in window coordinates (the bottom follows from the size)
};

// A rectangle in window coordinates.
struct Area {
    int x0, y0, x1, y1;
};

// The share of the area's visible pixels in which two pictures of the window differ.
double changedShare(const Picture& a, const Picture& b, const Area& area) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
        return 1.0;
    }
    const int width = a.right - a.left;
    const int bottom = a.top + static_cast<int>(a.pixels.size()) / width;
    std::size_t changed = 0, seen = 0;
    for (int y = std::max(area.y0, a.top); y < std::min(area.y1, bottom); ++y) {
        for (int x = std::max(area.x0, a.left); x < std::min(area.x1, a.right); ++x) {
            const std::size_t i = std::size_t(y - a.top) * width + (x - a.left);
            changed += a.pixels[i] != b.pixels[i] ? 1 : 0;
            seen += 1;
        }
    }
    return seen == 0 ? 0.0 : static_cast<double>(changed) / static_cast<double>(seen);
}

// Where the settings panel shows the item of ID `path` (labels within the panel, each within the ID
// scope of the one before) at `x`, with the sections `open` opened, in window coordinates: the panel
// laid out by ImGui without a window, with the program's font and sizes.
ImVec2 settingsItem(const std::vector<std::string>& path, float x = 200.0f, const std::vector<std::string>& open = {}) {
    test::HeadlessGui gui;
    Settings settings;
    SettingsWindow panel;
    const auto build = [&] { panel.draw(settings); };
    gui.frame(ImVec2(-1.0f, -1.0f), false, build);
    ImGuiWindow* window = ImGui::FindWindowByName("Settings");
    for (const std::string& section : open) {
        window->StateStorage.SetInt(ImHashStr(section.c_str(), 0, window->ID), 1);
    }
    ImGuiID id = window->ID;
    for (const std::string& label : path) {
        id = ImHashStr(label.c_str(), 0, id);
    }
    float top = -1.0f, bottom = -1.0f;
    for (float y = 0.0f; y < 550.0f; y += 1.0f) {
        gui.frame(ImVec2(x, y), false, build);
        if (ImGui::GetCurrentContext()->HoveredId == id) {
            top = top < 0.0f ? y : top;
            bottom = y;
        }
    }
    return ImVec2(x, std::floor((top + bottom) / 2.0f));
}

ImVec2 settingsHeader(const std::string& label) { return settingsItem({label}); }

std::pair<int, int> pointer(Display* display) {
    ::Window root = None, child = None;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
    return {x, y};
}

void xdotool(const std::vector<std::string>& arguments) {
    const auto result = test::runProcess("/usr/bin/xdotool", arguments, {});
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// Both panels show from the start in debug mode; a click on a panel is the panel's, a click beside
// them captures the cursor, and the hidden panels take no click.
TEST(ApplicationWindowTest, DebugRunShowsBothPanelsAndAClickOnAPanelStaysWithIt) {
    RunningProgram program(true);
    ASSERT_NE(program.display, nullptr) << "no X display";
    // Where the pointer returns when the program releases it: not the window's centre, where a
    // capture holds it.
    xdotool({"mousemove", "5", "5"});
    ASSERT_TRUE(program.waitFor([&] { return program.window() != None && program.windowShowsAFrame(); }))
        << program.errorText();
    const Area settingsPanel{0, 0, 300, 550};
    const Area performancePanel{1330, 0, 1600, 450};

    // The performance panel changes from frame to frame.
    Picture shown(program);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(program.waitFor([&] {
            Picture now(program);
            if (changedShare(now, shown, performancePanel) == 0.0) {
                return false;
            }
            shown = std::move(now);
            return true;
        })) << program.errorText();
    }
    // F3 hides both: the same frame shows what lies under them.
    program.key("F3");
    Picture hidden = shown;
    ASSERT_TRUE(program.waitFor([&] {
        hidden = Picture(program);
        return changedShare(hidden, shown, settingsPanel) > 0.3 && changedShare(hidden, shown, performancePanel) > 0.3;
    })) << "the panels never went\n" << program.errorText();
    program.key("F3");
    ASSERT_TRUE(program.waitFor([&] {
        const Picture now(program);
        return changedShare(now, hidden, settingsPanel) > 0.3 && changedShare(now, hidden, performancePanel) > 0.3;
    })) << "the panels never came back\n" << program.errorText();

    const XWindowAttributes window = program.windowAttributes();
    const auto onScreen = [&](ImVec2 at) {
        return std::pair{window.x + static_cast<int>(at.x), window.y + static_cast<int>(at.y)};
    };
    const auto moveTo = [&](ImVec2 at) {
        xdotool({"mousemove", std::to_string(onScreen(at).first), std::to_string(onScreen(at).second)});
    };
    const std::pair centre{window.x + window.width / 2, window.y + window.height / 2};

    program.key("Escape");
    ASSERT_TRUE(program.waitFor([&] { return pointer(program.display) == std::pair{5, 5}; })) << "never released";

    // Over a section header, which lights up once the GUI has seen the mouse there, a click opens
    // the section and leaves the cursor free where it is.
    const ImVec2 header = settingsHeader("Rendering");
    Picture last(program);
    moveTo(header);
    const auto settingsPanelChanges = [&](double share) {
        return program.waitFor([&] {
            Picture now(program);
            if (changedShare(now, last, settingsPanel) <= share) {
                return false;
            }
            last = std::move(now);
            return true;
        });
    };
    ASSERT_TRUE(settingsPanelChanges(0.0)) << "the header never lit up\n" << program.errorText();
    xdotool({"click", "1"});
    ASSERT_TRUE(settingsPanelChanges(0.05)) << "the section never opened\n" << program.errorText();
    EXPECT_EQ(pointer(program.display), onScreen(header)) << "the click on the panel captured the cursor";

    // Beside the panels a click captures the cursor, which then stays at the window's centre.
    const ImVec2 beside(800.0f, 700.0f);
    moveTo(beside);
    ASSERT_TRUE(settingsPanelChanges(0.0)) << "the header never went dark\n" << program.errorText();
    xdotool({"click", "1"});
    ASSERT_TRUE(program.waitFor([&] { return pointer(program.display) == centre; })) << "never captured";

    // Hidden, the panel takes no click: the same click on it captures the cursor.
    program.key("Escape");
    ASSERT_TRUE(program.waitFor([&] { return pointer(program.display) == onScreen(beside); })) << "never released";
    program.key("F3");
    moveTo(header);
    xdotool({"click", "1"});
    ASSERT_TRUE(program.waitFor([&] { return pointer(program.display) == centre; })) << "the hidden panel took it";

    const auto result = program.close();
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "validation messages";
    EXPECT_EQ(result.err.find("[ERR "), std::string::npos) << result.err;
    const fs::path workingDirectory = program.resources().parent_path();
    EXPECT_FALSE(fs::exists(workingDirectory / "imgui.ini"));
    EXPECT_FALSE(fs::exists(workingDirectory / "imgui_log.txt"));
}

// The settings panel's section under the header `label` is open, as the GUI keeps it.
bool sectionOpen(Gui& gui, const std::string& label) {
    gui.io(); // makes its context current
    const ImGuiWindow* panel = ImGui::FindWindowByName("Settings");
    return panel != nullptr && panel->StateStorage.GetInt(ImHashStr(label.c_str(), 0, panel->ID), 0) != 0;
}

// Where the listener faces: where the active camera looks.
glm::vec3 listenerFacing() {
    float orientation[6] = {};
    alGetListenerfv(AL_ORIENTATION, orientation);
    return glm::vec3(orientation[0], orientation[1], orientation[2]);
}

float degreesBetween(glm::vec3 a, glm::vec3 b) {
    const float cosine = glm::dot(glm::normalize(a), glm::normalize(b));
    return glm::degrees(std::acos(std::clamp(cosine, -1.0f, 1.0f)));
}

// Runs xdotool, then takes in what it did: its last command asks the X server a question, so the
// events it made are on their way to the program's connection by the answer, and a round trip on
// that connection brings them in before the next frame polls its events.
void xdotoolAndSync(test::ChildChecks& checks, std::vector<std::string> arguments) {
    arguments.push_back("getmouselocation");
    const auto result = test::runProcess("/usr/bin/xdotool", arguments, {});
    checks.expect(result.exitCode == 0, "xdotool: " + result.err);
    XSync(glfwGetX11Display(), False);
}

// One batch of xdotool's commands from the pieces given.
std::vector<std::string> batch(std::initializer_list<std::vector<std::string>> pieces) {
    std::vector<std::string> arguments;
    for (const auto& piece : pieces) {
        arguments.insert(arguments.end(), piece.begin(), piece.end());
    }
    return arguments;
}

// xdotool's command that moves the pointer to `at` in the window.
std::vector<std::string> moveInWindow(GLFWwindow* window, glm::vec2 at) {
    int left = 0, top = 0;
    glfwGetWindowPos(window, &left, &top);
    return {"mousemove", std::to_string(left + static_cast<int>(at.x)), std::to_string(top + static_cast<int>(at.y))};
}

// Clicks at two frames a second: the pointer moves and the left button goes down and up between two
// frames, through the X test extension. The program's frames run one by one in a small window, in a
// child process (GLFW starts once per process).
void clicksWithinOneFrameScenario(const ImVec2 header) {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    const auto xdotool = [&checks](std::vector<std::string> arguments) {
        xdotoolAndSync(checks, std::move(arguments));
    };
    {
        test::ApplicationDriver driver(640, 360);
        Gui& gui = *driver.app.renderSystem->gui;
        GLFWwindow* window = driver.window();
        const auto frame = [&driver] { driver.frame(0.5); };
        const auto cursorFree = [window] { return glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_NORMAL; };
        const auto moveTo = [window](glm::vec2 at) { return moveInWindow(window, at); };
        const std::vector<std::string> click{"click", "1"};
        // The start captures the cursor; Escape frees it.
        const auto freeCursor = [&] {
            if (!cursorFree()) {
                xdotool({"key", "Escape"});
                frame();
            }
            expect(cursorFree(), "Escape frees the cursor");
        };
        // Places beside the panels (the settings panel ends at x = 300, the performance panel starts at
        // x = 621), where the pointer rests for a frame before it moves and clicks.
        const glm::vec2 rest(330.0f, 330.0f);
        const glm::vec2 scene(350.0f, 40.0f);
        const glm::vec2 onHeader(header.x, header.y);
        const auto restAt = [&](glm::vec2 at) {
            xdotool(moveTo(at));
            frame();
        };
        const auto restBesideThePanels = [&] {
            restAt(rest);
            expect(!gui.io().WantCaptureMouse, "the pointer rests beside the panels");
        };

        frame();
        frame(); // new panels show from their second frame on
        expect(glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE, "the window has the keyboard");

        // A click on the "Sun" header opens or closes its section and leaves the cursor free: made after a
        // move onto it, and made before a move onto the scene.
        const std::pair<const char*, std::vector<std::string>> headerClicks[] = {
            {"a move onto the header and a click", batch({moveTo(onHeader), click})},
            {"a click on the header and a move onto the scene", batch({moveTo(onHeader), click, moveTo(scene)})},
        };
        for (const auto& [what, arguments] : headerClicks) {
            freeCursor();
            restBesideThePanels();
            const bool wasOpen = sectionOpen(gui, "Sun");
            xdotool(arguments);
            frame();
            expect(cursorFree(), fmt::format("{}: the click captured the cursor", what));
            frame(); // the release, which waited for the next frame
            expect(sectionOpen(gui, "Sun") != wasOpen, fmt::format("{}: the section did not toggle", what));
            expect(cursorFree(), fmt::format("{}: the cursor is not free after the click", what));
        }

        // A click beside the panels captures the cursor and leaves the section as it was: made on the
        // scene before a move onto the header, right after the pointer left the panel. So does a click
        // on the header while the right button, pressed on the scene, is held: ImGui leaves the panels
        // that click, which is then the camera's. The right button goes down a frame before the click,
        // or between the same two frames.
        const std::vector<std::string> rightDown{"mousedown", "3"};
        struct SceneClick {
            const char* what;
            glm::vec2 restingAt;
            std::vector<std::string> frameBefore; // made a frame before the click
            std::vector<std::string> arguments;
        };
        const SceneClick sceneClicks[] = {
            {"a click on the scene and a move onto the header", rest, {},
             batch({moveTo(scene), click, moveTo(onHeader)})},
            {"a move off the panel and a click", onHeader, {}, batch({moveTo(scene), click})},
            {"a click on the header while the right button is held", scene, rightDown,
             batch({moveTo(onHeader), click})},
            {"the right button down on the scene and a click on the header", scene, {},
             batch({rightDown, moveTo(onHeader), click})},
        };
        for (const SceneClick& c : sceneClicks) {
            freeCursor();
            restAt(c.restingAt);
            if (!c.frameBefore.empty()) {
                xdotool(c.frameBefore);
                frame();
            }
            const bool wasOpen = sectionOpen(gui, "Sun");
            xdotool(c.arguments);
            frame();
            frame(); // a press at another place than one before it in the same frame waits for the next
            expect(!cursorFree(), fmt::format("{}: the cursor was not captured", c.what));
            expect(sectionOpen(gui, "Sun") == wasOpen, fmt::format("{}: the section toggled", c.what));
            xdotool({"mouseup", "3"});
            frame();
        }

        // Across the scene and a click there: the cursor is captured, and the way the free cursor went
        // turns no camera. The listener faces where the free camera looks.
        freeCursor();
        restBesideThePanels();
        const glm::vec3 facing = listenerFacing();
        xdotool(batch({moveTo(scene), click}));
        frame();
        expect(!cursorFree(), "the click beside the panels did not capture the cursor");
        const float turnedByClick = degreesBetween(facing, listenerFacing());
        frame();
        const float turnedAfter = degreesBetween(facing, listenerFacing());
        expect(turnedByClick < 1e-3f && turnedAfter < 1e-3f,
               fmt::format("the capturing click turned the camera: by {:.2f} degrees, {:.2f} a frame later",
                           turnedByClick, turnedAfter));
        // Captured, the mouse turns the camera.
        xdotool({"mousemove_relative", "--", "40", "30"});
        frame();
        expect(degreesBetween(facing, listenerFacing()) > 1.0f, "the captured mouse did not turn the camera");
    }
    checks.finish();
}

// At a few frames a second a user moves onto a panel or across the scene and clicks at once: the
// click lands where the button went down, not where the last frame saw the cursor.
TEST(ApplicationWindowTest, AMoveAndAClickWithinOneFrameLandWhereTheButtonWentDown) {
    const ImVec2 header = settingsHeader("Sun");
    EXPECT_EXIT(clicksWithinOneFrameScenario(header), ::testing::ExitedWithCode(0), "");
}

// A slider's text field (Ctrl+click) takes the keys typed into it at two frames a second: a "p" there
// neither starts nor pauses the show, where it does once the field is closed; and a click on the scene
// ends the typing as it captures the cursor, so the keys go to the camera again.
void typingScenario(const ImVec2 header, const ImVec2 power) {
    test::ChildChecks checks;
    test::prepareApplicationProcess();
    const auto expect = [&checks](bool condition, const std::string& what) { checks.expect(condition, what); };
    const auto xdotool = [&checks](std::vector<std::string> arguments) {
        xdotoolAndSync(checks, std::move(arguments));
    };
    // However the test ends, Ctrl is not left down on the X server the window tests share.
    struct CtrlReleased {
        ~CtrlReleased() { test::runProcess("/usr/bin/xdotool", {"keyup", "ctrl"}, {}); }
    } ctrlReleased;
    {
        test::ApplicationDriver driver(640, 360);
        Application& app = driver.app;
        Settings& settings = app.settings;
        settings.showGui = true;
        settings.debugCamera = true;
        Gui& gui = *app.renderSystem->gui;
        GLFWwindow* window = driver.window();
        const auto frames = [&driver](int count) {
            for (int i = 0; i < count; ++i) {
                driver.frame(0.5);
            }
        };
        const auto at = [window](ImVec2 place) { return moveInWindow(window, glm::vec2(place.x, place.y)); };
        frames(2);
        xdotool({"key", "Escape"});
        frames(1);
        expect(glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_NORMAL, "Escape frees the cursor");
        xdotool(batch({at(header), {"click", "1"}}));
        frames(2);
        expect(sectionOpen(gui, "Sun"), "the Sun section opens");

        xdotool(batch({at(power), {"keydown", "ctrl", "click", "1", "keyup", "ctrl"}}));
        frames(3);
        expect(gui.takesTyping(), "Ctrl+click on Power opens its text field");
        const float time = settings.showTime;
        xdotool({"key", "p"});
        frames(2);
        expect(settings.pauseAnimation && settings.showTime == time && settings.debugCamera,
               fmt::format("a p typed into the field left the show as it was: paused {}, at {} s, free camera {}",
                           settings.pauseAnimation, settings.showTime, settings.debugCamera));

        // A click on the scene captures the cursor and closes the field: W moves the camera.
        xdotool(batch({at(ImVec2(450.0f, 300.0f)), {"click", "1"}}));
        frames(2);
        expect(glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED, "the click on the scene captures");
        expect(!gui.takesTyping(), "the click on the scene ends the typing");
        float position[3] = {};
        alGetListenerfv(AL_POSITION, position);
        const glm::vec3 before(position[0], position[1], position[2]);
        xdotool({"keydown", "w"});
        frames(1);
        xdotool({"keyup", "w"});
        frames(1);
        alGetListenerfv(AL_POSITION, position);
        expect(glm::distance(before, glm::vec3(position[0], position[1], position[2])) > 0.5f, "W moves the camera");

        // Closed, the field takes no key: P starts the show.
        xdotool({"key", "p"});
        frames(1);
        expect(!settings.pauseAnimation && !settings.debugCamera, "P starts the show once the field is closed");
    }
    checks.finish();
}

TEST(ApplicationWindowTest, KeysTypedIntoAPanelFieldStayInTheField) {
    const ImVec2 header = settingsHeader("Sun");
    const ImVec2 power = settingsItem({"sun", "Power"}, 100.0f, {"Sun"});
    EXPECT_EXIT(typingScenario(header, power), ::testing::ExitedWithCode(0), "");
}

} // namespace
