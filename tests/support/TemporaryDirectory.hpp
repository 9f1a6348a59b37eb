/*
 * Gives tests a scratch directory and a temporary change of working directory, each undone by its
 * destructor. TemporaryDirectory makes a uniquely named directory with mkdtemp and deletes the
 * whole tree on destruction; write places files inside it. ScopedWorkingDirectory records the
 * current directory, switches to another and switches back when it goes away.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test {

// A fresh directory under the system's temporary directory, removed with its contents.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        // mkdtemp replaces the six trailing X characters in place, so the pattern must be a
        // writable string ending in exactly those; afterwards pattern holds the created path.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        root = pattern;
    }
    ~TemporaryDirectory() {
        // Errors are swallowed because a destructor must not throw; remove_all reports nothing for
        // a tree that is already gone.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return root; }

    // Writes text to a file below the directory, creating its parent directories; returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) const {
        const auto file = root / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream stream(file, std::ios::binary);
        stream << text;
        if (!stream) {
            throw std::runtime_error("cannot write " + file.string());
        }
        return file;
    }

private:
    std::filesystem::path root;
};

// Changes the working directory while it lives.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& directory)
        : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~ScopedWorkingDirectory() {
        std::error_code ignored;
        // Restoring fails if the previous directory no longer exists; the error is ignored so the
        // destructor never throws.
        std::filesystem::current_path(previous, ignored);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous;
};

} // namespace test
