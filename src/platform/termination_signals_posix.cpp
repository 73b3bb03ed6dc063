#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

int requestPipe[2] = {-1, -1};

// Runs in signal context: only async-signal-safe calls, errno left as it was.
extern "C" void NoteTerminationRequest(int signal_number) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signal_number);
    // A full pipe already holds a request, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(requestPipe[1], &byte, 1);
    errno = savedErrno;
}

std::runtime_error SystemFailure(const char* what) {
    return std::runtime_error(std::string("Cannot watch termination requests: ") + what + ": " +
                              std::strerror(errno));
}

}  // namespace

int WatchTerminationRequests() {
    if (requestPipe[0] >= 0) return requestPipe[0];
    if (pipe2(requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemFailure("pipe2");
    struct sigaction action {};
    action.sa_handler = NoteTerminationRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // interrupted system calls elsewhere just go on
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(signal_number, &action, nullptr) != 0) throw SystemFailure("sigaction");
    }
    return requestPipe[0];
}

bool TakeTerminationRequests() {
    if (requestPipe[0] < 0) return false;
    bool taken = false;
    char buffer[64];
    for (;;) {
        const ssize_t got = read(requestPipe[0], buffer, sizeof buffer);
        if (got > 0) {
            taken = true;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return taken;  // empty (EAGAIN) or closed
        }
    }
}

}  // namespace platform
