#pragma once

#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>

namespace test {

// Captures everything written to std::clog while it lives.
class LogCapture {
public:
    LogCapture() : previous(std::clog.rdbuf(captured.rdbuf())) {}
    ~LogCapture() { std::clog.rdbuf(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};

// How often `part` stands in `text` (non-overlapping).
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace test
