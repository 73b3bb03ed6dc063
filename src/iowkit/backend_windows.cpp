// The Windows backend: IO-Warriors are plain HID devices, found through SetupAPI and written with
// overlapped I/O so that no transfer waits longer than we allow, also on a stack that keeps the
// caller inside WriteFile until the device has answered.

#include "iowkit/backend_windows.h"

#include "iowkit/models.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace iowkit {
namespace {

constexpr DWORD kWriteTimeoutMs = 1000;
constexpr std::size_t kSerialBufferChars = 64;

std::string ToUtf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::wstring ToWide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The system's text for an error code, without its final full stop and line break.
std::string ErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return (text.empty() ? "error" : ToUtf8(text)) + " (error " + std::to_string(error) + ")";
}

// The line for a device interface that CreateFileW refused with error.
std::string WhyNotOpened(const std::string& path, DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return path +
                   ": access denied; Windows lets this user neither read nor write the "
                   "IO-Warrior (README.txt beside Kelvora.exe, \"If Kelvora shows an error\")";
        case ERROR_SHARING_VIOLATION:
            return path + ": busy; another program has the IO-Warrior open: end it first";
        default:
            return path + ": cannot open: " + ErrorText(error);
    }
}

// Closes a file of the calls when it goes out of scope.
class OwnedFile {
  public:
    OwnedFile(HidCalls& calls, HANDLE file) : calls_(calls), file_(file) {}
    ~OwnedFile() {
        if (valid()) calls_.Close(file_);
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    bool valid() const { return file_ != INVALID_HANDLE_VALUE && file_ != nullptr; }
    HANDLE get() const { return file_; }
    HANDLE release() { return std::exchange(file_, INVALID_HANDLE_VALUE); }

  private:
    HidCalls& calls_;
    HANDLE file_;
};

// Which interface a HID path belongs to: composite devices carry "&mi_NN" in it.
int InterfaceOfPath(std::wstring path) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    if (path.find(L"&mi_00") != std::wstring::npos) return 0;
    if (path.find(L"&mi_01") != std::wstring::npos) return 1;
    return -1;
}

// Error 5 on a device that was open is wine's word for one that has gone.
bool MeansUnplugged(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_GEN_FAILURE ||
           error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED;
}

using SteadyClock = std::chrono::steady_clock;

DWORD MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<DWORD>(std::max<long long>(0, left.count()));
}

// An open interface's file and what its writes need, shared by the channel and its writer thread:
// a WriteFile that the stack keeps longer than we wait is left to the thread, and the file closes
// when the last of the two lets go of it.
struct OpenInterface {
    OpenInterface(HidCalls& calls, HANDLE file, HANDLE writeEvent, HANDLE readEvent)
        : calls(calls), file(file), writeEvent(writeEvent), readEvent(readEvent) {}
    ~OpenInterface() {
        calls.Close(file);
        CloseHandle(writeEvent);
        CloseHandle(readEvent);
    }
    OpenInterface(const OpenInterface&) = delete;
    OpenInterface& operator=(const OpenInterface&) = delete;

    HidCalls& calls;
    const HANDLE file;
    const HANDLE writeEvent;
    const HANDLE readEvent;

    std::mutex lock;
    std::condition_variable changed;
    // Idle: no write. Asked: the thread is to make the WriteFile call. Calling: it is making it.
    // Returned: the call came back with started and error; the caller takes it from there.
    enum class Phase { Idle, Asked, Calling, Returned } phase = Phase::Idle;
    bool closing = false;
    std::vector<std::uint8_t> data;
    OVERLAPPED overlapped{};
    BOOL started = FALSE;
    DWORD error = 0;
};

// The writer thread: one WriteFile call at a time, until the channel closes.
void MakeWriteCalls(std::shared_ptr<OpenInterface> open) {
    std::unique_lock guard(open->lock);
    for (;;) {
        open->changed.wait(
            guard, [&] { return open->phase == OpenInterface::Phase::Asked || open->closing; });
        // A write asked for but not yet made when the channel closes is not made.
        if (open->closing) return;
        open->phase = OpenInterface::Phase::Calling;
        guard.unlock();
        const BOOL started =
            open->calls.Write(open->file, open->data.data(), static_cast<DWORD>(open->data.size()),
                              &open->overlapped);
        const DWORD error = started ? 0 : GetLastError();
        guard.lock();
        open->started = started;
        open->error = error;
        open->phase = OpenInterface::Phase::Returned;
        if (open->closing) break;
        open->changed.notify_all();
    }
    // The channel closed during the call: the transfer must end before the file closes.
    if (!open->started && open->error == ERROR_IO_PENDING) {
        DWORD count = 0;
        open->calls.Cancel(open->file, &open->overlapped);
        open->calls.Result(open->file, &open->overlapped, &count, TRUE);
    }
}

