#include "emulator/outputs/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace emulator {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// Writes all of contents at offset 0 of file; false with errno set when it could not.
bool WriteAll(int file, std::string_view contents) {
    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = pwrite(file, contents.data() + written, contents.size() - written,
                                 static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// A file this replacer keeps open, and what it knows of it.
struct OpenFile {
    int descriptor = -1;
    dev_t device = 0;
    ino_t inode = 0;
    size_t size = 0;

    bool IsOpen() const { return descriptor >= 0; }
    void Close() {
        if (descriptor >= 0) close(descriptor);
        descriptor = -1;
    }
    // Whether name is still this file: nothing else was put there meanwhile.
    bool IsAt(const std::string& name) const {
        struct stat info {};
        return IsOpen() && stat(name.c_str(), &info) == 0 && info.st_dev == device &&
               info.st_ino == inode;
    }
};

// Opens a new file at name (which must not exist) and writes contents to it; a closed file when
// it could not, with errno set and nothing left at name.
OpenFile CreateWith(const std::string& name, std::string_view contents) {
    OpenFile file;
    file.descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.descriptor < 0) return file;
    struct stat info {};
    if (!WriteAll(file.descriptor, contents) || fstat(file.descriptor, &info) != 0) {
        const int error = errno;
        file.Close();
        unlink(name.c_str());
        errno = error;
        return file;
    }
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.size = contents.size();
    return file;
}

// Swaps the files at the two names in one step; 0 or the errno of the failure.
int Exchange(const std::string& a, const std::string& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// The file system (or kernel) cannot swap two files.
bool CannotExchange(int error) { return error == EINVAL || error == ENOTSUP || error == ENOSYS; }

}  // namespace

std::string ReplaceFileContents(const std::filesystem::path& path, std::string_view contents,
                                bool* blocked) {
    // Readers never hold off a rename here.
    if (blocked) *blocked = false;
    const std::string temporary = TemporaryPath(path).string();
    OpenFile file = CreateWith(temporary, contents);
    if (!file.IsOpen()) return ErrnoText();
    if (close(std::exchange(file.descriptor, -1)) != 0 ||
        rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = ErrnoText();
        unlink(temporary.c_str());
        return reason;
    }
    return {};
}

bool RemoveByName(const std::filesystem::path& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

struct FileReplacer::Files {
    std::string path;
    std::string nextTemporary;
    // The shadow's name, new for every shadow; empty while there is none.
    std::string shadowPath;
    FileReplacerOptions options;
    bool leftoversRemoved = false;
    // Swapping works here, as far as is known.
    bool canExchange = true;
    // What this replacer last put at path, while it uses the shadow.
    OpenFile visible;
    // What is at shadowPath, and since when it is hidden there.
    OpenFile shadow;
    std::chrono::steady_clock::time_point hiddenSince;

    // Puts contents at path by swapping path with the shadow, written afresh for them; the
    // shadow then holds what was visible. 0 or the errno of the failure, which leaves the files
    // as they were apart from the shadow's contents.
    int ExchangeWithShadow(std::string_view contents) {
        if (!WriteAll(shadow.descriptor, contents)) return errno;
        if (contents.size() < shadow.size &&
            ftruncate(shadow.descriptor, static_cast<off_t>(contents.size())) != 0) {
            return errno;
        }
        shadow.size = contents.size();
        if (const int error = Exchange(shadowPath, path)) return error;
        std::swap(visible, shadow);
        hiddenSince = std::chrono::steady_clock::now();
        return 0;
    }

    // The first swap: a new shadow file with contents, swapped with path. 0 or the errno of the
    // failure, which leaves no shadow.
    int ExchangeWithNewShadow(std::string_view contents) {
        shadowPath = NewShadowPath(path).string();
        shadow = CreateWith(shadowPath, contents);
        if (!shadow.IsOpen()) {
            shadowPath.clear();
            return errno;
        }
        if (const int error = Exchange(shadowPath, path)) {
            DropShadow();
            return error;
        }
        std::swap(visible, shadow);
        hiddenSince = std::chrono::steady_clock::now();
        return 0;
    }

    void DropShadow() {
        if (!shadow.IsOpen()) return;
        shadow.Close();
        unlink(shadowPath.c_str());
        shadowPath.clear();
    }

    // The shadow was visible too recently for a reader to be done with it.
    bool ShadowInUse() const {
        return std::chrono::steady_clock::now() - hiddenSince < options.reuseAfter;
    }

    std::string Replace(std::string_view contents) {
        if (!leftoversRemoved) {
            RemoveLeftoverFiles(path);
            leftoversRemoved = true;
        }
        if (options.useShadow && canExchange && visible.IsOpen()) {
            int error = -1;
            // Whatever is at path is swapped into the shadow's place, so only the shadow needs
            // to be what this replacer thinks: after a swap with something someone else put at
            // path, the next replacement finds the shadow is not its own and makes a new one.
            if (shadow.IsOpen() && !shadow.IsAt(shadowPath)) DropShadow();
            if (!shadow.IsOpen()) {
                error = ExchangeWithNewShadow(contents);
            } else if (!ShadowInUse()) {
                error = ExchangeWithShadow(contents);
                if (error) DropShadow();
            }
            if (error == 0) return {};
            if (CannotExchange(error)) canExchange = false;
        }
        // A new file renamed over path; kept open as the visible one when the shadow is used.
        const std::string temporary = std::exchange(nextTemporary, TemporaryPath(path).string());
        OpenFile file = CreateWith(temporary, contents);
        if (!file.IsOpen()) return ErrnoText();
        if (rename(temporary.c_str(), path.c_str()) != 0) {
            const std::string reason = ErrnoText();
            file.Close();
            unlink(temporary.c_str());
            return reason;
        }
        visible.Close();
        if (options.useShadow && canExchange) {
            visible = file;
        } else {
            file.Close();
        }
        return {};
    }
};

FileReplacer::FileReplacer(std::filesystem::path path, FileReplacerOptions options)
    : files_(std::make_unique<Files>()) {
    files_->path = path.string();
    files_->nextTemporary = TemporaryPath(path).string();
    files_->options = options;
}

FileReplacer::~FileReplacer() { Release(); }

std::string FileReplacer::Replace(std::string_view contents) { return files_->Replace(contents); }

void FileReplacer::Release() {
    files_->DropShadow();
    files_->visible.Close();
}

bool FileReplacer::Blocked() const { return false; }

std::filesystem::path FileReplacer::ShadowPath() const { return files_->shadowPath; }

std::filesystem::path FileReplacer::NextTemporaryPath() const { return files_->nextTemporary; }

// Here nothing is taken from the system at a write that the end of a process could leave
// behind; the file is made ready as on Windows all the same.
struct PreparedReplacement::File {
    std::string path;
    std::string temporary;
    // Open until committed.
    int descriptor = -1;
    std::string failure;
};

PreparedReplacement::PreparedReplacement(const std::filesystem::path& path)
    : file_(std::make_unique<File>()) {
    File& file = *file_;
    file.path = path.string();
    file.temporary = TemporaryPath(path).string();
    file.descriptor = open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.descriptor < 0) file.failure = ErrnoText();
}

PreparedReplacement::~PreparedReplacement() {
    File& file = *file_;
    if (file.descriptor < 0) return;
    close(file.descriptor);
    unlink(file.temporary.c_str());
}

const std::string& PreparedReplacement::Failure() const { return file_->failure; }

std::string PreparedReplacement::Commit(std::string_view contents, bool* blocked) {
    if (blocked) *blocked = false;
    File& file = *file_;
    if (!file.failure.empty()) return file.failure;
    if (file.descriptor < 0) return "committed already";
    // An earlier Commit may have written more.
    if (!WriteAll(file.descriptor, contents) ||
        ftruncate(file.descriptor, static_cast<off_t>(contents.size())) != 0 ||
        rename(file.temporary.c_str(), file.path.c_str()) != 0) {
        return ErrnoText();
    }
    close(std::exchange(file.descriptor, -1));
    return {};
}

}  // namespace emulator
