#pragma once

#include <boost/stacktrace.hpp>

#include <source_location>
#include <string>
#include <string_view>

namespace logging {

using StackTrace = boost::stacktrace::stacktrace;

void info(std::string_view message, std::source_location location = std::source_location::current());
void warn(std::string_view message, std::source_location location = std::source_location::current());
void debug(std::string_view message, std::source_location location = std::source_location::current());
void error(std::string_view message, std::source_location location = std::source_location::current());
// Reports a failed assertion and returns; the caller carries on either way.
void check(bool condition, std::string_view message,
           std::source_location location = std::source_location::current());

// Throws std::runtime_error("FATAL: <message>\n<trace>"). Capture the trace at the call site:
//   logging::fatal("...", logging::StackTrace());
[[noreturn]] void fatal(std::string_view message, const StackTrace& trace);

// The path shown in log lines: slashes only, starting at the first "/src/" when there is one. The
// build names the program's files from the project's root ("src/main/Audio.cpp"): they are shown whole.
std::string relativeSourcePath(std::string path);

// The function name shown in DBG, ERR and CHK lines: the qualified name without return type or
// parameters; lambdas read "<anonymous>".
std::string shortFunctionName(std::string_view signature);

// For code that may not throw (destructors): writes the exception's text to the log stream and
// ends the program, so a fatal error raised there still shows its cause.
[[noreturn]] void terminateWith(const std::exception& exception) noexcept;

} // namespace logging
