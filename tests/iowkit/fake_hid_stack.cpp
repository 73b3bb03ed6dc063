/*
 * Plays the part of the HID driver in memory: handles, transfers and stalls are map entries under
 * one mutex, and no device or real file is touched. An overlapped write is parked in pending_ by
 * Write, moved to written_ by Wait or Cancel, and leaves pending_ only when Result collects its
 * outcome. In the other mode Write does it all itself and leaves just a byte count for Result.
 * Callers therefore have to go through Write, Wait, perhaps Cancel, then Result, and only then
 * Close. Wrong use shows up as a test failure, raised on the spot or in the destructor.
 */
#include "iowkit/fake_hid_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace iowkit_testing {
namespace {

// Longer than any test keeps a call blocked on purpose: a call still blocked then shows a backend
// that waits for it, and is ended so that the test fails instead of hanging.
constexpr std::chrono::seconds kBlockedCallLimit{20};
// Also bounds how long EndBlockedCalls waits for a call to become blocked.
constexpr std::chrono::seconds kCloseWait{5};

}  // namespace

// A transfer whose Result was never fetched counts as pending here, even if the device took it or
// it was cancelled.
FakeHidStack::~FakeHidStack() {
    std::lock_guard guard(lock_);
    EXPECT_TRUE(pending_.empty()) << "transfers still pending at the end";
    EXPECT_TRUE(files_.empty()) << files_.size() << " files left open";
    EXPECT_EQ(blockedCalls_, 0u) << "WriteFile calls still blocked at the end";
}

void FakeHidStack::Add(const FakeHidInterface& entry) {
    std::lock_guard guard(lock_);
    interfaces_.push_back(entry);
}

// The caller holds lock_. The pointer goes into interfaces_, so it must not be used after an Add
// or Remove, nor once the lock has been let go.
const FakeHidInterface* FakeHidStack::Find(const std::wstring& path) const {
    for (const FakeHidInterface& entry : interfaces_) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

// The caller holds lock_. Using a closed or unknown handle is a mistake of the backend, so it
// fails the test as well as answering an error.
FakeHidStack::File* FakeHidStack::FileOf(HANDLE file) {
    const auto found = files_.find(file);
    if (found == files_.end()) {
        ADD_FAILURE() << "a call on a file that is not open";
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &found->second;
}

void FakeHidStack::Remove(const std::wstring& path, DWORD error) {
    std::lock_guard guard(lock_);
    RemoveLocked(path, error);
}

// Split from Remove because Cancel needs it while already holding lock_, which is not recursive.
// The error must not be 0: goneError 0 means the device is still there, and Write would then look
// up an interface that is no longer listed. Reports already in written_ are kept, so a test can
// still read them afterwards.
void FakeHidStack::RemoveLocked(const std::wstring& path, DWORD error) {
    std::erase_if(interfaces_, [&](const FakeHidInterface& entry) { return entry.path == path; });
    for (auto& [handle, file] : files_) {
        if (file.path == path) file.goneError = error;
    }
    stalled_.erase(path);
}

void FakeHidStack::Stall(const std::wstring& path, AtCancel atCancel) {
    std::lock_guard guard(lock_);
    stalled_[path] = atCancel;
}

// Does not wake a WriteFile call that is already blocked; only EndBlockedCalls does. A pending
// overlapped write goes through at the next Wait on its event.
void FakeHidStack::Resume(const std::wstring& path) {
    std::lock_guard guard(lock_);
    stalled_.erase(path);
}

void FakeHidStack::EndBlockedCalls() {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, kCloseWait, [&] { return blockedCalls_ > 0; })) {
        ADD_FAILURE() << "no WriteFile call is blocked";
    }
    // A counter and not a flag: each blocked call compares it with the value it saw on entry, so
    // this ends the calls blocked now, on whatever path, and leaves later ones blocked until the
    // next raise.
    ++timeoutsEnded_;
    changed_.notify_all();
}

std::vector<Report> FakeHidStack::Written(const std::wstring& path) const {
    std::lock_guard guard(lock_);
    const auto found = written_.find(path);
    return found == written_.end() ? std::vector<Report>{} : found->second;
}

std::vector<std::wstring> FakeHidStack::OpenedForTransfers() const {
    std::lock_guard guard(lock_);
    return openedForTransfers_;
}

std::size_t FakeHidStack::FullWaits() const {
    std::lock_guard guard(lock_);
    return fullWaits_;
}

std::size_t FakeHidStack::Cancels() const {
    std::lock_guard guard(lock_);
    return cancels_;
}

// Counts transfers whose Result has not been fetched, so one that was taken or cancelled stays in
// the number until then.
std::size_t FakeHidStack::PendingTransfers() const {
    std::lock_guard guard(lock_);
    return pending_.size();
}

std::size_t FakeHidStack::WriteCalls() const {
    std::lock_guard guard(lock_);
    return writeCalls_;
}

std::size_t FakeHidStack::BlockedCalls() const {
    std::lock_guard guard(lock_);
    return blockedCalls_;
}

std::size_t FakeHidStack::OpenFiles() const {
    std::lock_guard guard(lock_);
    return files_.size();
}

