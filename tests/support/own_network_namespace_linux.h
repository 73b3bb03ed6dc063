#pragma once

// Runs a piece of a test in a network namespace of its own, where the kernel allows making one
// (it needs root): in a child process, so the test's own process keeps the machine's network.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// What work answered in a child moved into a new network namespace; nothing when no namespace
// could be made here.
inline std::optional<std::string> AnswerInOwnNetworkNamespace(
    const std::function<std::string()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // "-" for no namespace, otherwise "=" and work's answer.
        std::string answer = "-";
        if (::unshare(CLONE_NEWNET) == 0) answer = "=" + work();
        (void)!::write(pipeFds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (answer.empty() || answer[0] != '=') return std::nullopt;
    return answer.substr(1);
}

}  // namespace testing_support
