#pragma once
// A fake list of HID device interfaces behind the calls the Windows backend makes, with the HID
// stack's behaviour: overlapped writes that stay pending until the device takes them (or are
// cancelled), or, like wine's stack, writes made whole inside WriteFile; report IDs checked and
// taken off as a real stack does; an error of the test's choice once a device is gone, and devices
// that can be made to refuse an open or to stop answering. Files are handles of its own; a leaked
// one shows in OpenFiles(). WriteFile may come from another thread than the other calls.

#include "iowkit/backend_windows.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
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
    // As HidP_GetCaps tells them: the report ID byte counted, also when the reports carry none.
    USHORT outputReportLength;
    USHORT inputReportLength;
    // Whether the output reports carry a report ID: then a write's first byte is the ID and goes
    // to the device with the rest; otherwise it must be 0 and only the rest goes.
    bool outputReportIds = false;
};

class FakeHidStack : public iowkit::HidCalls {
  public:
    // How the stack makes a write.
    enum class Writes {
        Pending,  // WriteFile answers ERROR_IO_PENDING; the device takes the report later
        // Wine's: WriteFile returns once the device has taken the report, and the count leaves
        // the report ID byte out; on a stalled device the call returns only when the stack's own
        // timeout ends it (EndBlockedCalls), failed with error 31.
        InsideTheCall,
    };
    explicit FakeHidStack(Writes writes = Writes::Pending) : writes_(writes) {}
    ~FakeHidStack() override;

    void Add(const FakeHidInterface& entry);
    // Takes the interface out of the list; its open files answer error from then on.
    void Remove(const std::wstring& path, DWORD error = ERROR_DEVICE_NOT_CONNECTED);
    // Opening the interface for reading and writing fails with error.
    void FailOpen(const std::wstring& path, DWORD error) { openErrors_[path] = error; }
    // What becomes of a pending write when it is cancelled.
    enum class AtCancel {
        Cancelled,        // it ends as cancelled
        TakenJustBefore,  // the device took it a moment before: nothing is left to cancel
        DeviceGone,       // the device went away meanwhile: the write failed
    };
    // The interface stops taking reports: writes stay pending until they are cancelled.
    void Stall(const std::wstring& path, AtCancel atCancel = AtCancel::Cancelled);
    void Resume(const std::wstring& path);
    // Writes::InsideTheCall: waits until a WriteFile call is kept by the stalled device, then ends
    // every such call as the stack's timeout would, failed with error 31.
    void EndBlockedCalls();

    // Every report the device took on the interface, in order, as it got them.
    std::vector<Report> Written(const std::wstring& path) const;
    // The paths opened for reading and writing, in order.
    std::vector<std::wstring> OpenedForTransfers() const;
    // How many waits for a write ran out their whole time: a second each on a real stalled device.
    std::size_t FullWaits() const;
    // How many pending transfers were cancelled, and how many are still pending.
    std::size_t Cancels() const;
    std::size_t PendingTransfers() const;
    // How many WriteFile calls were made, and how many a stalled device keeps now.
    std::size_t WriteCalls() const;
    std::size_t BlockedCalls() const;
    std::size_t OpenFiles() const;
    // Waits, at most a few seconds, until no file is open; false when some still are.
    bool WaitUntilAllClosed();

    std::vector<std::wstring> InterfacePaths() override;
    HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) override;
    BOOL Attributes(HANDLE file, HIDD_ATTRIBUTES* attributes) override;
    BOOL SerialNumber(HANDLE file, wchar_t* serial, ULONG bytes) override;
    BOOL Caps(HANDLE file, HIDP_CAPS* caps, bool* outputReportIds) override;
    BOOL Write(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) override;
    BOOL Read(HANDLE file, void* data, DWORD size, OVERLAPPED* overlapped) override;
    DWORD Wait(HANDLE event, DWORD timeoutMs) override;
    BOOL Cancel(HANDLE file, OVERLAPPED* overlapped) override;
    BOOL Result(HANDLE file, OVERLAPPED* overlapped, DWORD* count, BOOL wait) override;
    BOOL Close(HANDLE file) override;

  private:
    struct File {
        std::wstring path;
        DWORD goneError = 0;
    };
    struct Transfer {
        HANDLE file;
        bool write;
        Report data;
        enum class State { Pending, Taken, Cancelled, Failed } state = State::Pending;
    };

    void RemoveLocked(const std::wstring& path, DWORD error);
    const FakeHidInterface* Find(const std::wstring& path) const;
    // The open file, or nullptr after a failure of the test.
    File* FileOf(HANDLE file);
    // The listed interface of an open file; nullptr when it has gone.
    const FakeHidInterface* InterfaceOf(HANDLE file);

    const Writes writes_;
    // Every call takes it; a blocked WriteFile waits on changed_ without it.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<FakeHidInterface> interfaces_;
    std::map<std::wstring, DWORD> openErrors_;
    std::map<std::wstring, AtCancel> stalled_;
    std::map<HANDLE, File> files_;
    std::uintptr_t lastFile_ = 0x1000;
    std::map<OVERLAPPED*, Transfer> pending_;
    // Writes made inside the call, and the count GetOverlappedResult gives for each.
    std::map<OVERLAPPED*, DWORD> completedInCall_;
    std::map<std::wstring, std::vector<Report>> written_;
    std::vector<std::wstring> openedForTransfers_;
    std::size_t fullWaits_ = 0;
    std::size_t cancels_ = 0;
    std::size_t writeCalls_ = 0;
    std::size_t blockedCalls_ = 0;
    // Raised by EndBlockedCalls; a blocked call ends when it changes.
    std::size_t timeoutsEnded_ = 0;
};

}  // namespace iowkit_testing
