/*
 * Writes the whole contents under a name of its own first, then swaps them in with rename, which
 * POSIX makes atomic; a failure after the open removes the temporary file.
 */
#include "emulator/file_replace.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace emulator {

std::string ReplaceFileContents(const std::filesystem::path& path, std::string_view contents) {
    // Named by process and call, so two writers of the same screen never share a temporary
    // file.
    static std::atomic<unsigned> calls{0};
    const std::string temporary =
        path.string() + "." + std::to_string(getpid()) + "." + std::to_string(++calls) + ".tmp";
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) return std::strerror(errno);
    size_t written = 0;
    // One write may take only part: if 4096 of 10000 bytes go out, the next call starts at offset
    // 4096.
    while (written < contents.size()) {
        const ssize_t n = write(file, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Taken before close and unlink, since either may overwrite errno.
            const std::string reason = std::strerror(errno);
            close(file);
            unlink(temporary.c_str());
            return reason;
        }
        written += static_cast<size_t>(n);
    }
    // A failed close skips the rename, so the old contents stay.
    if (close(file) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        unlink(temporary.c_str());
        return reason;
    }
    return {};
}

}  // namespace emulator
