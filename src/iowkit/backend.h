#pragma once
// The OS side of the device library: finding IO-Warriors and moving reports to and from one of
// their interfaces. One implementation per OS; the device set above it is the same everywhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace iowkit {

// An IO-Warrior as the OS lists it.
struct DeviceInfo {
    std::uint16_t productId = 0;
    // The serial number as the device reports it (8 hex digits on IO-Warriors); empty if none.
    std::string serial;
    // Where each interface is opened, by pipe number (UTF-8); empty when the OS lists none.
    std::array<std::string, 2> paths;
};

// How a transfer ended.
enum class Transfer {
    Done,      // the whole report went over
    NotDone,   // refused; the device is still there
    TimedOut,  // the device did not take or give a report within the wait; it is still there
    Gone,      // the device was unplugged
};

// One opened interface of a device; closed when destroyed.
class Channel {
  public:
    virtual ~Channel() = default;
    // The size of a report as callers give it: the report ID byte first, then the payload.
    virtual std::size_t ReportSize() const = 0;
    // Sends exactly ReportSize() bytes; waits about a second at most, then answers TimedOut.
    virtual Transfer Write(const std::uint8_t* report) = 0;
    // Receives one report of ReportSize() bytes, waiting at most timeoutMs.
    virtual Transfer Read(std::uint8_t* report, std::uint32_t timeoutMs) = 0;
};

// Lists and opens the IO-Warriors the OS sees.
class Backend {
  public:
    virtual ~Backend() = default;
    // Every IO-Warrior present that has a special-mode interface, in a stable order.
    virtual std::vector<DeviceInfo> Enumerate() = 0;
    // Opens one interface of a listed device; nullptr when it is busy, gone or not accessible, and
    // then, when whyNot is given, a line for the user that names the interface and the cause.
    virtual std::unique_ptr<Channel> Open(const DeviceInfo& device, std::uint32_t pipe,
                                          std::string* whyNot) = 0;
    // The line for the user when Enumerate lists nothing: where to look for the device.
    virtual std::string NothingListedLine() const = 0;
};

// The backend of this OS on the real /dev and /sys, or on SetupAPI and HID.
std::unique_ptr<Backend> CreateSystemBackend();

}  // namespace iowkit
