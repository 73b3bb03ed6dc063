// The Windows backend: IO-Warriors are plain HID devices, found through SetupAPI and written with
// overlapped I/O so that no transfer waits longer than we allow.

#include "iowkit/backend_windows.h"

#include "iowkit/models.h"

#include <algorithm>
#include <cwctype>
#include <string>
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

bool MeansUnplugged(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_GEN_FAILURE ||
           error == ERROR_FILE_NOT_FOUND;
}

class HidChannel : public Channel {
  public:
    HidChannel(HidCalls& calls, HANDLE file, HANDLE event, std::size_t outputSize,
               std::size_t inputSize)
        : calls_(calls),
          file_(file),
          event_(event),
          outputSize_(outputSize),
          inputSize_(inputSize) {}
    ~HidChannel() override {
        calls_.Close(file_);
        CloseHandle(event_);
    }

    std::size_t ReportSize() const override { return outputSize_; }

    Transfer Write(const std::uint8_t* report) override {
        return Exchange(true, const_cast<std::uint8_t*>(report), outputSize_, kWriteTimeoutMs);
    }

    Transfer Read(std::uint8_t* report, std::uint32_t timeoutMs) override {
        // Interface reports can differ in size between the directions; callers see one size.
        std::vector<std::uint8_t> input(std::max(inputSize_, outputSize_), 0);
        const Transfer result = Exchange(false, input.data(), inputSize_, timeoutMs);
        if (result == Transfer::Done) std::copy_n(input.begin(), outputSize_, report);
        return result;
    }

  private:
    // Starts the transfer and waits for it at most timeoutMs; cancels it when it takes longer.
    Transfer Exchange(bool write, std::uint8_t* data, std::size_t size, DWORD timeoutMs) {
        if (size == 0) return Transfer::NotDone;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        ResetEvent(event_);
        DWORD count = 0;
        const BOOL started = write
                                 ? calls_.Write(file_, data, static_cast<DWORD>(size), &overlapped)
                                 : calls_.Read(file_, data, static_cast<DWORD>(size), &overlapped);
        if (!started) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return MeansUnplugged(error) ? Transfer::Gone : Transfer::NotDone;
            }
            if (calls_.Wait(event_, timeoutMs) != WAIT_OBJECT_0) {
                calls_.Cancel(file_, &overlapped);
                // The transfer must have ended before its OVERLAPPED goes out of scope. It may
                // have gone through after all just before the cancel, or failed as the device
                // went away.
                if (calls_.Result(file_, &overlapped, &count, TRUE)) {
                    return count == size ? Transfer::Done : Transfer::NotDone;
                }
                return MeansUnplugged(GetLastError()) ? Transfer::Gone : Transfer::TimedOut;
            }
        }
        if (!calls_.Result(file_, &overlapped, &count, FALSE)) {
            return MeansUnplugged(GetLastError()) ? Transfer::Gone : Transfer::NotDone;
        }
        return count == size ? Transfer::Done : Transfer::NotDone;
    }

    HidCalls& calls_;
    HANDLE file_;
    HANDLE event_;
    std::size_t outputSize_;
    std::size_t inputSize_;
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
    // OutputReportByteLength counts the report ID byte, as callers give it.
    if (!calls_.Caps(file.get(), &caps) || caps.OutputReportByteLength == 0) {
        return fail(path + ": cannot open: it announces no output report");
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return fail(path + ": cannot open: " + ErrorText(GetLastError()));
    return std::make_unique<HidChannel>(calls_, file.release(), event, caps.OutputReportByteLength,
                                        caps.InputReportByteLength);
}

std::string HidBackend::NothingListedLine() const {
    return "no IO-Warrior found (no HID device with vendor ID 07C0); check that Device Manager "
           "lists it under \"Human Interface Devices\" (README.txt beside Kelvora.exe, \"If "
           "Kelvora shows an error\")";
}

std::unique_ptr<Backend> CreateSystemBackend() { return std::make_unique<HidBackend>(); }

}  // namespace iowkit
