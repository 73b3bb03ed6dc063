#include "ui/win32/win32_timer.h"

#include "platform/windows_error.h"

#include <stdexcept>
#include <string>

namespace ui::win32 {
namespace {

std::int64_t CounterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

std::int64_t CounterFrequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return frequency;
}

}  // namespace

Win32Timer::Win32Timer(HWND window, UINT_PTR id) : window_(window), id_(id) {}

Win32Timer::~Win32Timer() { Stop(); }

void Win32Timer::SetInterval(int milliseconds) {
    if (milliseconds < 0) {
        throw std::invalid_argument("timer interval must not be negative: " +
                                    std::to_string(milliseconds));
    }
    interval_ = milliseconds;
    if (enabled_) StartInterval();
}

int Win32Timer::Interval() const { return interval_; }

void Win32Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled_) {
        StartInterval();
    } else {
        Stop();
    }
}

bool Win32Timer::Enabled() const { return enabled_; }

void Win32Timer::OnTick(std::function<void()> handler) { tick_ = std::move(handler); }

bool Win32Timer::Wake() {
    if (!Ticking()) {
        Stop();
        return false;
    }
    if (tickAwaited_) return false;  // an earlier wake's tick has not been delivered yet
    if (CounterNow() < deadline_) {
        WaitForDeadline();
        return false;
    }
    // Tick() arms the next interval. Until then a system timer armed for a whole interval wakes
    // no sooner than that, so it may run on and spare the system a call; one armed for the rest
    // of an interval, after an early wake, would wake again and again while the tick waits.
    tickAwaited_ = true;
    if (armedMs_ < interval_) Stop();
    return true;
}

void Win32Timer::Tick() {
    tickAwaited_ = false;
    if (!Ticking()) return;
    if (CounterNow() < deadline_) {  // restarted while this tick waited to be delivered
        WaitForDeadline();
        return;
    }
    StartInterval();
    if (tick_) tick_();
}

void Win32Timer::StartInterval() {
    if (interval_ == 0) {
        Stop();
        return;
    }
    deadline_ = CounterNow() + interval_ * CounterFrequency() / 1000;
    WaitForDeadline();
}

void Win32Timer::Detach() {
    Stop();
    window_ = nullptr;
}

void Win32Timer::WaitForDeadline() {
    if (!window_) return;  // a window's timer; without one SetTimer would make a thread timer
    const std::int64_t left = deadline_ - CounterNow();
    const std::int64_t frequency = CounterFrequency();
    // Rounded up, so that a wake on time is never a millisecond short.
    const std::int64_t milliseconds = left <= 0 ? 1 : (left * 1000 + frequency - 1) / frequency;
    if (!SetTimer(window_, id_, static_cast<UINT>(milliseconds), nullptr)) {
        armedMs_ = 0;
        throw std::runtime_error("cannot start a timer: " +
                                 platform::WindowsErrorText(GetLastError()));
    }
    armedMs_ = milliseconds;
}

void Win32Timer::Stop() {
    armedMs_ = 0;
    if (window_) KillTimer(window_, id_);
}

}  // namespace ui::win32
