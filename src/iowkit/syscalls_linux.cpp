/*
 * Answers the Syscalls interface with the POSIX calls of the same names, keeping no state;
 * failures come back as -1 with errno untouched for the caller to read.
 */
#include "iowkit/backend_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iowkit {
namespace {

class PosixSyscalls : public Syscalls {
  public:
    // No mode is passed on, so flags must not ask for a file to be created.
    int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
    int Fstat(int fd, struct stat* info) override { return ::fstat(fd, info); }
    ssize_t Write(int fd, const void* data, size_t size) override {
        return ::write(fd, data, size);
    }
    ssize_t Read(int fd, void* data, size_t size) override { return ::read(fd, data, size); }
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return ::poll(fds, count, timeoutMs);
    }
    int Close(int fd) override { return ::close(fd); }
};

}  // namespace

Syscalls& SystemSyscalls() {
    static PosixSyscalls syscalls;
    return syscalls;
}

}  // namespace iowkit
