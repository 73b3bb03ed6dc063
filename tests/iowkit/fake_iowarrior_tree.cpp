/*
 * Builds a throwaway directory tree with the sysfs entries and node files of plugged devices, and
 * answers system calls on those nodes from in-memory state. Plug must come before a node can be
 * opened; Open then ties a real descriptor to its node path, and Write and Poll look up that path
 * to decide what the device would do. Stall, Resume and Unplug change the shared sets and maps
 * between calls, so a test steers the outcome without real hardware. Write and Poll never sleep: a
 * wait that would run to its end is only counted.
 */
#include "iowkit/fake_iowarrior_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Pads with zeros to at least the given width, so 64 with 4 digits gives "0040" and 1 with 2
// digits gives "01".
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// The usbmisc major, and the first minor the iowarrior driver hands out.
constexpr unsigned kUsbMiscMajor = 180;
constexpr unsigned kIowarriorMinorBase = 208;

// The driver keeps at most this many reports of a later model in flight.
constexpr std::size_t kWritesInFlight = 4;

// Picks the stall behaviour of a node: 0x1500 gives true, so a stalled write times out, while
// 0x1503 gives false and its reports queue up in flight.
bool WrittenWhileWriteWaits(std::uint16_t productId) {
    for (std::uint16_t synchronous : {0x1500, 0x1501, 0x1511, 0x1512, 0x158A}) {
        if (productId == synchronous) return true;
    }
    return false;
}

}  // namespace

