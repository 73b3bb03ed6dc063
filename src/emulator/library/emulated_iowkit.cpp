// The emulated device library: an IO-Warrior 40 with a 4x20 LCD on its LCD pipe, behind the same
// functions as the real device library. It is configured only through its own environment
// variables, read at the first call and again by IowEmuReset:
//   IOWEMU_SCREEN=path        the visible screen, one row a line, replaced whole a few
//                             milliseconds after an open or a burst of reports, and at close
//   IOWEMU_LOG=path           every call appended as one line, flushed at once
//   IOWEMU_DEVICE=none|mute   no device at all, or a device whose LCD does not answer
//   IOWEMU_UNPLUG_AFTER=N     the device goes away once N reports have been written

#include "emulator/library/environment.h"
#include "emulator/model/io_warrior_lcd.h"
#include "emulator/outputs/report_log.h"
#include "emulator/outputs/screen_file.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>

#define EXPORT extern "C" IOWKIT_API

namespace {

using Bool = std::int32_t;

constexpr std::uint32_t kIoWarrior40 = 0x1500;
constexpr std::uint32_t kIoPipe = 0;
constexpr std::uint32_t kLcdPipe = 1;
// An IO-Warrior 40 takes whole reports only: 5 bytes on the I/O pipe, 8 on the LCD pipe.
constexpr std::uint32_t kIoReportSize = 5;
constexpr std::uint32_t kLcdReportSize = 8;

enum class Presence { Present, None, Mute };

struct Settings {
    std::optional<std::filesystem::path> screen;
    std::optional<std::filesystem::path> log;
    Presence presence = Presence::Present;
    std::optional<std::uint64_t> unplugAfter;
};

void Warn(const std::string& message) {
    std::fprintf(stderr, "iowkit emulator: %s\n", message.c_str());
    std::fflush(stderr);
}

Settings ReadSettings() {
    Settings settings;
    settings.screen = emulator::EnvironmentPath("IOWEMU_SCREEN");
    settings.log = emulator::EnvironmentPath("IOWEMU_LOG");
    if (const auto device = emulator::EnvironmentValue("IOWEMU_DEVICE");
        device && !device->empty()) {
        if (*device == "none") {
            settings.presence = Presence::None;
        } else if (*device == "mute") {
            settings.presence = Presence::Mute;
        } else {
            Warn("IOWEMU_DEVICE=" + *device +
                 " is neither none nor mute; emulating a working device");
        }
    }
    if (const auto after = emulator::EnvironmentValue("IOWEMU_UNPLUG_AFTER");
        after && !after->empty()) {
        char* end = nullptr;
        const unsigned long long count = std::strtoull(after->c_str(), &end, 10);
        if (*end == '\0' && after->find_first_not_of("0123456789") == std::string::npos) {
            settings.unplugAfter = count;
        } else {
            Warn("IOWEMU_UNPLUG_AFTER=" + *after +
                 " is not a number of reports; the device stays plugged in");
        }
    }
    return settings;
}

std::string HandleText(const void* handle) {
    char text[2 + 2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "0x%" PRIXPTR, reinterpret_cast<std::uintptr_t>(handle));
    return text;
}

// The handle of the n-th open: pointer-sized with its top bits set, so a caller that cuts it to
// 32 bits holds a handle that matches no open device.
void* MakeHandle(std::uintptr_t n) {
    constexpr std::uintptr_t kTag = std::uintptr_t{0x1E0A} << (8 * sizeof(std::uintptr_t) - 16);
    return reinterpret_cast<void*>(kTag | (n & 0xFFFFFF));
}

class EmulatedDevice {
  public:
    void* Open() {
        std::lock_guard lock(mutex_);
        Configure();
        if (open_) {
            Log("close " + HandleText(open_));
            open_ = nullptr;
            screen_.Flush();
        }
        if (settings_.presence == Presence::None || unplugged_) {
            Log("open none");
            return nullptr;
        }
        open_ = MakeHandle(++opens_);
        Log("open " + HandleText(open_));
        // Unplugged after no reports at all: the open itself still finds the device.
        if (settings_.unplugAfter == 0u) unplugged_ = true;
        screen_.Show(emulator::ScreenFileText(lcd_));
        return open_;
    }

