#pragma once
// The Linux backend on the kernel's iowarrior driver: one node /dev/usb/iowarriorN per interface,
// told apart through sysfs. The roots of /dev and /sys and the few system calls on the nodes are
// parameters, so tests can run it on a fake tree and make a node busy or unplug it.

#include "iowkit/backend.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace iowkit {

// The system calls made on device nodes; each answers like the call of the same name, errors in
// errno.
class Syscalls {
  public:
    virtual ~Syscalls() = default;
    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Fstat(int fd, struct stat* info) = 0;
    virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
    virtual ssize_t Read(int fd, void* data, size_t size) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    virtual int Close(int fd) = 0;
};

// The real system calls.
Syscalls& SystemSyscalls();

class LinuxBackend : public Backend {
  public:
    LinuxBackend(std::filesystem::path devRoot, std::filesystem::path sysRoot,
                 Syscalls& syscalls = SystemSyscalls());

    std::vector<DeviceInfo> Enumerate() override;
    std::unique_ptr<Channel> Open(const DeviceInfo& device, std::uint32_t pipe,
                                  std::string* whyNot) override;
    std::string NothingListedLine() const override;

  private:
    // Why the node open on fd is not the character device whose number classDev holds; empty when
    // it is.
    std::string NotTheDriversNode(int fd, const std::filesystem::path& classDev) const;

    std::filesystem::path devRoot_;
    std::filesystem::path sysRoot_;
    Syscalls& syscalls_;
    // Why the last Enumerate listed nothing, for NothingListedLine; empty: nothing in /sys at all.
    std::string nothingListedBecause_;
};

}  // namespace iowkit
