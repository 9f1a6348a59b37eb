/*
 * Checks the logging helpers through the text they write, which test::LogCapture collects: how a
 * source path is cut to the project root, how a compiler's function signature is cut to its
 * qualified name, the exact line shape of each level, the default caller location, when check
 * writes, and the message and stack trace that fatal throws. terminateWith is checked in a death
 * test, since it ends the process.
 */
#include "backend/Logging.hpp"
#include "backend/PlainImageData.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <source_location>
#include <stdexcept>
#include <string>

namespace {

// One input string and the output it must become; the function-name cases below use the same pair.
struct PathCase {
    std::string input;
    std::string expected;
};

// The path is cut at its first "src" directory and backslashes become slashes, so
// "/x/src/b/src/c.cpp" keeps the later "src". "/src", with no separator after it, stays as it is,
// and an empty path stays empty.
TEST(LoggingTest, RelativeSourcePathCutsAtFirstSrcAndUsesSlashes) {
    const PathCase cases[] = {
        {R"(C:\w\src\main\a.cpp)", "src/main/a.cpp"},
        {"/x/src/b/src/c.cpp", "src/b/src/c.cpp"},
        {R"(a\b)", "a/b"},
        {"/src", "/src"},
        {"/src/x", "src/x"},
        {"relative/path.cpp", "relative/path.cpp"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logging::relativeSourcePath(c.input), c.expected) << c.input;
    }
}

// Wherever the checkout lies (under a folder named "src" too), a line names its file from the project's
// root: the library's files as the tests' own.
TEST(LoggingTest, LinesNameTheirFileFromTheProjectRoot) {
    // Here std::source_location itself, not relativeSourcePath, must report the path from the
    // project root, so this checks how the tests are compiled.
    EXPECT_STREQ(std::source_location::current().file_name(), "tests/backend/LoggingTest.cpp");
    test::LogCapture capture;
    // A zero channel count makes the library's own code write a CHK line, whose path must start at
    // src/main.
    PlainImageData<unsigned char>(nullptr, 0, 0, 0, 0, vk::Format::eUndefined); // no channels: a CHK line
    EXPECT_TRUE(capture.text().starts_with("[CHK src/main/backend/PlainImageData.cpp:")) << capture.text();
}

// A lambda gives "<anonymous>" in both the GCC/Clang form and the "__cdecl" form.
TEST(LoggingTest, ShortFunctionNameDropsReturnTypeAndParameters) {
    const PathCase cases[] = {
        {"void Swapchain::advance(vk::Semaphore)", "Swapchain::advance"},
        {"std::pair<int, int> glfw::Window::getFramebufferSize() const", "glfw::Window::getFramebufferSize"},
        {"int main()", "main"},
        {"a::S::advance(int)::<lambda()>", "<anonymous>"},
        {"auto __cdecl <lambda_1>::operator ()(void) const", "<anonymous>"},
        {"no_parenthesis", "no_parenthesis"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logging::shortFunctionName(c.input), c.expected) << c.input;
    }
}

TEST(LoggingTest, LinesHaveExactShapes) {
    // One location serves every level, so each expected line carries the same line number.
    const auto here = std::source_location::current();
    const std::string path = logging::relativeSourcePath(here.file_name());
    const std::string function = logging::shortFunctionName(here.function_name());
    struct LevelCase {
        void (*log)(std::string_view, std::source_location);
        std::string expected;
    };
    // info and warn name only path:line, while debug and error add the short function name. warn
    // wraps its tag in the ANSI yellow and reset escapes.
    const LevelCase cases[] = {
        {logging::info, "[LOG " + path + ":" + std::to_string(here.line()) + "]: m\n"},
        {logging::warn, "[\x1b[33mWRN\x1b[0m " + path + ":" + std::to_string(here.line()) + "]: m\n"},
        {logging::debug, "[DBG " + path + ":" + std::to_string(here.line()) + ":" + function + "]: m\n"},
        {logging::error, "[ERR " + path + ":" + std::to_string(here.line()) + ":" + function + "]: m\n"},
    };
    for (const auto& c : cases) {
        test::LogCapture capture;
        c.log("m", here);
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(LoggingTest, DefaultLocationNamesTheCaller) {
    test::LogCapture capture;
    // The call must stay on the line just below, or the searched ":line:" misses.
    const auto line = std::source_location::current().line() + 1;
    logging::debug("from test");
    EXPECT_NE(capture.text().find(":" + std::to_string(line) + ":"), std::string::npos) << capture.text();
    // A TEST body is the TestBody member of a generated class ending in "_Test", and the short
    // name keeps both.
    EXPECT_NE(capture.text().find("_Test::TestBody]: from test\n"), std::string::npos) << capture.text();
}

TEST(LoggingTest, CheckWritesOnlyWhenTheConditionFails) {
    test::LogCapture capture;
    logging::check(true, "holds");
    EXPECT_EQ(capture.text(), "");
    logging::check(false, "broken");
    EXPECT_TRUE(capture.text().starts_with("[CHK ")) << capture.text();
    EXPECT_TRUE(capture.text().ends_with("]: broken\n")) << capture.text();
}

TEST(LoggingTest, LambdaCallerIsAnonymous) {
    test::LogCapture capture;
    // A caller inside a lambda is named "<anonymous>", not the enclosing test.
    [] { logging::error("inside"); }();
    EXPECT_TRUE(capture.text().ends_with(":<anonymous>]: inside\n")) << capture.text();
}

// noinline keeps raiseFatal as a frame of its own, so the trace can name it.
[[gnu::noinline]] void raiseFatal() {
    logging::fatal("msg", logging::StackTrace());
}

TEST(LoggingTest, FatalThrowsMessageFollowedByTrace) {
    try {
        raiseFatal();
        FAIL() << "fatal returned";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        ASSERT_TRUE(text.starts_with("FATAL: msg\n")) << text;
        const std::string trace = text.substr(std::string("FATAL: msg\n").size());
        EXPECT_FALSE(trace.empty());
        // The top frame is the function that raised the error, with its source line.
        EXPECT_NE(trace.find("raiseFatal"), std::string::npos) << trace;
        EXPECT_NE(trace.find("LoggingTest.cpp"), std::string::npos) << trace;
    }
}

TEST(LoggingDeathTest, TerminateWithShowsTheText) {
    // EXPECT_DEATH runs the call in a child process and matches this pattern against what it wrote
    // to stderr.
    EXPECT_DEATH(logging::terminateWith(std::runtime_error("FATAL: shown")), "FATAL: shown");
}

} // namespace
