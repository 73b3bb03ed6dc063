#pragma once
// Starting Qt's platform (the connection to the X server or the Wayland compositor) so that a
// machine without a usable one gets one line that says why, not Qt's abort.

namespace ui::qt {

// The status the program ends with when no platform can be used, as for the other failures that
// leave the program nothing to show.
inline constexpr int kNoPlatformStatus = 1;

// While it lives, keeps what Qt says as it starts a platform. If Qt then ends because no platform
// could be used, the program prints one line on standard error that names each platform tried and
// why it failed, and ends with kNoPlatformStatus through exit(), so that a window that has loaded
// still unloads and switches the LCD off. Otherwise what Qt said is passed on as it was, when this
// goes.
class PlatformStartWatch {
  public:
    PlatformStartWatch();
    ~PlatformStartWatch();
    PlatformStartWatch(const PlatformStartWatch&) = delete;
    PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;
};

}  // namespace ui::qt