    void Close(void* handle) {
        std::lock_guard lock(mutex_);
        Configure();
        if (handle && handle == open_) {
            Log("close " + HandleText(handle));
            open_ = nullptr;
            screen_.Flush();
        } else {
            Log("close " + HandleText(handle) + " (not open)");
        }
    }

    std::uint32_t Write(void* handle, std::uint32_t pipe, const char* buffer,
                        std::uint32_t length) {
        std::lock_guard lock(mutex_);
        Configure();
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
        std::uint32_t result = 0;
        const bool reachesDevice = handle && handle == open_ && !unplugged_ && bytes &&
                                   settings_.presence != Presence::Mute;
        if (reachesDevice && pipe == kLcdPipe && length == kLcdReportSize) {
            // A report the LCD rejects still went out whole, as on the hardware, which ignores it.
            lcd_.Accept(bytes, length);
            result = length;
        } else if (reachesDevice && pipe == kIoPipe && length == kIoReportSize) {
            result = length;
        }
        if (result) {
            ++reports_;
            if (settings_.unplugAfter && reports_ >= *settings_.unplugAfter) unplugged_ = true;
        }
        // No more than a report is read, whatever length the caller claims. A log line and a
        // screen text are only made for a file that is written: the program that drives the
        // emulator pays for them.
        if (log_.IsOpen()) {
            Log(emulator::WriteText(pipe, bytes, length, kLcdReportSize) + " -> " +
                std::to_string(result));
        }
        if (result && pipe == kLcdPipe && settings_.screen) {
            screen_.Show(emulator::ScreenFileText(lcd_));
        }
        return result;
    }

    std::uint32_t NumberOfDevices() {
        std::lock_guard lock(mutex_);
        Configure();
        const std::uint32_t count = settings_.presence == Presence::None || unplugged_ ? 0 : 1;
        Log("IowKitGetNumDevs -> " + std::to_string(count));
        return count;
    }

    void* DeviceHandle(std::uint32_t number) {
        std::lock_guard lock(mutex_);
        Configure();
        void* handle = number == 1 ? open_ : nullptr;
        Log("IowKitGetDeviceHandle " + std::to_string(number) + " -> " +
            (handle ? HandleText(handle) : "none"));
        return handle;
    }

    std::uint32_t ProductId(void* handle) {
        std::lock_guard lock(mutex_);
        Configure();
        const std::uint32_t id = IsOpen(handle) ? kIoWarrior40 : 0;
        char text[16];
        std::snprintf(text, sizeof text, "0x%04" PRIX32, id);
        Log("IowKitGetProductId " + HandleText(handle) + " -> " + text);
        return id;
    }

    Bool SerialNumber(void* handle, wchar_t* serial) {
        std::lock_guard lock(mutex_);
        Configure();
        const Bool ok = IsOpen(handle) && serial;
        if (ok) {
            const wchar_t* number = L"00001E0A";
            std::wmemcpy(serial, number, 9);
        }
        Log("IowKitGetSerialNumber " + HandleText(handle) + " -> " + std::to_string(ok));
        return ok;
    }

    Bool SetTimeout(void* handle, std::uint32_t milliseconds) {
        std::lock_guard lock(mutex_);
        Configure();
        const Bool ok = IsOpen(handle);
        Log("IowKitSetTimeout " + HandleText(handle) + " " + std::to_string(milliseconds) + " -> " +
            std::to_string(ok));
        return ok;
    }