FakeIowarriorTree::FakeIowarriorTree() {
    std::string pattern = (fs::temp_directory_path() / "iowarrior-tree-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the real directory name is in pattern only
    // after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    root_ = pattern;
    fs::create_directories(DevRoot() / "usb");
    fs::create_directories(SysRoot() / "class" / "usbmisc");
}

FakeIowarriorTree::~FakeIowarriorTree() {
    // Descriptors the code under test left open are closed here, so they don't pile up across the
    // trees of one test process.
    for (const auto& [fd, path] : open_) ::close(fd);
    std::error_code error;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(root_, error);
}

std::string FakeIowarriorTree::NodePath(unsigned node) const {
    return (DevRoot() / "usb" / ("iowarrior" + std::to_string(node))).string();
}

// Plugging a node number that is still plugged throws, because its "device" link already exists;
// Unplug or RemoveClassEntry clears the way.
void FakeIowarriorTree::Plug(const FakeDevice& device) {
    const fs::path usbDevice = SysRoot() / "devices" / "usb1" / device.port;
    WriteFile(usbDevice / "idVendor", "07c0");
    WriteFile(usbDevice / "idProduct", Hex(device.productId, 4));
    WriteFile(usbDevice / "serial", device.serial);
    for (unsigned interface : {0u, 1u}) {
        const std::string interfaceName = device.port + ":1." + std::to_string(interface);
        const fs::path interfaceDir = usbDevice / interfaceName;
        WriteFile(interfaceDir / "bInterfaceNumber", Hex(interface, 2));
        // Only interface 1 can announce an endpoint. With size 0 the ep_82 directory is left out
        // altogether, so a reader has to cope without it.
        if (interface == 1 && device.endpointSize) {
            WriteFile(interfaceDir / "ep_82" / "type", "Interrupt");
            WriteFile(interfaceDir / "ep_82" / "direction", "in");
            WriteFile(interfaceDir / "ep_82" / "wMaxPacketSize", Hex(device.endpointSize, 4));
        }
        const unsigned node = interface == 0 ? device.pinsNode : device.specialNode;
        const fs::path classEntry =
            SysRoot() / "class" / "usbmisc" / ("iowarrior" + std::to_string(node));
        fs::create_directories(classEntry);
        // The relative target is resolved from the class entry's own directory: three levels up
        // from class/usbmisc/iowarriorN is the sys root, which keeps the link inside the temporary
        // tree.
        fs::create_directory_symlink(
            fs::path("../../../devices/usb1") / device.port / interfaceName, classEntry / "device");
        // Node 3, for example, gets 180:211. The same number goes into the dev file and into what
        // Fstat reports, so the two agree.
        const dev_t number = makedev(kUsbMiscMajor, kIowarriorMinorBase + node);
        WriteFile(classEntry / "dev",
                  std::to_string(major(number)) + ":" + std::to_string(minor(number)));
        WriteFile(NodePath(node), "");
        // The file must exist by now, since it is registered by its inode.
        ActAsCharDevice(NodePath(node), number);
        if (WrittenWhileWriteWaits(device.productId)) synchronous_.insert(NodePath(node));
    }
}

void FakeIowarriorTree::Stall(const FakeDevice& device) {
    stalled_.insert(NodePath(device.pinsNode));
    stalled_.insert(NodePath(device.specialNode));
}

// Reports in flight are appended to the written ones here, ahead of any later Write, so Written
// keeps the order in which they were sent.
void FakeIowarriorTree::Resume(const FakeDevice& device) {
    for (unsigned node : {device.pinsNode, device.specialNode}) {
        stalled_.erase(NodePath(node));
        auto& reports = inFlight_[NodePath(node)];
        auto& written = written_[NodePath(node)];
        written.insert(written.end(), reports.begin(), reports.end());
        reports.clear();
    }
}

// A stalled synchronous node still counts as writable, so its stall shows up in Write and not in
// Poll. For other nodes three reports in flight leave room for one more, and the fourth blocks.
bool FakeIowarriorTree::Blocked(const std::string& node) const {
    if (!stalled_.count(node) || synchronous_.count(node)) return false;
    const auto found = inFlight_.find(node);
    return found != inFlight_.end() && found->second.size() >= kWritesInFlight;
}

void FakeIowarriorTree::Unplug(const FakeDevice& device) {
    for (unsigned node : {device.pinsNode, device.specialNode}) {
        // Descriptors stay open and in open_ until Close, as their owner still has to close them;
        // they are only marked so that Write, Read and Poll report the loss. What was already
        // written stays readable through Written.
        for (const auto& [fd, path] : open_) {
            if (path == NodePath(node)) unplugged_.insert(fd);
        }
        fs::remove_all(SysRoot() / "class" / "usbmisc" / ("iowarrior" + std::to_string(node)));
        RemoveNodeFile(NodePath(node));
        // What was in flight goes with the device.
        inFlight_.erase(NodePath(node));
        stalled_.erase(NodePath(node));
    }
    fs::remove_all(SysRoot() / "devices" / "usb1" / device.port);
}

void FakeIowarriorTree::RemoveClassEntry(unsigned node) {
    fs::remove_all(SysRoot() / "class" / "usbmisc" / ("iowarrior" + std::to_string(node)));
}

void FakeIowarriorTree::LoopClassEntry(unsigned node) {
    const fs::path link =
        SysRoot() / "class" / "usbmisc" / ("iowarrior" + std::to_string(node)) / "device";
    // Removes the link itself and not the interface directory it leads to. The new relative target
    // names the link, so following it fails with too many levels of symbolic links.
    fs::remove(link);
    fs::create_symlink("device", link);
}

void FakeIowarriorTree::ReplaceNode(unsigned node, NodeStandIn standIn) {
    const std::string path = NodePath(node);
    RemoveNodeFile(path);
    switch (standIn) {
        case NodeStandIn::kRegularFile:
            WriteFile(path, "");
            break;
        case NodeStandIn::kFifo:
            if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
            break;
        case NodeStandIn::kSymlink:
            // The target has to exist, or opening the link would fail for being dangling instead
            // of reaching another file.
            std::ofstream{StandInTarget()};  // empty
            fs::create_symlink(StandInTarget(), path);
            break;
        case NodeStandIn::kOtherCharDevice:
            WriteFile(path, "");
            ActAsCharDevice(path, makedev(1, 3));
            break;
    }
}

void FakeIowarriorTree::RemoveNodeFile(const std::string& path) {
    // A file made later may get the same inode.
    struct stat info {};
    // The inode can only be looked up while the file is there, so this comes before the removal.
    if (::stat(path.c_str(), &info) == 0) charDevices_.erase(info.st_ino);
    fs::remove(path);
}

void FakeIowarriorTree::ActAsCharDevice(const std::string& path, dev_t number) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
    charDevices_[info.st_ino] = number;
}

