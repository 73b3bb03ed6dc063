#pragma once
// The devices the library has opened, behind the handles it gives out, and what it does when one
// of them is unplugged and plugged in again or stops answering. The exported functions are thin
// calls into this.

#include "iowkit/backend.h"
#include "iowkit/lcd_setup_log.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace iowkit {

class DeviceSet {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Tells the user one line of why no device could be opened, or why one stopped taking reports.
    using Complain = std::function<void(const std::string& line)>;

    explicit DeviceSet(std::unique_ptr<Backend> backend,
                       Clock clock = std::chrono::steady_clock::now,
                       Complain complain = ComplainOnStandardError);
    ~DeviceSet();

    // Writes "iowkit: " and the line to standard error.
    static void ComplainOnStandardError(const std::string& line);

    // Closes what was opened before, opens every IO-Warrior present; the first one's handle or
    // nullptr when none could be opened. Then it complains, one line for each cause it met, unless
    // the lines are those of the open that failed before it.
    void* OpenAll();
    // Closes every device opened, when handle is one of ours; other handles are ignored.
    void CloseAll(void* handle);
    // Writes the caller's report on pipe 0 or 1, padded with zeros to the interface's report size.
    // The caller's length when it went out, 0 when it did not. After a write timed out the device
    // counts as stalled: writes fail at once, except one probe a second. A device that stops
    // answering, or goes, is complained of once, until a report goes out again.
    std::uint32_t Write(void* handle, std::uint32_t pipe, const char* buffer, std::uint32_t length);
    // Reads one report into buffer (at most length bytes), waiting up to the handle's timeout.
    // The number of bytes stored, 0 when nothing came.
    std::uint32_t Read(void* handle, std::uint32_t pipe, char* buffer, std::uint32_t length);
    // The pin state of the latest report of interface 0 when one is waiting, without waiting.
    bool ReadImmediate(void* handle, std::uint32_t* value);
    // The lines complained of for the last OpenAll that opened nothing, or for the device that
    // stopped taking reports since; empty after an open or a write that went through.
    const std::vector<std::string>& FailureLines() const { return failureLines_; }
    // FailureLines, each line ending in LF, copied with a terminating zero into buffer as far as
    // size allows (none with size 0); the length of all the lines, without the zero.
    std::size_t CopyFailureLines(char* buffer, std::size_t size) const;
    // How many devices the last OpenAll opened.
    std::uint32_t Count() const;
    // The handle of device number (1 is the first), or nullptr.
    void* HandleOf(std::uint32_t number) const;
    // The product ID of the device, 0 for a handle that is not ours.
    std::uint32_t ProductId(void* handle) const;
    // Copies the serial number (at most 8 characters and a terminating zero) to serial.
    bool SerialNumber(void* handle, wchar_t* serial) const;
    // Sets how long reads wait.
    bool SetReadTimeout(void* handle, std::uint32_t milliseconds);

  private:
    struct Device;

    Device* Find(void* handle) const;
    Transfer Send(Device& device, std::uint32_t pipe, const std::uint8_t* report,
                  std::size_t length);
    Channel* ChannelFor(Device& device, std::uint32_t pipe);
    void MarkGone(Device& device);
    void MarkStalled(Device& device);
    void ComplainOfWrite(const Device& device, std::uint32_t pipe, Transfer result);
    bool Recover(Device& device);
    bool Reopen(Device& device);

    std::unique_ptr<Backend> backend_;
    Clock clock_;
    Complain complain_;
    // The lines of the last open that found nothing; empty after one that found a device.
    std::vector<std::string> lastComplaint_;
    std::vector<std::string> failureLines_;
    std::vector<std::unique_ptr<Device>> devices_;
    // Handles are numbers that are never given out twice, so a stale one never reaches a device.
    std::uintptr_t lastHandle_ = 0;
};

}  // namespace iowkit
