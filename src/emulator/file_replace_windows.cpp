#include "emulator/file_replace.h"

#include <windows.h>

#include <atomic>

namespace emulator {
namespace {

std::string Reason(DWORD error) { return "error " + std::to_string(error); }

}  // namespace

std::string ReplaceFileContents(const std::filesystem::path& path, std::string_view contents) {
    // Named by process and call, so two writers of the same screen never share a temporary
    // file.
    static std::atomic<unsigned> calls{0};
    const std::wstring temporary = path.wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
                                   L"." + std::to_wstring(++calls) + L".tmp";
    // Delete sharing, so that RemoveTemporaryFiles can remove it even while a writer that was
    // killed in the middle of writing it still holds it open.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // A reader that opened the file without delete sharing holds off the rename for as long as it
    // reads; wait for it a little rather than lose the update.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
        Sleep(2);
    }
    DeleteFileW(temporary.c_str());
    return Reason(error);
}

void RemoveTemporaryFiles(const std::filesystem::path& path) {
    // The names ReplaceFileContents gives: path + "." + process ID + "." + a number + ".tmp".
    const std::wstring prefix =
        path.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
    std::error_code error;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : L".";
    // Never throws: it runs from a destructor at the end of the process.
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        const std::wstring name = entry.path().filename().wstring();
        if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, L".tmp") == 0) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

// Here every replacement is a new file renamed over the old one: no shadow file.
struct FileReplacer::Files {
    std::filesystem::path path;
};

FileReplacer::FileReplacer(std::filesystem::path path, FileReplacerOptions)
    : files_(std::make_unique<Files>(Files{std::move(path)})) {}

FileReplacer::~FileReplacer() = default;

std::string FileReplacer::Replace(std::string_view contents) {
    return ReplaceFileContents(files_->path, contents);
}

void FileReplacer::Release() {}

std::filesystem::path FileReplacer::ShadowPath(const std::filesystem::path& path) {
    return path.wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L".shadow";
}

}  // namespace emulator
