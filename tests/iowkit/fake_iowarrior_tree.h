#pragma once
// A fake /dev and /sys as the kernel's iowarrior driver presents IO-Warriors, and the system calls
// on its nodes with the driver's behaviour: one opener per node (EBUSY for a second), POLLERR and
// ENODEV once the device is unplugged, and devices that can be made to stop answering. Opening and
// closing use real descriptors on the node files, so a leaked one shows in /proc/self/fd. The node
// files are plain files that fstat() shows as the character devices whose numbers /sys gives.

#include "iowkit/backend_linux.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace iowkit_testing {

using Report = std::vector<std::uint8_t>;

// What can stand at a node's path in place of the driver's node.
enum class NodeStandIn {
    kRegularFile,
    kFifo,
    kSymlink,         // to a file elsewhere in the tree (StandInTarget)
    kOtherCharDevice  // a character device of another driver (1:3)
};

// One IO-Warrior to plug into the tree.
struct FakeDevice {
    std::uint16_t productId;
    std::string serial;
    std::string port;          // the USB port, e.g. "1-2"; tells devices apart in /sys
    unsigned pinsNode;         // N of /dev/usb/iowarriorN for interface 0
    unsigned specialNode;      // and for interface 1
    std::size_t endpointSize;  // announced in /sys for interface 1; 0 for none
};

class FakeIowarriorTree : public iowkit::Syscalls {
  public:
    FakeIowarriorTree();
    ~FakeIowarriorTree() override;

    std::filesystem::path DevRoot() const { return root_ / "dev"; }
    std::filesystem::path SysRoot() const { return root_ / "sys"; }
    std::string NodePath(unsigned node) const;

    void Plug(const FakeDevice& device);
    // Takes the device's entries out of /sys and /dev; its open descriptors answer as unplugged.
    void Unplug(const FakeDevice& device);
    // The driver has no node for this interface (it is not bound).
    void RemoveClassEntry(unsigned node);
    // The class entry's device link leads to itself.
    void LoopClassEntry(unsigned node);
    // Something else stands at the node's path.
    void ReplaceNode(unsigned node, NodeStandIn standIn);
    // The file the kSymlink stand-in leads to.
    std::filesystem::path StandInTarget() const { return root_ / "elsewhere"; }
    // Someone else has the node open.
    void Occupy(unsigned node) { occupied_.insert(NodePath(node)); }
    // open() of the node fails with error (EACCES, ENOENT, ...).
    void FailOpen(unsigned node, int error) { openErrors_[NodePath(node)] = error; }
    // The device stops taking reports, as the driver shows it: an IOW24/IOW40 write() waits its
    // second and fails with ETIMEDOUT; the later models' nodes take four reports that stay in
    // flight, then are not writable (EAGAIN) until the device takes them.
    void Stall(const FakeDevice& device);
    // The device takes reports again, first those in flight.
    void Resume(const FakeDevice& device);

    // Every report that reached the device through the node, in order.
    std::vector<Report> Written(unsigned node) const;
    // How many write() calls were made on the node.
    std::size_t WriteCalls(unsigned node) const;
    // How many times a call waited out its whole time: a second each on a real stalled device.
    std::size_t FullWaits() const { return fullWaits_; }
    // Every path opened, in order.
    const std::vector<std::string>& Opened() const { return opened_; }
    std::size_t OpenDescriptors() const { return open_.size(); }
    // The longest wait any poll asked for; -1 means one asked to wait forever.
    int LongestPollTimeout() const { return longestPoll_; }

    int Open(const std::string& path, int flags) override;
    int Fstat(int fd, struct stat* info) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    ssize_t Read(int fd, void* data, size_t size) override;
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    int Close(int fd) override;

  private:
    bool Blocked(const std::string& node) const;
    // The file at path counts as the character device of that number.
    void ActAsCharDevice(const std::string& path, dev_t number);
    void RemoveNodeFile(const std::string& path);

    std::filesystem::path root_;
    std::map<int, std::string> open_;  // descriptor -> node path
    std::set<int> unplugged_;
    std::set<std::string> occupied_;
    std::map<std::string, int> openErrors_;
    // Nodes of the IOW24/IOW40 family, whose writes the driver makes while write() waits.
    std::set<std::string> synchronous_;
    std::set<std::string> stalled_;
    // Reports taken by the driver that the stalled device has not taken yet, by node; they stay
    // when the node is closed, as in the driver.
    std::map<std::string, std::vector<Report>> inFlight_;
    std::map<std::string, std::vector<Report>> written_;
    std::map<std::string, std::size_t> writeCalls_;
    std::size_t fullWaits_ = 0;
    std::vector<std::string> opened_;
    int longestPoll_ = 0;
    // The device number of each file that counts as a character device, by its inode.
    std::map<ino_t, dev_t> charDevices_;
};

}  // namespace iowkit_testing
