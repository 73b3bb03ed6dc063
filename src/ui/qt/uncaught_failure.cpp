#include "ui/qt/uncaught_failure.h"

#include "ui/qt/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

namespace ui::qt {
namespace {

std::function<void()> uncaughtFailureHandler;

[[noreturn]] void EndWithFailure(const std::string& what) {
    std::fprintf(stderr, "Kelvora: unexpected error: %s\n", what.c_str());
    std::fflush(stderr);
    // Before the box, which may stay up long or be cut short by a termination request. Taken out
    // first, so that a failure in it cannot run it again.
    if (const std::function<void()> handler = std::exchange(uncaughtFailureHandler, nullptr)) {
        try {
            handler();
        } catch (...) {
        }
    }
    // A termination request dismisses it; the program ends with the failure's status either way.
    ShowMessageBox(QMessageBox::Critical, kUncaughtFailureTitle,
                   "Kelvora has to close because of an unexpected error:\n\n" + what,
                   "uncaughtFailure");
    EndProcess(kUncaughtFailureStatus);
}

}  // namespace

void CallGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        EndWithFailure(failure.what());
    } catch (...) {
        EndWithFailure("a failure that is not a std::exception");
    }
}

void SetUncaughtFailureHandler(std::function<void()> handler) {
    uncaughtFailureHandler = std::move(handler);
}

void EndProcess(int status) {
    std::cout.flush();
    std::clog.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace ui::qt
