/*
 * Writes tagged log lines to std::clog, each flushed at once. The tag is followed by the source
 * path (shortened by relativeSourcePath) and line, and DBG, ERR and CHK lines also name the
 * function (shortened by shortFunctionName). fatal throws instead of logging, and terminateWith
 * logs and aborts.
 */
#include "backend/Logging.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace logging {

namespace {

void writeLine(std::string_view prefix, std::string_view message, const std::source_location& location) {
    // The line reads "<prefix><path>:<line>]: <message>". The flush after each line keeps lines
    // written just before a crash or abort.
    std::clog << prefix << relativeSourcePath(location.file_name()) << ':' << location.line() << "]: "
              << message << '\n'
              << std::flush;
}

void writeLineWithFunction(std::string_view prefix, std::string_view message,
                           const std::source_location& location) {
    // Like writeLine, with the short function name between the line number and "]: ", e.g. "[DBG
    // src/main/A.cpp:12:ns::f]: text".
    std::clog << prefix << relativeSourcePath(location.file_name()) << ':' << location.line() << ':'
              << shortFunctionName(location.function_name()) << "]: " << message << '\n'
              << std::flush;
}

} // namespace

void info(std::string_view message, std::source_location location) {
    writeLine("[LOG ", message, location);
}

void warn(std::string_view message, std::source_location location) {
    // ANSI escape sequences colour the WRN tag and reset the colour after it, so the message
    // itself stays uncoloured.
    writeLine("[\x1b[33mWRN\x1b[0m ", message, location);
}

void debug(std::string_view message, std::source_location location) {
    writeLineWithFunction("[DBG ", message, location);
}

void error(std::string_view message, std::source_location location) {
    writeLineWithFunction("[ERR ", message, location);
}

void check(bool condition, std::string_view message, std::source_location location) {
    if (!condition) {
        // A true condition writes nothing; a false one only logs, with nothing thrown or ended.
        writeLineWithFunction("[CHK ", message, location);
    }
}

void fatal(std::string_view message, const StackTrace& trace) {
    std::ostringstream rendered;
    // The trace is rendered through its stream operator into the exception's text, after the
    // message.
    rendered << trace;
    throw std::runtime_error(fmt::format("FATAL: {}\n{}", message, rendered.str()));
}

std::string relativeSourcePath(std::string path) {
    // Backslashes become slashes first, so the "/src/" search below also matches paths in
    // backslash form.
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (path.size() >= 5) {
        if (const auto pos = path.find("/src/"); pos != std::string::npos) {
            // pos + 1 drops the leading slash: "/home/u/proj/src/main/A.cpp" becomes
            // "src/main/A.cpp". Only the first "/src/" counts.
            return path.substr(pos + 1);
        }
    }
    return path;
}

std::string shortFunctionName(std::string_view signature) {
    // g++ names a lambda after its enclosing function: "ns::f(int)::<lambda()>".
    if (signature.find("::<lambda") != std::string_view::npos) {
        return "<anonymous>";
    }
    // Without a '(' the whole signature is taken as the head.
    const auto paren = std::min(signature.find('('), signature.size());
    const auto head = signature.substr(0, paren);
    const auto blank = head.rfind(' ');
    // The last blank separates the return type, so "void ns::f(int)" gives "ns::f". A head without
    // blanks is kept whole, and an empty result becomes "<anonymous>".
    const auto name = blank == std::string_view::npos ? head : head.substr(blank + 1);
    return name.empty() ? std::string("<anonymous>") : std::string(name);
}

void terminateWith(const std::exception& exception) noexcept {
    // Writing to std::clog before std::abort ensures the exception's text reaches the log even
    // though no handler runs afterwards.
    std::clog << exception.what() << '\n' << std::flush;
    std::abort();
}

} // namespace logging
