/*
 * Builds the timer on a timerfd, whose descriptor is stored in the pointer member itself rather
 * than pointed to. SetAt arms it for one absolute time, and Wait blocks in a read that also
 * consumes the expiration.
 */
#include "emulator/outputs/wake_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace emulator {
namespace {

int Descriptor(void* timer) { return static_cast<int>(reinterpret_cast<std::intptr_t>(timer)); }

}  // namespace

WakeTimer::WakeTimer() {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
    timer_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

WakeTimer::~WakeTimer() { close(Descriptor(timer_)); }

void WakeTimer::SetAt(std::chrono::steady_clock::time_point when) {
    // The steady clock is CLOCK_MONOTONIC; a time of zero would disarm the timer.
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    // The interval stays zero, so each SetAt fires once.
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
    // Being absolute, a time already past expires at once.
    timerfd_settime(Descriptor(timer_), TFD_TIMER_ABSTIME, &at, nullptr);
}

void WakeTimer::Wait() {
    std::uint64_t expirations = 0;
    // A signal can end the read before the time has come.
    while (read(Descriptor(timer_), &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
}

}  // namespace emulator