bool FakeHidStack::WaitUntilAllClosed() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kCloseWait, [&] { return files_.empty(); });
}

std::vector<std::wstring> FakeHidStack::InterfacePaths() {
    std::lock_guard guard(lock_);
    std::vector<std::wstring> paths;
    for (const FakeHidInterface& entry : interfaces_) paths.push_back(entry.path);
    return paths;
}

HANDLE FakeHidStack::Open(const std::wstring& path, DWORD access, DWORD flags) {
    std::lock_guard guard(lock_);
    if (!Find(path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Access 0 is an open just for asking attributes: it is not recorded and ignores the errors
    // set by FailOpen. An open for transfers is recorded before its error is looked up, so refused
    // attempts appear in OpenedForTransfers too.
    if (access != 0) {
        EXPECT_EQ(access, DWORD{GENERIC_READ | GENERIC_WRITE});
        EXPECT_TRUE(flags & FILE_FLAG_OVERLAPPED) << "transfers must be overlapped to be bounded";
        openedForTransfers_.push_back(path);
        if (const auto error = openErrors_.find(path); error != openErrors_.end()) {
            SetLastError(error->second);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Handles are never reused: the first is 0x1004, the next 0x1008. A handle kept after Close is
    // thus caught by FileOf instead of reaching a newer file.
    lastFile_ += 4;
    const auto handle = reinterpret_cast<HANDLE>(lastFile_);
    files_[handle] = File{path};
    return handle;
}

// A closed handle fails the test, through FileOf; an open file whose interface was removed just
// gives nullptr, since devices may vanish at any time.
const FakeHidInterface* FakeHidStack::InterfaceOf(HANDLE file) {
    const File* open = FileOf(file);
    return open ? Find(open->path) : nullptr;
}

BOOL FakeHidStack::Attributes(HANDLE file, HIDD_ATTRIBUTES* attributes) {
    std::lock_guard guard(lock_);
    const FakeHidInterface* entry = InterfaceOf(file);
    if (!entry) return FALSE;
    attributes->VendorID = entry->vendorId;
    attributes->ProductID = entry->productId;
    attributes->VersionNumber = 0x1010;
    return TRUE;
}

BOOL FakeHidStack::SerialNumber(HANDLE file, wchar_t* serial, ULONG bytes) {
    std::lock_guard guard(lock_);
    const FakeHidInterface* entry = InterfaceOf(file);
    if (!entry || entry->serial.empty()) return FALSE;
    // The size comes in bytes, the serial in wide characters: "00003C4D" needs 9 of them with its
    // terminator, which is 18 bytes at 2 bytes each. A smaller buffer is refused whole, not filled
    // in part.
    const std::size_t room = bytes / sizeof(wchar_t);
    if (entry->serial.size() + 1 > room) return FALSE;
    std::copy(entry->serial.begin(), entry->serial.end(), serial);
    serial[entry->serial.size()] = L'\0';
    return TRUE;
}

BOOL FakeHidStack::Caps(HANDLE file, HIDP_CAPS* caps, bool* outputReportIds) {
    std::lock_guard guard(lock_);
    const FakeHidInterface* entry = InterfaceOf(file);
    if (!entry) return FALSE;
    *caps = HIDP_CAPS{};
    caps->OutputReportByteLength = entry->outputReportLength;
    caps->InputReportByteLength = entry->inputReportLength;
    *outputReportIds = entry->outputReportIds;
    return TRUE;
}

BOOL FakeHidStack::Write(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) {
    std::unique_lock guard(lock_);
    ++writeCalls_;
    File* open = FileOf(file);
    if (!open) return FALSE;
    if (open->goneError) {
        SetLastError(open->goneError);
        return FALSE;
    }
    EXPECT_TRUE(overlapped && overlapped->hEvent) << "a write without an event to wait on";
    EXPECT_FALSE(pending_.count(overlapped)) << "an OVERLAPPED reused while its write is pending";
    // Drops a count left uncollected by an earlier write with the same OVERLAPPED. Result looks
    // here first and would otherwise answer for the old write.
    completedInCall_.erase(overlapped);
    const FakeHidInterface& entry = *Find(open->path);
    // The HID class driver takes output reports of exactly the announced length, with a report ID
    // the descriptor declares first: 0 when it declares none.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size != entry.outputReportLength) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // With report IDs the first byte must not be 0, without them it must be 0; both mismatches are
    // refused.
    if ((bytes[0] != 0) != entry.outputReportIds) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // What goes over USB: without report IDs, the data after the 0.
    const Report report(bytes + (entry.outputReportIds ? 0 : 1), bytes + size);
    const std::wstring path = open->path;
    // Nothing is in written_ yet: the device takes the report in Wait, or in Cancel when the stall
    // says TakenJustBefore.
    if (writes_ == Writes::Pending) {
        pending_[overlapped] = Transfer{file, true, report};
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (stalled_.count(path)) {
        ++blockedCalls_;
        changed_.notify_all();
        // Read while lock_ is still held, so no EndBlockedCalls can slip in between counting this
        // call as blocked and noting the value it waits to see change.
        const std::size_t ended = timeoutsEnded_;
        const bool endedByTest =
            changed_.wait_for(guard, kBlockedCallLimit, [&] { return timeoutsEnded_ != ended; });
        --blockedCalls_;
        changed_.notify_all();
        EXPECT_TRUE(endedByTest) << "a WriteFile call was kept " << kBlockedCallLimit.count()
                                 << " s: the backend waited for it";
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    written_[path].push_back(report);
    // A 9-byte write is later reported by Result as 8 bytes.
    completedInCall_[overlapped] = size - 1;
    return TRUE;
}

BOOL FakeHidStack::Read(HANDLE file, void*, DWORD, OVERLAPPED* overlapped) {
    std::lock_guard guard(lock_);
    File* open = FileOf(file);
    if (!open) return FALSE;
    if (open->goneError) {
        SetLastError(open->goneError);
        return FALSE;
    }
    // No input report ever comes.
    pending_[overlapped] = Transfer{file, false, {}};
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// Never sleeps: it decides at once how the wait would have ended, so tests of stalled devices stay
// fast. A waiting write on a device that is not stalled is taken here, and the answer is
// WAIT_OBJECT_0.
DWORD FakeHidStack::Wait(HANDLE event, DWORD timeoutMs) {
    std::lock_guard guard(lock_);
    for (auto& [overlapped, transfer] : pending_) {
        if (overlapped->hEvent != event || transfer.state != Transfer::State::Pending) continue;
        const std::wstring& path = files_.at(transfer.file).path;
        if (!transfer.write) return WAIT_TIMEOUT;
        if (stalled_.count(path)) {
            // A wait of 0 ms is a mere poll and costs no time on a real device, so it is not
            // counted.
            if (timeoutMs != 0) ++fullWaits_;
            return WAIT_TIMEOUT;
        }
        written_[path].push_back(transfer.data);
        transfer.state = Transfer::State::Taken;
        return WAIT_OBJECT_0;
    }
    ADD_FAILURE() << "a wait on an event with no transfer pending: it would wait its whole time";
    ++fullWaits_;
    return WAIT_TIMEOUT;
}

// Settles the transfer's state but leaves it in pending_, so Result must still be called before
// the OVERLAPPED is reused or the file closed. FALSE with ERROR_NOT_FOUND does not tell whether
// the report went out; Result does.
BOOL FakeHidStack::Cancel(HANDLE file, OVERLAPPED* overlapped) {
    std::lock_guard guard(lock_);
    const auto found = pending_.find(overlapped);
    if (found == pending_.end() || found->second.file != file ||
        found->second.state != Transfer::State::Pending) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    Transfer& transfer = found->second;
    const std::wstring path = files_.at(file).path;
    // A device that is not stalled has no entry, and its transfers, reads included, simply end as
    // cancelled.
    switch (stalled_.count(path) ? stalled_.at(path) : AtCancel::Cancelled) {
        case AtCancel::Cancelled:
            transfer.state = Transfer::State::Cancelled;
            ++cancels_;
            return TRUE;
        case AtCancel::TakenJustBefore:
            written_[path].push_back(transfer.data);
            transfer.state = Transfer::State::Taken;
            break;
        case AtCancel::DeviceGone:
            transfer.state = Transfer::State::Failed;
            RemoveLocked(path, ERROR_DEVICE_NOT_CONNECTED);
            break;
    }
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
}

BOOL FakeHidStack::Result(HANDLE file, OVERLAPPED* overlapped, DWORD* count, BOOL wait) {
    std::lock_guard guard(lock_);
    if (const auto done = completedInCall_.find(overlapped); done != completedInCall_.end()) {
        *count = done->second;
        completedInCall_.erase(done);
        return TRUE;
    }
    const auto found = pending_.find(overlapped);
    if (found == pending_.end() || found->second.file != file) {
        ADD_FAILURE() << "the result of a transfer that was never started";
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A copy, because the entry is erased before its state and data are read.
    const Transfer transfer = found->second;
    if (transfer.state == Transfer::State::Pending) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // After the failure the transfer is still erased and answered as aborted, so the test goes
        // on instead of hanging.
        ADD_FAILURE() << "waiting for a pending transfer that nobody cancelled: it never ends";
    }
    pending_.erase(found);
    if (transfer.state != Transfer::State::Taken) {
        SetLastError(transfer.state == Transfer::State::Failed ? ERROR_DEVICE_NOT_CONNECTED
                                                               : ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    *count = static_cast<DWORD>(transfer.data.size());
    return TRUE;
}

BOOL FakeHidStack::Close(HANDLE file) {
    std::lock_guard guard(lock_);
    if (!FileOf(file)) return FALSE;
    for (const auto& [overlapped, transfer] : pending_) {
        EXPECT_NE(transfer.file, file) << "a file closed while a transfer on it is pending";
    }
    files_.erase(file);
    // Wakes WaitUntilAllClosed, as the last file may be closed from another thread.
    changed_.notify_all();
    return TRUE;
}

}  // namespace iowkit_testing