class HidChannel : public Channel {
  public:
    // zeroIdInFront: the interface's reports carry no report ID, so one of 0 goes in front of the
    // caller's report on the way out and comes off on the way in.
    HidChannel(std::shared_ptr<OpenInterface> open, std::size_t outputSize, std::size_t inputSize,
               bool zeroIdInFront)
        : open_(std::move(open)),
          outputSize_(outputSize),
          inputSize_(inputSize),
          skip_(zeroIdInFront ? 1 : 0),
          writer_(MakeWriteCalls, open_) {}
    ~HidChannel() override {
        std::unique_lock guard(open_->lock);
        open_->closing = true;
        if (open_->phase == OpenInterface::Phase::Calling) {
            // The stack still has a write: the thread ends when the call comes back, and the
            // file closes then.
            guard.unlock();
            open_->calls.Cancel(open_->file, &open_->overlapped);
            writer_.detach();
            return;
        }
        open_->changed.notify_all();
        guard.unlock();
        writer_.join();
        if (open_->phase == OpenInterface::Phase::Returned) EndLateWrite();
    }

    std::size_t ReportSize() const override { return outputSize_ - skip_; }

    Transfer Write(const std::uint8_t* report) override {
        OpenInterface& open = *open_;
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
        std::unique_lock guard(open.lock);
        // A write given up on may still be inside the stack; it has the file's write until then.
        if (!open.changed.wait_until(guard, deadline,
                                     [&] { return open.phase != OpenInterface::Phase::Calling; })) {
            return Transfer::TimedOut;
        }
        if (open.phase == OpenInterface::Phase::Returned) {
            guard.unlock();
            EndLateWrite();
            guard.lock();
        }
        open.data.assign(outputSize_, 0);
        std::copy_n(report, outputSize_ - skip_, open.data.begin() + skip_);
        open.overlapped = OVERLAPPED{};
        open.overlapped.hEvent = open.writeEvent;
        ResetEvent(open.writeEvent);
        open.phase = OpenInterface::Phase::Asked;
        open.changed.notify_all();
        if (!open.changed.wait_until(
                guard, deadline, [&] { return open.phase == OpenInterface::Phase::Returned; })) {
            // Not even begun (its thread kept waiting on a busy machine): it is not made at all.
            if (open.phase == OpenInterface::Phase::Asked) {
                open.phase = OpenInterface::Phase::Idle;
                return Transfer::TimedOut;
            }
            guard.unlock();
            // Where the stack allows it, this ends the call; where not, it ends in the stack's own
            // time, on the thread.
            open.calls.Cancel(open.file, &open.overlapped);
            return Transfer::TimedOut;
        }
        open.phase = OpenInterface::Phase::Idle;
        const BOOL started = open.started;
        const DWORD error = open.error;
        guard.unlock();
        // A write the stack completes is the whole report, whatever it counts: wine counts the
        // report ID byte out.
        if (started) return Transfer::Done;
        if (error != ERROR_IO_PENDING) {
            return MeansUnplugged(error) ? Transfer::Gone : Transfer::NotDone;
        }
        return Finish(open.writeEvent, &open.overlapped, MillisecondsLeft(deadline), 0);
    }

    Transfer Read(std::uint8_t* report, std::uint32_t timeoutMs) override {
        // Interface reports can differ in size between the directions; callers see one size.
        if (inputSize_ == 0) return Transfer::NotDone;
        std::vector<std::uint8_t> input(std::max(inputSize_, outputSize_), 0);
        OVERLAPPED overlapped{};
        overlapped.hEvent = open_->readEvent;
        ResetEvent(open_->readEvent);
        Transfer result = Transfer::NotDone;
        if (open_->calls.Read(open_->file, input.data(), static_cast<DWORD>(inputSize_),
                              &overlapped)) {
            result = Transfer::Done;
        } else if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) {
            return MeansUnplugged(error) ? Transfer::Gone : Transfer::NotDone;
        } else {
            result = Finish(open_->readEvent, &overlapped, timeoutMs, inputSize_);
        }
        if (result == Transfer::Done) std::copy_n(input.begin() + skip_, ReportSize(), report);
        return result;
    }

  private:
    // Waits for a pending transfer at most timeoutMs, then cancels it; it must have ended before
    // its OVERLAPPED goes out of scope. expected: the count that means done, 0 for any.
    Transfer Finish(HANDLE event, OVERLAPPED* overlapped, DWORD timeoutMs, std::size_t expected) {
        HidCalls& calls = open_->calls;
        DWORD count = 0;
        const auto done = [&] { return expected == 0 || count == expected; };
        if (calls.Wait(event, timeoutMs) != WAIT_OBJECT_0) {
            calls.Cancel(open_->file, overlapped);
            // It may have gone through after all just before the cancel, or failed as the device
            // went away.
            if (calls.Result(open_->file, overlapped, &count, TRUE)) {
                return done() ? Transfer::Done : Transfer::NotDone;
            }
            return MeansUnplugged(GetLastError()) ? Transfer::Gone : Transfer::TimedOut;
        }
        if (!calls.Result(open_->file, overlapped, &count, FALSE)) {
            return MeansUnplugged(GetLastError()) ? Transfer::Gone : Transfer::NotDone;
        }
        return done() ? Transfer::Done : Transfer::NotDone;
    }

    // The end of a write given up on whose call has come back since: when the stack took it as
    // pending, it is cancelled and waited for, as it still holds the OVERLAPPED.
    void EndLateWrite() {
        OpenInterface& open = *open_;
        open.phase = OpenInterface::Phase::Idle;
        if (open.started || open.error != ERROR_IO_PENDING) return;
        DWORD count = 0;
        open.calls.Cancel(open.file, &open.overlapped);
        open.calls.Result(open.file, &open.overlapped, &count, TRUE);
    }

    std::shared_ptr<OpenInterface> open_;
    std::size_t outputSize_;
    std::size_t inputSize_;
    std::size_t skip_;
    std::thread writer_;
};

}  // namespace

