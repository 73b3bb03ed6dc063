#include "iowkit/fake_iowarrior_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace iowkit_testing {
namespace fs = std::filesystem;
namespace {

void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

}  // namespace

FakeIowarriorTree::FakeIowarriorTree() {
    std::string pattern = (fs::temp_directory_path() / "iowarrior-tree-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    root_ = pattern;
    fs::create_directories(DevRoot() / "usb");
    fs::create_directories(SysRoot() / "class" / "usbmisc");
}

FakeIowarriorTree::~FakeIowarriorTree() {
    for (const auto& [fd, path] : open_) ::close(fd);
    std::error_code error;
    fs::remove_all(root_, error);
}

std::string FakeIowarriorTree::NodePath(unsigned node) const {
    return (DevRoot() / "usb" / ("iowarrior" + std::to_string(node))).string();
}

void FakeIowarriorTree::Plug(const FakeDevice& device) {
    const fs::path usbDevice = SysRoot() / "devices" / "usb1" / device.port;
    WriteFile(usbDevice / "idVendor", "07c0");
    WriteFile(usbDevice / "idProduct", Hex(device.productId, 4));
    WriteFile(usbDevice / "serial", device.serial);
    for (unsigned interface : {0u, 1u}) {
        const std::string interfaceName = device.port + ":1." + std::to_string(interface);
        const fs::path interfaceDir = usbDevice / interfaceName;
        WriteFile(interfaceDir / "bInterfaceNumber", Hex(interface, 2));
        if (interface == 1 && device.endpointSize) {
            WriteFile(interfaceDir / "ep_82" / "type", "Interrupt");
            WriteFile(interfaceDir / "ep_82" / "direction", "in");
            WriteFile(interfaceDir / "ep_82" / "wMaxPacketSize", Hex(device.endpointSize, 4));
        }
        const unsigned node = interface == 0 ? device.pinsNode : device.specialNode;
        const fs::path classEntry =
            SysRoot() / "class" / "usbmisc" / ("iowarrior" + std::to_string(node));
        fs::create_directories(classEntry);
        fs::create_directory_symlink(
            fs::path("../../../devices/usb1") / device.port / interfaceName, classEntry / "device");
        WriteFile(NodePath(node), "");
    }
}

void FakeIowarriorTree::Unplug(const FakeDevice& device) {
    for (unsigned node : {device.pinsNode, device.specialNode}) {
        for (const auto& [fd, path] : open_) {
            if (path == NodePath(node)) unplugged_.insert(fd);
        }
        fs::remove_all(SysRoot() / "class" / "usbmisc" / ("iowarrior" + std::to_string(node)));
        fs::remove(NodePath(node));
    }
    fs::remove_all(SysRoot() / "devices" / "usb1" / device.port);
}

void FakeIowarriorTree::RemoveClassEntry(unsigned node) {
    fs::remove_all(SysRoot() / "class" / "usbmisc" / ("iowarrior" + std::to_string(node)));
}

std::vector<Report> FakeIowarriorTree::Written(unsigned node) const {
    const auto found = written_.find(NodePath(node));
    return found == written_.end() ? std::vector<Report>{} : found->second;
}

int FakeIowarriorTree::Open(const std::string& path, int flags) {
    opened_.push_back(path);
    bool inUse = occupied_.count(path) > 0;
    for (const auto& [fd, openPath] : open_) inUse = inUse || openPath == path;
    if (inUse) {
        errno = EBUSY;
        return -1;
    }
    const int fd = ::open(path.c_str(), flags);
    if (fd >= 0) open_[fd] = path;
    return fd;
}

ssize_t FakeIowarriorTree::Write(int fd, const void* data, size_t size) {
    if (unplugged_.count(fd)) {
        errno = ENODEV;
        return -1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    written_[open_.at(fd)].emplace_back(bytes, bytes + size);
    return static_cast<ssize_t>(size);
}

ssize_t FakeIowarriorTree::Read(int fd, void*, size_t) {
    errno = unplugged_.count(fd) ? ENODEV : EAGAIN;
    return -1;
}

int FakeIowarriorTree::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
    if (timeoutMs < 0 || longestPoll_ < 0) {
        longestPoll_ = -1;
    } else {
        longestPoll_ = std::max(longestPoll_, timeoutMs);
    }
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        const int fd = fds[i].fd;
        if (unplugged_.count(fd)) {
            fds[i].revents = POLLERR | POLLHUP;
        } else if (stalled_.count(open_.at(fd)) || !(fds[i].events & POLLOUT)) {
            fds[i].revents = 0;
        } else {
            fds[i].revents = POLLOUT;
        }
        ready += fds[i].revents ? 1 : 0;
    }
    return ready;
}

int FakeIowarriorTree::Close(int fd) {
    open_.erase(fd);
    unplugged_.erase(fd);
    return ::close(fd);
}

}  // namespace iowkit_testing
