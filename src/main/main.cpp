/*
 * Entry point: checks that a resources directory is reachable from the working directory, switches
 * debug mode on from the environment when asked, then runs the application and turns any standard
 * exception that escapes into exit code 1.
 */
#include "Application.hpp"
#include "DebugMode.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace {

// The absolute working directory, or the best path known when the query fails (e.g. the directory
// was deleted).
std::filesystem::path currentDirectory(std::error_code& error) {
    auto path = std::filesystem::current_path(error);
    if (error) {
        // Falls back to the shell's PWD, or to an empty path when that is unset as well.
        const char* pwd = std::getenv("PWD");
        return pwd != nullptr ? std::filesystem::path(pwd) : std::filesystem::path();
    }
    return path;
}

} // namespace

int main() {
    {
        // A failed query counts as missing: the message says where we looked.
        std::error_code existsError;
        const bool exists = std::filesystem::exists("resources", existsError);
        std::error_code cwdError;
        const auto cwd = currentDirectory(cwdError);
        if (!exists || existsError || cwdError) {
            std::cerr << "Directory 'resources' not found. Current working directory is '" << cwd << "'"
                      << std::endl;
            return 1;
        }
    }

    // DEBUG can only switch debug mode on, and only when it is exactly "1"; a mode already on
    // stays on.
    if (!debugMode) {
        const char* debug = std::getenv("DEBUG");
        if (debug != nullptr && std::string_view(debug) == "1") {
            debugMode = true;
            std::cerr << "Debug mode enabled via DEBUG env var." << std::endl;
        }
    }

    try {
        Application application;
        application.run();
        return 0;
    } catch (const std::exception& exception) {
        std::cerr << "Exception: " << exception.what() << std::endl;
        // Waits for Enter only when stdout is a terminal, so that the message can be read before
        // the console closes; otherwise it exits at once.
        if (::isatty(::fileno(stdout)) == 1) {
            std::cout << "Application crashed. Press Enter to terminate..." << std::endl;
            std::cin.get();
        }
        return 1;
    }
}
