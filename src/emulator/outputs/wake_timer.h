#pragma once
// A timer that one thread sleeps on and another sets: the screen file's writer wakes once, when
// a burst of reports is due to be written, instead of once when the burst begins and again when
// it is due.

#include <chrono>

namespace emulator {

class WakeTimer {
  public:
    // Throws std::system_error when the OS gives no timer.
    WakeTimer();
    ~WakeTimer();
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;

    // The next Wait returns at this time (at once when it has passed); replaces an earlier time
    // that has not come yet.
    void SetAt(std::chrono::steady_clock::time_point when);
    // Sleeps until the time set has come; returns at once when it came since the last Wait.
    void Wait();

  private:
    // A timerfd (Linux) or a waitable timer's HANDLE (Windows).
    void* timer_ = nullptr;
};

}  // namespace emulator
