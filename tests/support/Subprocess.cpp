/*
 * Runs a program in a forked child, with stdin from /dev/null and stdout and stderr redirected to
 * files in a per-object output directory. The child's environment is the parent's, with the
 * requested variables set or removed. wait checks for the child's exit every 5 ms until a deadline
 * fixed at construction, then kills the child with SIGKILL; either way it reads both output files.
 * The `reaped` flag makes sure the child is waited for only once, whether by running, wait or the
 * destructor.
 */
#include "support/Subprocess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test {

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The result is sorted by name, because std::map keeps keys in order. An entry without '=' is
// dropped, and a change of nullopt removes that variable.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const ProcessOptions& options)
    : deadline(std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds)) {
    const auto outPath = outputs.path() / "stdout";
    const auto errPath = outputs.path() / "stderr";

    std::vector<std::string> environment = buildEnvironment(options.environment);
    // argv and envp are built before the fork, so the child only makes system calls before execve.
    // The char pointers point into `environment` and `argvStorage`, which must not change after
    // this.
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argvStorage{program};
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // O_TRUNC starts each output file empty.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) {
            // Exit code 126 means the child's setup failed; 127 means execve returned.
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        // rmdir runs after chdir, so the program starts in a directory that has been removed.
        // rmdir succeeds only on an empty directory, and with no working directory given the call
        // fails and the child exits 126.
        if (options.deleteWorkingDirectoryBeforeExec && rmdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // A child that is still running is killed and reaped, so it doesn't outlive the object or stay
    // a zombie.
    if (!reaped && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

std::string ChildProcess::errorText() const {
    return readFile(outputs.path() / "stderr");
}

bool ChildProcess::running() {
    // With WNOHANG, waitpid returns the child's pid only once the child has exited, and it stores
    // the exit status in `status`.
    if (!reaped && waitpid(child, &status, WNOHANG) == child) {
        reaped = true;
    }
    return !reaped;
}

ProcessResult ChildProcess::wait() {
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // A child killed at the deadline reports signal 9 (SIGKILL) below, not an exit code.
            waitpid(child, &status, 0);
            reaped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ProcessResult result;
    // If the child neither exited nor was signalled, both fields keep ProcessResult's defaults.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = readFile(outputs.path() / "stdout");
    result.err = readFile(outputs.path() / "stderr");
    return result;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    // The temporary is already reaped when its destructor runs, so the destructor kills nothing.
    return ChildProcess(program, arguments, options).wait();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline removes each '\n'. For example, "a\n\nb" gives "a", "", "b", and a trailing newline
    // adds no empty last line.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace test
