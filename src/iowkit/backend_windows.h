#pragma once
// The Windows backend on the HID stack: IO-Warriors are plain HID devices, one device interface per
// USB interface, told apart by the "&mi_NN" part of their paths. The SetupAPI, HID and file calls
// it makes are a parameter, so tests can run it on a fake device list and make a device busy,
// refuse access, stop answering or go away.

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
    // HidD_GetPreparsedData, HidP_GetCaps and HidD_FreePreparsedData: FALSE when any of them fails.
    virtual BOOL Caps(HANDLE file, HIDP_CAPS* caps) = 0;
    // WriteFile and ReadFile on a file opened for overlapped I/O.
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
