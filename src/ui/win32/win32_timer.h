#pragma once
// A timer on the window's message queue that never ticks early.

#include "ui/toolkit.h"

#include <windows.h>

#include <cstdint>
#include <functional>

namespace ui::win32 {

// SetTimer wakes the window, but it may do so early and only to the system's timer resolution.
// Each wake is checked against the performance counter: one that comes before the interval has
// passed waits on for the rest. With a long interval that costs one wake-up, rarely two.
class Win32Timer : public Timer {
  public:
    // id is the timer's own number in the window's WM_TIMER messages.
    Win32Timer(HWND window, UINT_PTR id);
    ~Win32Timer() override;
    Win32Timer(const Win32Timer&) = delete;
    Win32Timer& operator=(const Win32Timer&) = delete;

    // A negative interval is refused; an enabled timer with interval 0 does not tick.
    void SetInterval(int milliseconds) override;
    int Interval() const override;
    void SetEnabled(bool enabled) override;
    bool Enabled() const override;
    void OnTick(std::function<void()> handler) override;

    // The window's WM_TIMER for this timer. True when a tick is due; the window then delivers it
    // through Tick(), which may be later if another handler is running.
    bool Wake();
    // Delivers the tick if it is still due and starts the next interval from now.
    void Tick();
    // The window is going: no more wakes. Enabled() still says what the program set.
    void Detach();

  private:
    void StartInterval();
    void WaitForDeadline();
    void Stop();
    bool Ticking() const { return enabled_ && interval_ > 0; }

    HWND window_;
    UINT_PTR id_;
    int interval_ = 0;
    bool enabled_ = false;
    std::int64_t deadline_ = 0;  // performance counter
    std::int64_t armedMs_ = 0;   // what the system timer was last set to; 0 while it is killed
    bool tickAwaited_ = false;   // a wake found the tick due and the window has not delivered it
    std::function<void()> tick_;
};

}  // namespace ui::win32
