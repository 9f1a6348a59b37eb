#pragma once

#include "support/TemporaryDirectory.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
    int exitCode = -1;   // -1 when the process did not exit normally
    int signal = 0;      // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::filesystem::path workingDirectory;
    // Variables to set (a value) or to remove (nullopt) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> environment;
    // Ends the child with SIGKILL after this many seconds.
    int timeoutSeconds = 120;
    // Runs in the child right before exec, e.g. to remove its own working directory.
    bool deleteWorkingDirectoryBeforeExec = false;
};

// Runs a program with stdout and stderr redirected to files (never a terminal) and waits for it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options);

std::vector<std::string> splitLines(const std::string& text);

} // namespace test
