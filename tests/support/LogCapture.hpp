#pragma once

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

} // namespace test
