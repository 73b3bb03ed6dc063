#include "iowkit/fake_hid_stack.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace iowkit_testing {

FakeHidStack::~FakeHidStack() {
    EXPECT_TRUE(pending_.empty()) << "transfers still pending at the end";
    EXPECT_TRUE(files_.empty()) << files_.size() << " files left open";
}

const FakeHidInterface* FakeHidStack::Find(const std::wstring& path) const {
    for (const FakeHidInterface& entry : interfaces_) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

FakeHidStack::File* FakeHidStack::FileOf(HANDLE file) {
    const auto found = files_.find(file);
    if (found == files_.end()) {
        ADD_FAILURE() << "a call on a file that is not open";
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &found->second;
}

void FakeHidStack::Remove(const std::wstring& path) {
    std::erase_if(interfaces_, [&](const FakeHidInterface& entry) { return entry.path == path; });
    for (auto& [handle, file] : files_) {
        if (file.path == path) file.gone = true;
    }
    stalled_.erase(path);
}

std::vector<Report> FakeHidStack::Written(const std::wstring& path) const {
    const auto found = written_.find(path);
    return found == written_.end() ? std::vector<Report>{} : found->second;
}

std::vector<std::wstring> FakeHidStack::InterfacePaths() {
    std::vector<std::wstring> paths;
    for (const FakeHidInterface& entry : interfaces_) paths.push_back(entry.path);
    return paths;
}

HANDLE FakeHidStack::Open(const std::wstring& path, DWORD access, DWORD flags) {
    if (!Find(path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (access != 0) {
        EXPECT_EQ(access, DWORD{GENERIC_READ | GENERIC_WRITE});
        EXPECT_TRUE(flags & FILE_FLAG_OVERLAPPED) << "transfers must be overlapped to be bounded";
        openedForTransfers_.push_back(path);
        if (const auto error = openErrors_.find(path); error != openErrors_.end()) {
            SetLastError(error->second);
            return INVALID_HANDLE_VALUE;
        }
    }
    lastFile_ += 4;
    const auto handle = reinterpret_cast<HANDLE>(lastFile_);
    files_[handle] = File{path};
    return handle;
}

const FakeHidInterface* FakeHidStack::InterfaceOf(HANDLE file) {
    const File* open = FileOf(file);
    return open ? Find(open->path) : nullptr;
}

BOOL FakeHidStack::Attributes(HANDLE file, HIDD_ATTRIBUTES* attributes) {
    const FakeHidInterface* entry = InterfaceOf(file);
    if (!entry) return FALSE;
    attributes->VendorID = entry->vendorId;
    attributes->ProductID = entry->productId;
    attributes->VersionNumber = 0x1010;
    return TRUE;
}

BOOL FakeHidStack::SerialNumber(HANDLE file, wchar_t* serial, ULONG bytes) {
    const FakeHidInterface* entry = InterfaceOf(file);
    if (!entry || entry->serial.empty()) return FALSE;
    const std::size_t room = bytes / sizeof(wchar_t);
    if (entry->serial.size() + 1 > room) return FALSE;
    std::copy(entry->serial.begin(), entry->serial.end(), serial);
    serial[entry->serial.size()] = L'\0';
    return TRUE;
}

BOOL FakeHidStack::Caps(HANDLE file, HIDP_CAPS* caps) {
    const FakeHidInterface* entry = InterfaceOf(file);
    if (!entry) return FALSE;
    *caps = HIDP_CAPS{};
    caps->OutputReportByteLength = entry->outputReportLength;
    caps->InputReportByteLength = entry->inputReportLength;
    return TRUE;
}

BOOL FakeHidStack::Write(HANDLE file, const void* data, DWORD size, OVERLAPPED* overlapped) {
    File* open = FileOf(file);
    if (!open) return FALSE;
    if (open->gone) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    EXPECT_TRUE(overlapped && overlapped->hEvent) << "a write without an event to wait on";
    EXPECT_FALSE(pending_.count(overlapped)) << "an OVERLAPPED reused while its write is pending";
    // The HID class driver takes output reports of exactly the announced length.
    if (size != Find(open->path)->outputReportLength) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    pending_[overlapped] = Transfer{file, true, Report(bytes, bytes + size)};
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL FakeHidStack::Read(HANDLE file, void*, DWORD, OVERLAPPED* overlapped) {
    File* open = FileOf(file);
    if (!open) return FALSE;
    if (open->gone) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    // No input report ever comes.
    pending_[overlapped] = Transfer{file, false, {}};
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

DWORD FakeHidStack::Wait(HANDLE event, DWORD timeoutMs) {
    for (auto& [overlapped, transfer] : pending_) {
        if (overlapped->hEvent != event || transfer.state != Transfer::State::Pending) continue;
        const std::wstring& path = files_.at(transfer.file).path;
        if (!transfer.write) return WAIT_TIMEOUT;
        if (stalled_.count(path)) {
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

BOOL FakeHidStack::Cancel(HANDLE file, OVERLAPPED* overlapped) {
    const auto found = pending_.find(overlapped);
    if (found == pending_.end() || found->second.file != file ||
        found->second.state != Transfer::State::Pending) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    Transfer& transfer = found->second;
    const std::wstring path = files_.at(file).path;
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
            Remove(path);
            break;
    }
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
}

BOOL FakeHidStack::Result(HANDLE file, OVERLAPPED* overlapped, DWORD* count, BOOL wait) {
    const auto found = pending_.find(overlapped);
    if (found == pending_.end() || found->second.file != file) {
        ADD_FAILURE() << "the result of a transfer that was never started";
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Transfer transfer = found->second;
    if (transfer.state == Transfer::State::Pending) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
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
    if (!FileOf(file)) return FALSE;
    for (const auto& [overlapped, transfer] : pending_) {
        EXPECT_NE(transfer.file, file) << "a file closed while a transfer on it is pending";
    }
    files_.erase(file);
    return TRUE;
}

}  // namespace iowkit_testing
