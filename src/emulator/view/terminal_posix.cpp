/*
 * Turns termination signals into a flag that the drawing loop polls; output needs no preparation
 * here.
 */
#include "emulator/view/terminal.h"

#include <unistd.h>
#include <csignal>
#include <initializer_list>

namespace emulator {
namespace {

// A signal handler may portably write a volatile sig_atomic_t, so it does nothing more.
volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

}  // namespace

void PrepareOutput() {}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void StopOnTermination() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool StopRequested() { return stopRequested != 0; }

}  // namespace emulator
