#include "emulator/outputs/append_file.h"

#include <windows.h>

namespace emulator {
namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool AppendFile::Open(const std::filesystem::path& path) {
    Close();
    // A handle with append access and no write access writes only at the file's end, each write
    // as one piece. The C runtime's append mode instead moves to the end before every write,
    // which under wine costs a query of the file's size and attributes per write.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure_ = "error " + std::to_string(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void AppendFile::Close() {
    if (!IsOpen()) return;
    CloseHandle(Native(handle_));
    handle_ = kClosed;
}

bool AppendFile::Append(std::string_view text) {
    if (!IsOpen()) {
        failure_ = "not open";
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(Native(handle_), text.data(), static_cast<DWORD>(text.size()), &written,
                   nullptr)) {
        failure_ = "error " + std::to_string(GetLastError());
        return false;
    }
    if (written == text.size()) return true;
    failure_ = "took " + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes";
    return false;
}

}  // namespace emulator