    std::uint32_t Read(void* handle, std::uint32_t pipe, std::uint32_t length) {
        std::lock_guard lock(mutex_);
        Configure();
        // The emulated device never has anything to report.
        Log("IowKitRead " + HandleText(handle) + " " + std::to_string(pipe) + " " +
            std::to_string(length) + " -> 0");
        return 0;
    }

    Bool ReadImmediate(void* handle) {
        std::lock_guard lock(mutex_);
        Configure();
        Log("IowKitReadImmediate " + HandleText(handle) + " -> 0");
        return 0;
    }

    Bool SetLegacyOpenMode(std::uint32_t mode) {
        std::lock_guard lock(mutex_);
        Configure();
        const Bool ok = mode <= 1;
        Log("IowKitSetLegacyOpenMode " + std::to_string(mode) + " -> " + std::to_string(ok));
        return ok;
    }

    void Reset() {
        std::lock_guard lock(mutex_);
        configured_ = false;
        Configure();
    }

    std::string ScreenText() {
        std::lock_guard lock(mutex_);
        return emulator::ScreenFileText(lcd_);
    }

  private:
    // Reads the settings and starts afresh: a new LCD, no device open, nothing written yet.
    void Configure() {
        if (configured_) return;
        configured_ = true;
        settings_ = ReadSettings();
        lcd_ = emulator::IoWarriorLcd();
        open_ = nullptr;
        reports_ = 0;
        unplugged_ = false;
        log_.Open(settings_.log);
        screen_.SetPath(settings_.screen);
    }

    bool IsOpen(void* handle) const { return handle && handle == open_; }

    void Log(const std::string& line) { log_.Line(line); }

    std::mutex mutex_;
    bool configured_ = false;
    Settings settings_;
    emulator::IoWarriorLcd lcd_;
    emulator::ReportLog log_{Warn};
    emulator::ScreenFile screen_{Warn};
    void* open_ = nullptr;
    std::uintptr_t opens_ = 0;
    std::uint64_t reports_ = 0;
    bool unplugged_ = false;
};

EmulatedDevice& Device() {
    static EmulatedDevice device;
    return device;
}

}  // namespace

EXPORT void* IowKitOpenDevice() { return Device().Open(); }

EXPORT void IowKitCloseDevice(void* handle) { Device().Close(handle); }

EXPORT std::uint32_t IowKitWrite(void* handle, std::uint32_t pipe, const char* buffer,
                                 std::uint32_t length) {
    return Device().Write(handle, pipe, buffer, length);
}

EXPORT std::uint32_t IowKitRead(void* handle, std::uint32_t pipe, char*, std::uint32_t length) {
    return Device().Read(handle, pipe, length);
}

EXPORT Bool IowKitReadImmediate(void* handle, std::uint32_t*) {
    return Device().ReadImmediate(handle);
}

EXPORT std::uint32_t IowKitGetNumDevs() { return Device().NumberOfDevices(); }

EXPORT void* IowKitGetDeviceHandle(std::uint32_t number) { return Device().DeviceHandle(number); }

EXPORT Bool IowKitSetLegacyOpenMode(std::uint32_t mode) { return Device().SetLegacyOpenMode(mode); }

EXPORT std::uint32_t IowKitGetProductId(void* handle) { return Device().ProductId(handle); }

EXPORT Bool IowKitGetSerialNumber(void* handle, wchar_t* serial) {
    return Device().SerialNumber(handle, serial);
}

EXPORT Bool IowKitSetTimeout(void* handle, std::uint32_t milliseconds) {
    return Device().SetTimeout(handle, milliseconds);
}

// For tests in the same process: a fresh device, with the environment read again.
EXPORT void IowEmuReset() { Device().Reset(); }

// The screen as the screen file has it; copies what fits, always terminated, and returns the
// full length.
EXPORT size_t IowEmuScreen(char* buffer, size_t size) {
    const std::string text = Device().ScreenText();
    if (buffer && size > 0) {
        const size_t n = text.size() < size ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}
