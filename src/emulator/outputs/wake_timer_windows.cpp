#include "emulator/outputs/wake_timer.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace emulator {

WakeTimer::WakeTimer() {
    // Auto-reset: a Wait consumes the time that came.
    timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer_) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateWaitableTimerW");
    }
}

WakeTimer::~WakeTimer() { CloseHandle(timer_); }

void WakeTimer::SetAt(std::chrono::steady_clock::time_point when) {
    // A relative time (negative, in 100 ns), so that the steady clock needs no conversion to
    // the system's time of day.
    const auto ahead = std::chrono::duration_cast<std::chrono::nanoseconds>(
        when - std::chrono::steady_clock::now());
    LARGE_INTEGER due;
    due.QuadPart = -std::max<LONGLONG>(ahead.count() / 100, 1);
    SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
}

void WakeTimer::Wait() { WaitForSingleObject(timer_, INFINITE); }

}  // namespace emulator
