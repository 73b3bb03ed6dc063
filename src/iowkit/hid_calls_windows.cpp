/*
 * Answers the HidCalls interface with the Windows set-up, HID and file functions. A caller lists
 * the interface paths, opens one, asks the handle for its attributes, serial number and caps, then
 * writes and reads reports on it. Transfers take an OVERLAPPED, so one can be started by Write or
 * Read, waited for with Wait, stopped with Cancel and settled with Result. Apart from the paths
 * and caps, which take several steps, the methods pass arguments and results straight through and
 * keep no state.
 */
#include "iowkit/backend_windows.h"

#include <setupapi.h>

#include <cstdint>
#include <vector>

namespace iowkit {
namespace {

// Sets *any when one of the count output caps that get (HidP_GetValueCaps or HidP_GetButtonCaps)
// gives names a report ID other than 0; false when get fails.
template <typename OutputCaps, typename Get>
bool NameReportIds(Get get, USHORT count, PHIDP_PREPARSED_DATA preparsed, bool* any) {
    // A device with no output caps of this kind names no report ID: that counts as success, and
    // *any keeps what an earlier call found.
    if (count == 0) return true;
    std::vector<OutputCaps> caps(count);
    if (get(HidP_Output, caps.data(), &count, preparsed) != HIDP_STATUS_SUCCESS) return false;
    for (USHORT i = 0; i < count; ++i) *any |= caps[i].ReportID != 0;
    return true;
}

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
            // Called without a buffer, this fails by design and only stores the needed size, so
            // its result is not looked at.
            SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
            // If the query stored nothing, size is still 0 and the interface is skipped, before a
            // structure is laid over a buffer too small for it.
            if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
            std::vector<std::uint8_t> buffer(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            // This is the size of the fixed structure, not of the buffer with the path behind it;
            // the call below fails with any other value.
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
        *outputReportIds = false;
        // The order matters: HidP_GetCaps fills the counts that the next two calls read. Both add
        // to the same flag, and the first failure skips the rest but still reaches the release of
        // the preparsed data.
        const bool ok =
            HidP_GetCaps(preparsed, caps) == HIDP_STATUS_SUCCESS &&
            NameReportIds<HIDP_VALUE_CAPS>(HidP_GetValueCaps, caps->NumberOutputValueCaps,
                                           preparsed, outputReportIds) &&
            NameReportIds<HIDP_BUTTON_CAPS>(HidP_GetButtonCaps, caps->NumberOutputButtonCaps,
                                            preparsed, outputReportIds);
        HidD_FreePreparsedData(preparsed);
        return ok;
    }

    // No byte count is taken here, as the transfer may still be running on return; Result gives
    // it. FALSE with ERROR_IO_PENDING means started, not failed.
    BOOL Write(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) override {
        return WriteFile(file, data, size, nullptr, overlapped);
    }

    BOOL Read(HANDLE file, void* data, DWORD size, OVERLAPPED* overlapped) override {
        return ReadFile(file, data, size, nullptr, overlapped);
    }

    DWORD Wait(HANDLE event, DWORD timeoutMs) override {
        return WaitForSingleObject(event, timeoutMs);
    }

    // This only asks for the stop: data and OVERLAPPED must stay alive until Result tells that the
    // transfer has ended.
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
