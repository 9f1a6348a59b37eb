#pragma once

#include "support/TemporaryDirectory.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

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

// A program started with stdout and stderr redirected to files (never a terminal) and stdin from
// /dev/null, watched while it runs.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const ProcessOptions& options);
    // Kills a child that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return child; }
    // What the child has written to stderr so far.
    std::string errorText() const;
    bool running();
    // Waits for the end, killing the child once options.timeoutSeconds have passed since the start.
    ProcessResult wait();

private:
    TemporaryDirectory outputs;
    pid_t child = -1;
    bool reaped = false;
    int status = 0;
    std::chrono::steady_clock::time_point deadline;
};

// Runs a program as ChildProcess does and waits for it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options);

std::vector<std::string> splitLines(const std::string& text);

} // namespace test
