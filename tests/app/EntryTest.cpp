// The entry as a real process: exit codes and the exact lines it writes.
#include "support/Subprocess.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Streams the path through the standard path inserter, which writes it in quoted form, so the
// expected message matches only if the entry prints the directory the same way.
std::string quoted(const std::filesystem::path& path) {
    std::ostringstream text;
    text << path;
    return text.str();
}

// The child is the built executable, run with no arguments. With deleteDirectory set, the runner
// removes the working directory before exec, so the process starts in a directory that no longer
// exists.
test::ProcessResult runEntry(const std::filesystem::path& directory,
                             std::map<std::string, std::optional<std::string>> environment,
                             bool deleteDirectory = false) {
    test::ProcessOptions options;
    options.workingDirectory = directory;
    options.environment = std::move(environment);
    options.deleteWorkingDirectoryBeforeExec = deleteDirectory;
    return test::runProcess(VELMORA_EXECUTABLE, {}, options);
}

TEST(EntryTest, MissingResourcesIsOneLineAndExitOneEvenInDebugMode) {
    // One pass with DEBUG absent and one with "1". The message must be identical in both, so debug
    // mode may print nothing before this failure.
    for (const std::optional<std::string>& debug : {std::optional<std::string>(), std::optional<std::string>("1")}) {
        test::TemporaryDirectory directory;
        const auto result = runEntry(directory.path(), {{"DEBUG", debug}});
        EXPECT_EQ(result.exitCode, 1);
        // canonical resolves symlinks in the temporary path, so the comparison holds whichever
        // spelling of the directory the child reports.
        EXPECT_EQ(result.err, "Directory 'resources' not found. Current working directory is '" +
                                  quoted(std::filesystem::canonical(directory.path())) + "'\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(EntryTest, DeletedWorkingDirectoryExitsOneWithoutAbort) {
    test::TemporaryDirectory parent;
    const auto directory = parent.path() / "gone";
    std::filesystem::create_directory(directory);
    // signal 0 means the child ended through an exit code rather than being killed. Only the
    // message prefix is checked, since the vanished directory cannot be resolved to a path.
    const auto result = runEntry(directory, {}, true);
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.starts_with("Directory 'resources' not found. Current working directory is '"))
        << result.err;
}

// With resources present but no display, GLFW cannot start: a cheap way through the guarded run.
TEST(EntryTest, DebugSwitchIsExactlyOneAndStartUpFailureExitsOne) {
    struct Case {
        std::optional<std::string> value;
        bool debug;
    };
    // Only the exact string "1" turns debug on. "0", the empty string, "11", " 1" and "yes" all
    // leave it off, just as unset does.
    const Case cases[] = {{std::nullopt, false}, {"1", true}, {"0", false}, {"", false},
                          {"11", false},         {" 1", false}, {"yes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? "DEBUG='" + *c.value + "'" : "DEBUG unset");
        // A regular file named resources is enough to pass the resources check, so both variants
        // reach the GLFW start-up and fail there.
        for (const bool resourcesIsFile : {false, true}) {
            test::TemporaryDirectory directory;
            if (resourcesIsFile) {
                std::ofstream(directory.path() / "resources") << "not a directory";
            } else {
                std::filesystem::create_directory(directory.path() / "resources");
            }
            // Both display variables are removed so that GLFW finds no display.
            const auto result =
                runEntry(directory.path(), {{"DEBUG", c.value}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
            EXPECT_EQ(result.exitCode, 1);
            const auto lines = test::splitLines(result.err);
            ASSERT_FALSE(lines.empty());
            std::size_t next = 0;
            if (c.debug) {
                EXPECT_EQ(lines[next++], "Debug mode enabled via DEBUG env var.");
            }
            ASSERT_LT(next, lines.size());
            EXPECT_TRUE(lines[next].starts_with("[ERR ")) << lines[next];
            // The log tag must end in ":<anonymous>]", and the error code is matched exactly.
            EXPECT_NE(lines[next].find(":<anonymous>]: GLFW error 0x00010008: "), std::string::npos) << lines[next];
            EXPECT_EQ(lines.back(), "Exception: GLFW initialization failed");
            // Offset 0 means the debug line is the very first thing on standard error; without
            // debug the text must not appear at all.
            EXPECT_EQ(result.err.find("Debug mode enabled"), c.debug ? 0u : std::string::npos);
            // Standard output is not a terminal: no prompt, no wait.
            EXPECT_EQ(result.out, "");
        }
    }
}

} // namespace
