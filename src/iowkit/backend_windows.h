#pragma once
// The Windows backend on the HID stack: IO-Warriors are plain HID devices, one device interface per
// USB interface, told apart by the "&mi_NN" part of their paths. The SetupAPI, HID and file calls
// it makes are a parameter, so tests can run it on a fake device list and make a device busy,
// refuse access, stop answering or go away.
//
// Reports on the LCD interface (pipe 1) are 8 bytes as callers give them (64 on the IOW56), the
// first byte 0x04 or 0x05. How they go to the HID stack depends on the interface's report
// descriptor, which the stack tells: when its output reports carry report IDs, that first byte is
// the report ID and the report goes as it is (output report length 8 or 64); when they carry none,
// the whole report is data and a report ID 0 goes in front (length 9 or 65). Either way the device
// gets the same bytes. Interface 0's reports carry no ID: callers give a 0 in front themselves.

#include "iowkit/backend.h"

#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

#include <string>
#include <vector>

namespace iowkit {

// The calls made on HID devices; each answers like the call it wraps (named in its comment),
// errors in GetLastError().
class HidCalls {
  public:
    virtual ~HidCalls() = default;
    // The device paths of every present HID interface: SetupDiGetClassDevsW on the HID class,
    // SetupDiEnumDeviceInterfaces and SetupDiGetDeviceInterfaceDetailW.
    virtual std::vector<std::wstring> InterfacePaths() = 0;
    // CreateFileW of an existing device with FILE_SHARE_READ | FILE_SHARE_WRITE.
    virtual HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) = 0;
    // HidD_GetAttributes.
    virtual BOOL Attributes(HANDLE file, HIDD_ATTRIBUTES* attributes) = 0;
    // HidD_GetSerialNumberString; bytes is the buffer's size in bytes.
    virtual BOOL SerialNumber(HANDLE file, wchar_t* serial, ULONG bytes) = 0;
    // HidD_GetPreparsedData, HidP_GetCaps, HidP_GetValueCaps and HidP_GetButtonCaps of the output
    // reports, and HidD_FreePreparsedData: the caps, and whether an output report carries a report
    // ID (one of its value or button caps names a report ID other than 0). FALSE when any fails.
    virtual BOOL Caps(HANDLE file, HIDP_CAPS* caps, bool* outputReportIds) = 0;
    // WriteFile and ReadFile on a file opened for overlapped I/O. Some stacks (wine's) do the
    // whole transfer inside WriteFile and return only when it has ended, so the backend calls
    // Write on a thread of its own; every other call comes from the caller's thread.
    virtual BOOL Write(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) = 0;
    virtual BOOL Read(HANDLE file, void* data, DWORD size, OVERLAPPED* overlapped) = 0;
    // WaitForSingleObject on the event of a transfer.
    virtual DWORD Wait(HANDLE event, DWORD timeoutMs) = 0;
    // CancelIoEx.
    virtual BOOL Cancel(HANDLE file, OVERLAPPED* overlapped) = 0;
    // GetOverlappedResult.
    virtual BOOL Result(HANDLE file, OVERLAPPED* overlapped, DWORD* count, BOOL wait) = 0;
    // CloseHandle of a file this opened.
    virtual BOOL Close(HANDLE file) = 0;
};

// The real calls.
HidCalls& SystemHidCalls();

class HidBackend : public Backend {
  public:
    explicit HidBackend(HidCalls& calls = SystemHidCalls());

    std::vector<DeviceInfo> Enumerate() override;
    std::unique_ptr<Channel> Open(const DeviceInfo& device, std::uint32_t pipe,
                                  std::string* whyNot) override;
    std::string NothingListedLine() const override;

  private:
    // Adds the HID interface at path to its device in the list, when it is an IO-Warrior's.
    void Add(const std::wstring& path, std::vector<DeviceInfo>& devices);

    HidCalls& calls_;
};

}  // namespace iowkit
