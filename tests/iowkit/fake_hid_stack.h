#pragma once
// A fake list of HID device interfaces behind the calls the Windows backend makes, with the HID
// stack's behaviour: overlapped writes that stay pending until the device takes them (or are
// cancelled), ERROR_DEVICE_NOT_CONNECTED once a device is gone, and devices that can be made to
// refuse an open or to stop answering. Files are handles of its own; a leaked one shows in
// OpenFiles().

#include "iowkit/backend_windows.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace iowkit_testing {

using Report = std::vector<std::uint8_t>;

// One HID device interface in the list.
struct FakeHidInterface {
    std::wstring path;
    USHORT vendorId;
    USHORT productId;
    std::wstring serial;
    // As HidP_GetCaps tells them: the report ID byte counted.
    USHORT outputReportLength;
    USHORT inputReportLength;
};

class FakeHidStack : public iowkit::HidCalls {
  public:
    ~FakeHidStack() override;

    void Add(const FakeHidInterface& entry) { interfaces_.push_back(entry); }
    // Takes the interface out of the list; its open files answer ERROR_DEVICE_NOT_CONNECTED.
    void Remove(const std::wstring& path);
    // Opening the interface for reading and writing fails with error.
    void FailOpen(const std::wstring& path, DWORD error) { openErrors_[path] = error; }
    // What becomes of a pending write when it is cancelled.
    enum class AtCancel {
        Cancelled,        // it ends as cancelled
        TakenJustBefore,  // the device took it a moment before: nothing is left to cancel
        DeviceGone,       // the device went away meanwhile: the write failed
    };
    // The interface stops taking reports: writes stay pending until they are cancelled.
    void Stall(const std::wstring& path, AtCancel atCancel = AtCancel::Cancelled) {
        stalled_[path] = atCancel;
    }
    void Resume(const std::wstring& path) { stalled_.erase(path); }

    // Every report the device took on the interface, in order.
    std::vector<Report> Written(const std::wstring& path) const;
    // The paths opened for reading and writing, in order.
    const std::vector<std::wstring>& OpenedForTransfers() const { return openedForTransfers_; }
    // How many waits for a write ran out their whole time: a second each on a real stalled device.
    std::size_t FullWaits() const { return fullWaits_; }
    // How many pending transfers were cancelled, and how many are still pending.
    std::size_t Cancels() const { return cancels_; }
    std::size_t PendingTransfers() const { return pending_.size(); }
    std::size_t OpenFiles() const { return files_.size(); }

    std::vector<std::wstring> InterfacePaths() override;
    HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) override;
    BOOL Attributes(HANDLE file, HIDD_ATTRIBUTES* attributes) override;
    BOOL SerialNumber(HANDLE file, wchar_t* serial, ULONG bytes) override;
    BOOL Caps(HANDLE file, HIDP_CAPS* caps) override;
    BOOL Write(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) override;
    BOOL Read(HANDLE file, void* data, DWORD size, OVERLAPPED* overlapped) override;
    DWORD Wait(HANDLE event, DWORD timeoutMs) override;
    BOOL Cancel(HANDLE file, OVERLAPPED* overlapped) override;
    BOOL Result(HANDLE file, OVERLAPPED* overlapped, DWORD* count, BOOL wait) override;
    BOOL Close(HANDLE file) override;

  private:
    struct File {
        std::wstring path;
        bool gone = false;
    };
    struct Transfer {
        HANDLE file;
        bool write;
        Report data;
        enum class State { Pending, Taken, Cancelled, Failed } state = State::Pending;
    };

    const FakeHidInterface* Find(const std::wstring& path) const;
    // The open file, or nullptr after a failure of the test.
    File* FileOf(HANDLE file);
    // The listed interface of an open file; nullptr when it has gone.
    const FakeHidInterface* InterfaceOf(HANDLE file);

    std::vector<FakeHidInterface> interfaces_;
    std::map<std::wstring, DWORD> openErrors_;
    std::map<std::wstring, AtCancel> stalled_;
    std::map<HANDLE, File> files_;
    std::uintptr_t lastFile_ = 0x1000;
    std::map<OVERLAPPED*, Transfer> pending_;
    std::map<std::wstring, std::vector<Report>> written_;
    std::vector<std::wstring> openedForTransfers_;
    std::size_t fullWaits_ = 0;
    std::size_t cancels_ = 0;
};

}  // namespace iowkit_testing
