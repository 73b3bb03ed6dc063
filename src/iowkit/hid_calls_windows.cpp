#include "iowkit/backend_windows.h"

#include <setupapi.h>

#include <cstdint>
#include <vector>

namespace iowkit {
namespace {

class SystemHid : public HidCalls {
  public:
    std::vector<std::wstring> InterfacePaths() override {
        std::vector<std::wstring> paths;
        GUID hidGuid;
        HidD_GetHidGuid(&hidGuid);
        HDEVINFO set =
            SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return paths;
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        for (DWORD index = 0;
             SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &interfaceData); ++index) {
            DWORD size = 0;
            SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
            if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
            std::vector<std::uint8_t> buffer(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr,
                                                 nullptr)) {
                paths.emplace_back(detail->DevicePath);
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }

    HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) override {
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }

    BOOL Attributes(HANDLE file, HIDD_ATTRIBUTES* attributes) override {
        return HidD_GetAttributes(file, attributes);
    }

    BOOL SerialNumber(HANDLE file, wchar_t* serial, ULONG bytes) override {
        return HidD_GetSerialNumberString(file, serial, bytes);
    }

    BOOL Caps(HANDLE file, HIDP_CAPS* caps, bool* outputReportIds) override {
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (!HidD_GetPreparsedData(file, &preparsed)) return FALSE;
        bool ok = HidP_GetCaps(preparsed, caps) == HIDP_STATUS_SUCCESS;
        *outputReportIds = false;
        if (ok && caps->NumberOutputValueCaps > 0) {
            USHORT count = caps->NumberOutputValueCaps;
            std::vector<HIDP_VALUE_CAPS> values(count);
            ok = HidP_GetValueCaps(HidP_Output, values.data(), &count, preparsed) ==
                 HIDP_STATUS_SUCCESS;
            for (USHORT i = 0; ok && i < count; ++i) *outputReportIds |= values[i].ReportID != 0;
        }
        if (ok && caps->NumberOutputButtonCaps > 0) {
            USHORT count = caps->NumberOutputButtonCaps;
            std::vector<HIDP_BUTTON_CAPS> buttons(count);
            ok = HidP_GetButtonCaps(HidP_Output, buttons.data(), &count, preparsed) ==
                 HIDP_STATUS_SUCCESS;
            for (USHORT i = 0; ok && i < count; ++i) *outputReportIds |= buttons[i].ReportID != 0;
        }
        HidD_FreePreparsedData(preparsed);
        return ok;
    }

    BOOL Write(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) override {
        return WriteFile(file, data, size, nullptr, overlapped);
    }

    BOOL Read(HANDLE file, void* data, DWORD size, OVERLAPPED* overlapped) override {
        return ReadFile(file, data, size, nullptr, overlapped);
    }

    DWORD Wait(HANDLE event, DWORD timeoutMs) override {
        return WaitForSingleObject(event, timeoutMs);
    }

    BOOL Cancel(HANDLE file, OVERLAPPED* overlapped) override {
        return CancelIoEx(file, overlapped);
    }

    BOOL Result(HANDLE file, OVERLAPPED* overlapped, DWORD* count, BOOL wait) override {
        return GetOverlappedResult(file, overlapped, count, wait);
    }

    BOOL Close(HANDLE file) override { return CloseHandle(file); }
};

}  // namespace

HidCalls& SystemHidCalls() {
    static SystemHid calls;
    return calls;
}

}  // namespace iowkit
