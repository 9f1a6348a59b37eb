#pragma once

#include "backend/Logging.hpp"
#include "support/FatalMessage.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace test {

// The first fatal error of a process looks up the symbols of its stack trace, which takes most of a
// second; done once in the parent, it spares every child that wait.
inline void loadStackTraceSymbols() {
    static const bool loaded = [] {
        try {
            logging::fatal("stack trace symbols loaded", logging::StackTrace());
        } catch (const std::runtime_error&) {
        }
        return true;
    }();
    (void)loaded;
}

// fatalMessage for code that may never return: `action` runs in a forked child, which SIGALRM ends
// once `seconds` have passed (by default far more than a decoder or a loader needs: the limit only
// stops one that loops). Gives the message of the fatal error, "" when the child ended without one,
// and nullopt (recording a test failure) when the child was still running or crashed.
template <typename Action>
std::optional<std::string> fatalMessageInChild(Action&& action, unsigned seconds = 5) {
    loadStackTraceSymbols();
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "pipe failed";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::alarm(seconds);
        const std::string message = fatalMessage(action);
        for (std::size_t written = 0; written < message.size();) {
            const ssize_t count = ::write(channel[1], message.data() + written, message.size() - written);
            if (count <= 0) {
                std::_Exit(2);
            }
            written += std::size_t(count);
        }
        // Leaves the parent's buffers and tear-down alone.
        std::_Exit(0);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        ADD_FAILURE() << "fork failed";
        return std::nullopt;
    }
    std::string message;
    char buffer[256];
    for (;;) {
        const ssize_t count = ::read(channel[0], buffer, sizeof(buffer));
        if (count > 0) {
            message.append(buffer, std::size_t(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        ADD_FAILURE() << "still running after " << seconds << " s";
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child ended abnormally (wait status " << status << ")";
        return std::nullopt;
    }
    return message;
}

} // namespace test
