#pragma once
// The operating system's identity as the status line shows it: platform code, version, build.
//
// Windows asks RtlGetVersion, which tells the truth where GetVersionEx reports an older system to
// programs without a compatibility manifest. Other systems give platform code 0.

#include <charconv>
#include <cstdint>
#include <string>

namespace platform {

struct SystemVersion {
    // 0 an unknown system, 1 the Windows 9x line, 2 the NT line (the OS's own platform id).
    std::int16_t platformCode = 0;
    // major.minor read as one number: 10.0 is 10, 6.1 is 6.1, 4.10 is 4.1.
    float version = 0;
    // 32 bits: NT builds passed 16 bits' worth of signed range long ago.
    std::uint32_t build = 0;
};

// Asks the system now.
SystemVersion QuerySystemVersion();

// The number that the text "<major>.<minor>" reads as.
inline float VersionNumber(std::uint32_t major, std::uint32_t minor) {
    std::string text = std::to_string(major) + "." + std::to_string(minor);
    float number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

}  // namespace platform
