#include "emulator/outputs/append_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace emulator {

bool AppendFile::Open(const std::filesystem::path& path) {
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

void AppendFile::Close() {
    if (!IsOpen()) return;
    ::close(static_cast<int>(handle_));
    handle_ = kClosed;
}

bool AppendFile::Append(std::string_view text) {
    if (!IsOpen()) return false;
    // O_APPEND puts each write at the end; one that is cut short (a full disk) is not retried,
    // since a second write could land after another writer's.
    ssize_t written;
    do {
        written = ::write(static_cast<int>(handle_), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(text.size());
}

}  // namespace emulator
