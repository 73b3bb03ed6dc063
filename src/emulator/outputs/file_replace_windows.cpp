#include "emulator/outputs/file_replace.h"

#include <windows.h>

namespace emulator {
namespace {

std::string Reason(DWORD error) { return "error " + std::to_string(error); }

// A reader that opened the file without delete sharing holds off its replacement for as long as
// it has it open.
bool IsBlockedByReader(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

}  // namespace

std::string ReplaceFileContents(const std::filesystem::path& path, std::string_view contents,
                                bool* blocked) {
    if (blocked) *blocked = false;
    const std::wstring temporary = TemporaryPath(path).wstring();
    // Delete sharing, so that RemoveTemporaryFiles can remove it even while a writer that was
    // killed in the middle of writing it still holds it open.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Reason(GetLastError());
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!wrote || written != contents.size()) {
        DeleteFileW(temporary.c_str());
        return Reason(wrote ? ERROR_WRITE_FAULT : writeError);
    }
    // A reader reads a screen in well under a millisecond: a few tries get past most. One that
    // holds it longer (a busy machine can stop a reader for a while) is the caller's to wait for.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        error = GetLastError();
        if (!IsBlockedByReader(error)) break;
        Sleep(1);
    }
    DeleteFileW(temporary.c_str());
    if (blocked) *blocked = IsBlockedByReader(error);
    return Reason(error);
}

// Here every replacement is a new file renamed over the old one: no shadow file.
struct FileReplacer::Files {
    std::filesystem::path path;
    bool leftoversRemoved = false;
    bool blocked = false;
};

FileReplacer::FileReplacer(std::filesystem::path path, FileReplacerOptions)
    : files_(std::make_unique<Files>(Files{std::move(path)})) {}

FileReplacer::~FileReplacer() = default;

std::string FileReplacer::Replace(std::string_view contents) {
    if (!files_->leftoversRemoved) {
        RemoveLeftoverFiles(files_->path);
        files_->leftoversRemoved = true;
    }
    return ReplaceFileContents(files_->path, contents, &files_->blocked);
}

void FileReplacer::Release() {}

bool FileReplacer::Blocked() const { return files_->blocked; }

std::filesystem::path FileReplacer::ShadowPath() const { return {}; }

}  // namespace emulator
