#include "emulator/outputs/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace emulator {
namespace {

std::string Reason(DWORD error) { return "error " + std::to_string(error); }

// A reader that opened the file without delete sharing holds off its replacement for as long as
// it has it open.
bool IsBlockedByReader(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// How many times a rename that a reader holds off is tried, 1 ms apart. A reader reads a screen
// in well under a millisecond: a few tries get past most. One that holds it longer (a busy machine
// can stop a reader for a while) is the caller's to wait for.
constexpr int kRenameTries = 5;

// Creates the temporary file of a replacement. Delete sharing, so that it can be removed by name
// even while a writer that was killed in the middle of writing it still holds it open.
HANDLE CreateTemporary(const std::wstring& temporary, DWORD access) {
    return CreateFileW(temporary.c_str(), access, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ReplaceFileContents through the temporary file named temporary.
std::string ReplaceThrough(const std::wstring& temporary, const std::filesystem::path& path,
                           std::string_view contents, bool* blocked) {
    if (blocked) *blocked = false;
    HANDLE file = CreateTemporary(temporary, GENERIC_WRITE);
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
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kRenameTries; ++attempt) {
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        error = GetLastError();
        if (!IsBlockedByReader(error)) break;
        Sleep(1);
    }
    DeleteFileW(temporary.c_str());
    if (blocked) *blocked = IsBlockedByReader(error);
    return Reason(error);
}

}  // namespace

std::string ReplaceFileContents(const std::filesystem::path& path, std::string_view contents,
                                bool* blocked) {
    return ReplaceThrough(TemporaryPath(path).wstring(), path, contents, blocked);
}

bool RemoveByName(const std::filesystem::path& path) {
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Here every replacement is a new file renamed over the old one: no shadow file.
struct FileReplacer::Files {
    std::filesystem::path path;
    std::filesystem::path nextTemporary;
    bool leftoversRemoved = false;
    bool blocked = false;
};

FileReplacer::FileReplacer(std::filesystem::path path, FileReplacerOptions)
    : files_(std::make_unique<Files>()) {
    files_->nextTemporary = TemporaryPath(path);
    files_->path = std::move(path);
}

FileReplacer::~FileReplacer() = default;

std::string FileReplacer::Replace(std::string_view contents) {
    if (!files_->leftoversRemoved) {
        RemoveLeftoverFiles(files_->path);
        files_->leftoversRemoved = true;
    }
    const std::wstring temporary = files_->nextTemporary.wstring();
    files_->nextTemporary = TemporaryPath(files_->path);
    return ReplaceThrough(temporary, files_->path, contents, &files_->blocked);
}

void FileReplacer::Release() {}

bool FileReplacer::Blocked() const { return files_->blocked; }

std::filesystem::path FileReplacer::ShadowPath() const { return {}; }

std::filesystem::path FileReplacer::NextTemporaryPath() const { return files_->nextTemporary; }

struct PreparedReplacement::File {
    std::wstring temporary;
    // The temporary file, open for writing and for its rename; closed once committed.
    HANDLE handle = INVALID_HANDLE_VALUE;
    // What a rename of it over path is asked with: a FILE_RENAME_INFO naming path in full.
    std::vector<unsigned char> rename;
    std::string failure;
};

PreparedReplacement::PreparedReplacement(const std::filesystem::path& path)
    : file_(std::make_unique<File>()) {
    File& file = *file_;
    file.temporary = TemporaryPath(path).wstring();
    std::error_code error;
    const std::wstring target = std::filesystem::absolute(path, error).wstring();
    if (error) {
        file.failure = error.message();
        return;
    }
    file.rename.resize(offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(file.rename.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::copy(target.begin(), target.end(), info->FileName);
    info->FileName[target.size()] = L'\0';
    file.handle = CreateTemporary(file.temporary, GENERIC_WRITE | DELETE);
    if (file.handle == INVALID_HANDLE_VALUE) {
        file.failure = Reason(GetLastError());
        return;
    }
    // A write of nothing: under wine this is what has the server hand over the descriptor, now
    // rather than at the Commit.
    DWORD written = 0;
    WriteFile(file.handle, "", 0, &written, nullptr);
}

PreparedReplacement::~PreparedReplacement() {
    File& file = *file_;
    if (file.handle == INVALID_HANDLE_VALUE) return;
    // Deleted through its handle, when it is closed.
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file.handle, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(file.handle);
}

const std::string& PreparedReplacement::Failure() const { return file_->failure; }

std::string PreparedReplacement::Commit(std::string_view contents, bool* blocked) {
    if (blocked) *blocked = false;
    File& file = *file_;
    if (!file.failure.empty()) return file.failure;
    if (file.handle == INVALID_HANDLE_VALUE) return "committed already";
    // At the start of the file, and nothing after: an earlier Commit may have written more.
    OVERLAPPED start{};
    DWORD written = 0;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(contents.size());
    if (!WriteFile(file.handle, contents.data(), static_cast<DWORD>(contents.size()), &written,
                   &start)) {
        return Reason(GetLastError());
    }
    if (written != contents.size()) return Reason(ERROR_WRITE_FAULT);
    if (!SetFileInformationByHandle(file.handle, FileEndOfFileInfo, &end, sizeof end)) {
        return Reason(GetLastError());
    }
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kRenameTries; ++attempt) {
        if (SetFileInformationByHandle(file.handle, FileRenameInfo, file.rename.data(),
                                       static_cast<DWORD>(file.rename.size()))) {
            CloseHandle(file.handle);
            file.handle = INVALID_HANDLE_VALUE;
            return {};
        }
        error = GetLastError();
        if (!IsBlockedByReader(error)) break;
        Sleep(1);
    }
    if (blocked) *blocked = IsBlockedByReader(error);
    return Reason(error);
}

}  // namespace emulator