// Works from the inode alone, so it also serves descriptors that were not opened through Open.
// Permission bits are kept and only the file type changes: 0100644 becomes 0020644.
int FakeIowarriorTree::Fstat(int fd, struct stat* info) {
    if (::fstat(fd, info) != 0) return -1;
    if (const auto found = charDevices_.find(info->st_ino);
        found != charDevices_.end() && S_ISREG(info->st_mode)) {
        info->st_mode = (info->st_mode & ~S_IFMT) | S_IFCHR;
        info->st_rdev = found->second;
    }
    return 0;
}

std::vector<Report> FakeIowarriorTree::Written(unsigned node) const {
    const auto found = written_.find(NodePath(node));
    return found == written_.end() ? std::vector<Report>{} : found->second;
}

std::size_t FakeIowarriorTree::WriteCalls(unsigned node) const {
    const auto found = writeCalls_.find(NodePath(node));
    return found == writeCalls_.end() ? 0 : found->second;
}

int FakeIowarriorTree::Open(const std::string& path, int flags) {
    // Recorded before any check, so refused attempts show up in Opened as well.
    opened_.push_back(path);
    bool inUse = occupied_.count(path) > 0;
    for (const auto& [fd, openPath] : open_) inUse = inUse || openPath == path;
    // In use wins over an error set with FailOpen: a node with both gives EBUSY.
    if (inUse) {
        errno = EBUSY;
        return -1;
    }
    if (const auto error = openErrors_.find(path); error != openErrors_.end()) {
        errno = error->second;
        return -1;
    }
    const int fd = ::open(path.c_str(), flags);
    if (fd >= 0) open_[fd] = path;
    return fd;
}

ssize_t FakeIowarriorTree::Write(int fd, const void* data, size_t size) {
    // Comes before the counter, so writes on an unplugged descriptor are not part of WriteCalls.
    if (unplugged_.count(fd)) {
        errno = ENODEV;
        return -1;
    }
    const std::string& node = open_.at(fd);
    ++writeCalls_[node];
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (stalled_.count(node)) {
        // The report is dropped, not queued, so Resume has nothing to deliver for such a node.
        if (synchronous_.count(node)) {
            ++fullWaits_;
            errno = ETIMEDOUT;
            return -1;
        }
        if (Blocked(node)) {
            errno = EAGAIN;
            return -1;
        }
        inFlight_[node].emplace_back(bytes, bytes + size);
        return static_cast<ssize_t>(size);
    }
    written_[node].emplace_back(bytes, bytes + size);
    return static_cast<ssize_t>(size);
}

// No input is ever delivered: a plugged device looks as if it had nothing to say, an unplugged one
// as gone.
ssize_t FakeIowarriorTree::Read(int fd, void*, size_t) {
    errno = unplugged_.count(fd) ? ENODEV : EAGAIN;
    return -1;
}

int FakeIowarriorTree::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
    // Once a caller asks to wait forever, -1 sticks: timeouts of 200, -1 and 1000 leave -1, not
    // 1000.
    if (timeoutMs < 0 || longestPoll_ < 0) {
        longestPoll_ = -1;
    } else {
        longestPoll_ = std::max(longestPoll_, timeoutMs);
    }
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        const int fd = fds[i].fd;
        // Set whatever events were asked for, as poll() does for errors and hang-ups, so a caller
        // waiting for POLLOUT wakes up.
        if (unplugged_.count(fd)) {
            fds[i].revents = POLLERR | POLLHUP;
        } else if (Blocked(open_.at(fd)) || !(fds[i].events & POLLOUT)) {
            fds[i].revents = 0;
        } else {
            fds[i].revents = POLLOUT;
        }
        ready += fds[i].revents ? 1 : 0;
    }
    // A zero timeout is a mere check and costs no wait, so it isn't counted.
    if (ready == 0 && timeoutMs != 0) ++fullWaits_;
    return ready;
}

int FakeIowarriorTree::Close(int fd) {
    open_.erase(fd);
    // The system may hand out the same descriptor number again; a leftover mark would make a
    // freshly opened node answer as unplugged.
    unplugged_.erase(fd);
    return ::close(fd);
}

}  // namespace iowkit_testing
