#include "ui/qt/uncaught_failure.h"

#include "ui/qt/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace ui::qt {
namespace {

[[noreturn]] void EndWithFailure(const std::string& what) {
    std::fprintf(stderr, "Kelvora: unexpected error: %s\n", what.c_str());
    std::fflush(stderr);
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

void EndProcess(int status) {
    std::cout.flush();
    std::clog.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace ui::qt
