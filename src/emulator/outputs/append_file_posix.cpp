#include "emulator/outputs/append_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace emulator {

bool AppendFile::Open(const std::filesystem::path& path) {
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure_ = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

void AppendFile::Close() {
    if (!IsOpen()) return;
    ::close(static_cast<int>(handle_));
    handle_ = kClosed;
}

bool AppendFile::Append(std::string_view text) {
    if (!IsOpen()) {
        failure_ = "not open";
        return false;
    }
    // O_APPEND puts each write at the end; one that is cut short (a full disk) is not retried,
    // since a second write could land after another writer's.
    ssize_t written;
    do {
        written = ::write(static_cast<int>(handle_), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(text.size())) return true;
    // A full disk takes part of a write, and says why only at the next.
    failure_ = written < 0 ? std::strerror(errno)
                           : "took " + std::to_string(written) + " of " +
                                 std::to_string(text.size()) + " bytes";
    return false;
}

}  // namespace emulator
