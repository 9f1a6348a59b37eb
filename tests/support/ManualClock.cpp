#include "support/ManualClock.hpp"

#include <GLFW/glfw3.h>

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<bool> manual{false};
std::atomic<double> now{0.0};

} // namespace

// Linked into a test executable that uses the functions above, this definition stands in for
// GLFW's own (the executable's symbols come first); it forwards to GLFW's until a test takes over.
double glfwGetTime(void) {
    if (manual) {
        return now;
    }
    using Clock = double (*)(void);
    static const auto glfwClock = reinterpret_cast<Clock>(::dlsym(RTLD_NEXT, "glfwGetTime"));
    return glfwClock != nullptr ? glfwClock() : 0.0;
}

namespace test {

void takeOverClock(double seconds) {
    now = seconds;
    manual = true;
}

void advanceClock(double seconds) {
    now = now + seconds;
}

} // namespace test
