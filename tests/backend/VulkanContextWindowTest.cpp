// Vulkan bring-up with a real window (Xvfb) on lavapipe: in a fresh process of its own, and as the
// program itself in both modes.
#include "DebugMode.hpp"
#include "backend/DeviceBringup.hpp"
#include "backend/VulkanContext.hpp"
#include "support/Subprocess.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

// ----------------------------------------------------------------------------------------------
// In-process bring-up. GLFW starts once per process, so each bring-up runs in a child process.

const char* const systemInformation =
    "Available layers:.*Available Devices:.*Name: llvmpipe.*"
    R"(\]:   Queue Family: 1 x \["Graphics", "Transfer", "Compute", "SparseBinding", "Present"\])"
    ".*Using Physical Device: llvmpipe.*"
    "No dedicated compute queue available: compute_unavailable.*"
    "No dedicated transfer queue available, using the graphics queue: transfer_unavailable";

// Exits 0 when the context has the expected shape, else 1 after naming what is wrong.
void bringUpAndCheck(bool debug) {
    debugMode = debug;
    glfw::WindowCreateInfo createInfo;
    createInfo.width = 320;
    createInfo.height = 200;
    createInfo.title = "Velmora";
    auto context = VulkanContext::create(createInfo);

    std::ostringstream problems;
    const auto expect = [&](bool condition, const char* what) {
        if (!condition) {
            problems << "not true: " << what << '\n';
        }
    };
    expect(context.window && context.window->getFramebufferSize() == std::make_pair(320, 200), "window");
    expect(bool(context.instance) && bool(context.surface) && bool(context.physicalDevice) && bool(context.device) &&
               bool(context.allocator),
           "instance, surface, devices and allocator");
    expect(bool(context.debugMessenger) == debug, "messenger exactly in debug mode");
    expect(bringup::isInstanceExtensionAvailable(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME),
           "the loader offers VK_EXT_surface_maintenance1");
    expect(bool(context.graphicsQueue.queue) && context.graphicsQueue.familyIndex == 0, "graphics queue");
    expect(!context.computeQueue.queue && context.computeQueue.familyIndex == 0, "no compute queue");
    expect(context.presentQueue.queue == context.graphicsQueue.queue, "present on the graphics queue");
    expect(context.transferQueue.queue == context.graphicsQueue.queue && context.transferQueue.familyIndex == 0,
           "transfer on the graphics queue");
    {
        const auto buffer = context.allocator->createBufferUnique(
            vk::BufferCreateInfo({}, 256, vk::BufferUsageFlagBits::eStorageBuffer),
            {{}, vma::MemoryUsage::eAuto, vk::MemoryPropertyFlagBits::eDeviceLocal});
        expect(bool(buffer.buffer), "allocator works");
    }
    context.device->waitIdle();
    std::cerr << problems.str() << std::flush;
    std::exit(problems.str().empty() ? 0 : 1);
}

TEST(VulkanContextWindowTest, BringsUpTheOnlyDeviceWithoutComputeQueueAndLogsTheSystem) {
    EXPECT_EXIT(bringUpAndCheck(false), ::testing::ExitedWithCode(0), systemInformation);
}

TEST(VulkanContextWindowTest, DebugModeBringsUpValidationAndNamesOnlyExistingQueues) {
    EXPECT_EXIT(bringUpAndCheck(true), ::testing::ExitedWithCode(0),
                fmt::format("Using validation layers.*{}", systemInformation));
}

// ----------------------------------------------------------------------------------------------
// The program: started in a directory with resources/, closed like a window manager would.

pid_t parentOf(unsigned long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// A viewable top-level window whose process is a child of this one.
::Window findChildsWindow(Display* display) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return None;
    }
    ::Window root = DefaultRootWindow(display), rootReturn = None, parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    ::Window found = None;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) {
        return None;
    }
    for (unsigned int i = 0; i < count && found == None; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &remaining, &data) == Success &&
            data != nullptr && items == 1) {
            const unsigned long pid = *reinterpret_cast<unsigned long*>(data);
            XWindowAttributes attributes{};
            if (parentOf(pid) == getpid() && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (data != nullptr) {
            XFree(data);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

void sendDeleteWindow(Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

struct ProgramRun {
    test::ProcessResult result;
    bool closed = false;
};

ProgramRun runProgramUntilClosed(bool debug) {
    test::TemporaryDirectory directory;
    std::filesystem::create_directory_symlink(std::filesystem::path(VELMORA_SOURCE_DIR) / "resources",
                                              directory.path() / "resources");
    test::ProcessOptions options;
    options.workingDirectory = directory.path();
    options.environment["DEBUG"] = debug ? std::optional<std::string>("1") : std::nullopt;
    options.timeoutSeconds = 60;

    std::atomic<bool> finished = false;
    bool closed = false;
    std::thread closer([&] {
        // Windows of other tests may vanish while we look at them: ignore such errors.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            if (const ::Window window = findChildsWindow(display); window != None) {
                sendDeleteWindow(display, window);
                closed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XCloseDisplay(display);
    });
    ProgramRun run;
    run.result = test::runProcess(VELMORA_EXECUTABLE, {}, options);
    finished = true;
    closer.join();
    run.closed = closed;
    return run;
}

TEST(VulkanContextWindowTest, ProgramBringsUpVulkanAndEndsCleanlyWhenClosed) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "DEBUG=1" : "DEBUG unset");
        const auto run = runProgramUntilClosed(debug);
        EXPECT_TRUE(run.closed);
        EXPECT_EQ(run.result.signal, 0) << run.result.err;
        EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
        // The default messenger writes validation messages to standard output.
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err.find("Using validation layers") != std::string::npos, debug) << run.result.err;
        EXPECT_NE(run.result.err.find("Using Physical Device: llvmpipe"), std::string::npos) << run.result.err;
        EXPECT_EQ(run.result.err.find("[ERR "), std::string::npos) << run.result.err;
    }
}

} // namespace
