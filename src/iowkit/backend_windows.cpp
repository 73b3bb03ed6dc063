// The Windows backend: IO-Warriors are plain HID devices, found through SetupAPI and written with
// overlapped I/O so that no transfer waits longer than we allow.

#include "iowkit/backend.h"

#include "iowkit/models.h"

#include <windows.h>

#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <cwctype>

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

// Closes a handle when it goes out of scope.
struct OwnedHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~OwnedHandle() {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    }
    bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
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
    HidChannel(HANDLE file, HANDLE event, std::size_t outputSize, std::size_t inputSize)
        : file_(file), event_(event), outputSize_(outputSize), inputSize_(inputSize) {}
    ~HidChannel() override {
        CloseHandle(file_);
        CloseHandle(event_);
    }

    std::size_t ReportSize() const override { return outputSize_; }

    Transfer Write(const std::uint8_t* report) override {
        return Exchange(true, const_cast<std::uint8_t*>(report), outputSize_, kWriteTimeoutMs);
    }

    Transfer Read(std::uint8_t* report, std::uint32_t timeoutMs) override {
        // Interface reports can differ in size between the directions; callers see one size.
        std::vector<std::uint8_t> input(std::max(inputSize_, outputSize_), 0);
        const iowkit::Transfer result = Exchange(false, input.data(), inputSize_, timeoutMs);
        if (result == iowkit::Transfer::Done) std::copy_n(input.begin(), outputSize_, report);
        return result;
    }

  private:
    // Starts the transfer and waits for it at most timeoutMs; cancels it when it takes longer.
    iowkit::Transfer Exchange(bool write, std::uint8_t* data, std::size_t size, DWORD timeoutMs) {
        if (size == 0) return iowkit::Transfer::NotDone;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        ResetEvent(event_);
        DWORD count = 0;
        const BOOL started =
            write ? WriteFile(file_, data, static_cast<DWORD>(size), nullptr, &overlapped)
                  : ReadFile(file_, data, static_cast<DWORD>(size), nullptr, &overlapped);
        if (!started) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return MeansUnplugged(error) ? iowkit::Transfer::Gone : iowkit::Transfer::NotDone;
            }
            if (WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
                CancelIoEx(file_, &overlapped);
                // The transfer must have ended before its OVERLAPPED goes out of scope.
                GetOverlappedResult(file_, &overlapped, &count, TRUE);
                return iowkit::Transfer::NotDone;
            }
        }
        if (!GetOverlappedResult(file_, &overlapped, &count, FALSE)) {
            return MeansUnplugged(GetLastError()) ? iowkit::Transfer::Gone
                                                  : iowkit::Transfer::NotDone;
        }
        return count == size ? iowkit::Transfer::Done : iowkit::Transfer::NotDone;
    }

    HANDLE file_;
    HANDLE event_;
    std::size_t outputSize_;
    std::size_t inputSize_;
};

class HidBackend : public Backend {
  public:
    std::vector<DeviceInfo> Enumerate() override {
        std::vector<DeviceInfo> devices;
        GUID hidGuid;
        HidD_GetHidGuid(&hidGuid);
        HDEVINFO set =
            SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return devices;
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        for (DWORD index = 0;
             SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &interfaceData); ++index) {
            const std::wstring path = InterfacePath(set, interfaceData);
            if (!path.empty()) Add(path, devices);
        }
        SetupDiDestroyDeviceInfoList(set);
        std::erase_if(devices,
                      [](const DeviceInfo& info) { return info.paths[kSpecialModePipe].empty(); });
        return devices;
    }

    std::unique_ptr<Channel> Open(const DeviceInfo& device, std::uint32_t pipe) override {
        if (pipe > kSpecialModePipe || device.paths[pipe].empty()) return nullptr;
        OwnedHandle file{CreateFileW(ToWide(device.paths[pipe]).c_str(),
                                     GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr)};
        if (!file.valid()) return nullptr;
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (!HidD_GetPreparsedData(file.handle, &preparsed)) return nullptr;
        HIDP_CAPS caps{};
        const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
        HidD_FreePreparsedData(preparsed);
        // OutputReportByteLength counts the report ID byte, as callers give it.
        if (status != HIDP_STATUS_SUCCESS || caps.OutputReportByteLength == 0) return nullptr;
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event) return nullptr;
        auto channel = std::make_unique<HidChannel>(file.handle, event, caps.OutputReportByteLength,
                                                    caps.InputReportByteLength);
        file.handle = INVALID_HANDLE_VALUE;
        return channel;
    }

  private:
    static std::wstring InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
        std::vector<std::uint8_t> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr,
                                              nullptr)) {
            return {};
        }
        return detail->DevicePath;
    }

    // Adds the HID interface at path to its device in the list, when it is an IO-Warrior's.
    static void Add(const std::wstring& path, std::vector<DeviceInfo>& devices) {
        const int interface = InterfaceOfPath(path);
        if (interface < 0) return;
        // No access rights are needed to read the attributes, so a device in use still shows.
        OwnedHandle file{CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr)};
        if (!file.valid()) return;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!HidD_GetAttributes(file.handle, &attributes) || attributes.VendorID != kVendorId ||
            !FindModel(attributes.ProductID)) {
            return;
        }
        wchar_t serial[kSerialBufferChars] = {};
        if (!HidD_GetSerialNumberString(file.handle, serial, sizeof serial - sizeof serial[0])) {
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
};

}  // namespace

std::unique_ptr<Backend> CreateSystemBackend() { return std::make_unique<HidBackend>(); }

}  // namespace iowkit
