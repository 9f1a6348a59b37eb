#pragma once

#include "DebugMode.hpp"
#include "support/TemporaryDirectory.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace test {

// Checks of a scenario that runs in a death-test child (GLFW starts once per process), in debug mode.
// Validation messages, which go to the standard output, are collected in a file and fail the run;
// finish() names the failed checks and exits 0 only when every check held.
class ChildChecks {
public:
    ChildChecks() {
        if (std::freopen(validationOutput.c_str(), "w", stdout) == nullptr) {
            std::exit(2);
        }
        debugMode = true;
    }

    void expect(bool condition, const std::string& what) {
        if (!condition) {
            problems << "not true: " << what << '\n';
        }
    }

    [[noreturn]] void finish() {
        std::fflush(stdout);
        std::ifstream validation(validationOutput);
        const std::string messages((std::istreambuf_iterator<char>(validation)), std::istreambuf_iterator<char>());
        expect(messages.empty(), "no validation messages:\n" + messages);
        std::cerr << problems.str() << std::flush;
        std::exit(problems.str().empty() ? 0 : 1);
    }

private:
    TemporaryDirectory directory;
    std::filesystem::path validationOutput = directory.path() / "validation.txt";
    std::ostringstream problems;
};

} // namespace test