HidBackend::HidBackend(HidCalls& calls) : calls_(calls) {}

std::vector<DeviceInfo> HidBackend::Enumerate() {
    std::vector<DeviceInfo> devices;
    for (const std::wstring& path : calls_.InterfacePaths()) Add(path, devices);
    std::erase_if(devices,
                  [](const DeviceInfo& info) { return info.paths[kSpecialModePipe].empty(); });
    return devices;
}

void HidBackend::Add(const std::wstring& path, std::vector<DeviceInfo>& devices) {
    const int interface = InterfaceOfPath(path);
    if (interface < 0) return;
    // No access rights are needed to read the attributes, so a device in use still shows.
    OwnedFile file(calls_, calls_.Open(path, 0, 0));
    if (!file.valid()) return;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!calls_.Attributes(file.get(), &attributes) || attributes.VendorID != kVendorId ||
        !FindModel(attributes.ProductID)) {
        return;
    }
    wchar_t serial[kSerialBufferChars] = {};
    if (!calls_.SerialNumber(file.get(), serial, sizeof serial - sizeof serial[0])) {
        serial[0] = L'\0';
    }
    const std::string serialText = ToUtf8(serial);
    auto device = std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& info) {
        return info.productId == attributes.ProductID && info.serial == serialText &&
               info.paths[interface].empty();
    });
    if (device == devices.end()) {
        devices.push_back({attributes.ProductID, serialText, {}});
        device = devices.end() - 1;
    }
    device->paths[interface] = ToUtf8(path);
}

std::unique_ptr<Channel> HidBackend::Open(const DeviceInfo& device, std::uint32_t pipe,
                                          std::string* whyNot) {
    if (pipe > kSpecialModePipe || device.paths[pipe].empty()) return nullptr;
    const std::string& path = device.paths[pipe];
    const auto fail = [&](const std::string& line) {
        if (whyNot) *whyNot = line;
        return nullptr;
    };
    OwnedFile file(calls_,
                   calls_.Open(ToWide(path), GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED));
    if (!file.valid()) return fail(WhyNotOpened(path, GetLastError()));
    HIDP_CAPS caps{};
    bool outputReportIds = false;
    // OutputReportByteLength counts the report ID byte, also when the reports carry none.
    if (!calls_.Caps(file.get(), &caps, &outputReportIds) || caps.OutputReportByteLength == 0) {
        return fail(path + ": cannot open: it announces no output report");
    }
    const bool zeroIdInFront = pipe == kSpecialModePipe && !outputReportIds;
    if (zeroIdInFront && caps.OutputReportByteLength < 2) {
        return fail(path + ": cannot open: it announces no output report");
    }
    HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (!events[0] || !events[1]) {
        const std::string line = path + ": cannot open: " + ErrorText(GetLastError());
        for (HANDLE event : events) {
            if (event) CloseHandle(event);
        }
        return fail(line);
    }
    auto open = std::make_shared<OpenInterface>(calls_, file.release(), events[0], events[1]);
    try {
        return std::make_unique<HidChannel>(std::move(open), caps.OutputReportByteLength,
                                            caps.InputReportByteLength, zeroIdInFront);
    } catch (const std::system_error& error) {
        return fail(path + ": cannot open: no thread for its writes: " + error.what());
    }
}

std::string HidBackend::NothingListedLine() const {
    return "no IO-Warrior found (no HID device with vendor ID 07C0); check that Device Manager "
           "lists it under \"Human Interface Devices\" (README.txt beside Kelvora.exe, \"If "
           "Kelvora shows an error\")";
}

std::unique_ptr<Backend> CreateSystemBackend() { return std::make_unique<HidBackend>(); }

}  // namespace iowkit
