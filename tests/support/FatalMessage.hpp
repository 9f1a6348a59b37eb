#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace test {

// Runs `action` and returns the message of the fatal error it raises: the text between "FATAL: "
// and the stack trace. Records a test failure and returns "" when nothing or something else is thrown.
template <typename Action>
std::string fatalMessage(Action&& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        const std::string prefix = "FATAL: ";
        if (!text.starts_with(prefix)) {
            ADD_FAILURE() << "not a fatal error: " << text;
            return "";
        }
        return text.substr(prefix.size(), text.find('\n') - prefix.size());
    }
    ADD_FAILURE() << "no fatal error was raised";
    return "";
}

} // namespace test
