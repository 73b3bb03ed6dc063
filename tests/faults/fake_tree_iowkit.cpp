// Our own device library's device set and Linux backend, exported under the device library's
// names, on a fake /dev and /sys with one IO-Warrior 40 plugged in. The LCD behind its special-mode
// node is the emulator's model, so a test sees what a person would. Loaded by name like any
// device library; the test reaches the extra functions at the end through iow::ResolveSymbol.
//
// Writes keep no history (the model takes each report as it comes), so a long run holds only what
// the library itself holds, and every node the library opens is a real descriptor: a leaked one
// shows in /proc/self/fd.
//
// The device can be made to stop answering: each write then waits its second and fails with
// ETIMEDOUT, as the driver's writes to an IOW40 do. In a test's own process the second is the
// library's clock going on (time passes only when the test says so); in a program started by a
// test it is a real wait, on the real clock, set up through the environment:
//   FAKE_TREE_STALL_AFTER=N   the device stops answering once N reports have reached it
//   FAKE_TREE_WAITS=path      a line is appended for each write that waited its whole second

#include "emulator/model/io_warrior_lcd.h"
#include "iowkit/backend_linux.h"
#include "iowkit/device_set.h"
#include "iowkit/fake_iowarrior_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#define EXPORT extern "C" IOWKIT_API

namespace {

using iowkit_testing::FakeDevice;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kDriverWriteTimeout{1};

// The stall set up for a program, when the environment asks for one.
struct ProgramStall {
    std::size_t after = 0;
    std::string waitsLog;
};

std::optional<ProgramStall> ProgramStallFromEnvironment() {
    const char* after = std::getenv("FAKE_TREE_STALL_AFTER");
    if (!after || !*after) return std::nullopt;
    ProgramStall stall;
    stall.after = std::strtoul(after, nullptr, 10);
    if (const char* log = std::getenv("FAKE_TREE_WAITS")) stall.waitsLog = log;
    return stall;
}

// The driver's behaviour on the fake nodes: one opener per node, writes of whole reports into the
// LCD model, ENODEV and POLLERR once the device is gone, ETIMEDOUT after a second while stalled.
class FakeDriver : public iowkit::Syscalls {
public:
    // Lets a write's second go by: on the clock offset, or for real with a program's stall.
    std::function<void()> waitOutTheTimeout;
    int Open(const std::string& path, int flags) override {
        if (path == lcdNode && lcdOpenError != 0) {
            errno = lcdOpenError;
            return -1;
        }
        for (const auto& [fd, openPath] : open_) {
            if (openPath == path) {
                errno = EBUSY;
                return -1;
            }
        }
        const int fd = ::open(path.c_str(), flags);
        if (fd >= 0) open_[fd] = path;
        return fd;
    }
    // The tree's nodes are files that it shows as the driver's device nodes.
    int Fstat(int fd, struct stat* info) override { return tree->Fstat(fd, info); }
    ssize_t Write(int fd, const void* data, size_t size) override {
        if (gone_.count(fd)) {
            errno = ENODEV;
            return -1;
        }
        if (open_.at(fd) == lcdNode) {
            if (stallAfter && reportsTaken >= *stallAfter) stalled = true;
            if (stalled) {
                ++timedOutWrites;
                waitOutTheTimeout();
                errno = ETIMEDOUT;
                return -1;
            }
            ++reportsTaken;
            lcd.Accept(static_cast<const unsigned char*>(data), size);
        }
        return static_cast<ssize_t>(size);
    }
    ssize_t Read(int fd, void*, size_t) override {
        errno = gone_.count(fd) ? ENODEV : EAGAIN;
        return -1;
    }
    int Poll(pollfd* fds, nfds_t count, int) override {
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = gone_.count(fds[i].fd) ? (POLLERR | POLLHUP) : (fds[i].events & POLLOUT);
            ready += fds[i].revents ? 1 : 0;
        }
        return ready;
    }
    int Close(int fd) override {
        open_.erase(fd);
        gone_.erase(fd);
        return ::close(fd);
    }
    // The device behind these nodes was unplugged.
    void Unplug(const std::set<std::string>& nodes) {
        for (const auto& [fd, path] : open_) {
            if (nodes.count(path)) gone_.insert(fd);
        }
    }

    iowkit_testing::FakeIowarriorTree* tree = nullptr;
    std::string lcdNode;
    // What open() of the LCD's node fails with (EACCES, EBUSY); 0: it opens.
    int lcdOpenError = 0;
    emulator::IoWarriorLcd lcd;
    bool stalled = false;
    std::optional<std::size_t> stallAfter;
    std::size_t reportsTaken = 0;
    std::size_t timedOutWrites = 0;

private:
    std::map<int, std::string> open_;
    std::set<int> gone_;
};

struct FakeSystem {
    explicit FakeSystem(std::optional<ProgramStall> programStall = ProgramStallFromEnvironment())
        : realTime(programStall.has_value()),
          devices(std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot(), driver),
                  [this] { return Now(); }) {
        if (programStall) {
            driver.stallAfter = programStall->after;
            driver.waitOutTheTimeout = [log = programStall->waitsLog] {
                // The driver's wait is not cut short by signals.
                std::this_thread::sleep_for(kDriverWriteTimeout);
                if (FILE* file = log.empty() ? nullptr : std::fopen(log.c_str(), "a")) {
                    std::fputs("write waited its second\n", file);
                    std::fclose(file);
                }
            };
        } else {
            driver.waitOutTheTimeout = [this] { offset += kDriverWriteTimeout; };
        }
        driver.tree = &tree;
        Plug();
    }
    Clock::time_point Now() const {
        return (realTime ? Clock::now() : Clock::time_point{}) + offset;
    }
    void Plug() {
        // Each plug gets new node numbers, as the kernel hands them out.
        device = FakeDevice{0x1500, "00001A2B", "1-" + std::to_string(plugs + 1), 2 * plugs, 2 * plugs + 1, 0};
        ++plugs;
        tree.Plug(device);
        driver.lcdNode = tree.NodePath(device.specialNode);
        // A module that comes back comes back without power, and answers.
        driver.lcd = emulator::IoWarriorLcd();
        driver.stalled = false;
    }
    void Unplug() {
        driver.Unplug({tree.NodePath(device.pinsNode), tree.NodePath(device.specialNode)});
        tree.Unplug(device);
    }

    iowkit_testing::FakeIowarriorTree tree;
    FakeDriver driver;
    const bool realTime;
    Clock::duration offset{};
    iowkit::DeviceSet devices;
    FakeDevice device{};
    unsigned plugs = 0;
};

std::unique_ptr<FakeSystem> fakeSystem;

FakeSystem& System() {
    if (!fakeSystem) fakeSystem = std::make_unique<FakeSystem>();
    return *fakeSystem;
}

}  // namespace

EXPORT void* IowKitOpenDevice() { return System().devices.OpenAll(); }

EXPORT void IowKitCloseDevice(void* handle) { System().devices.CloseAll(handle); }

EXPORT std::uint32_t IowKitGetFailureLines(char* buffer, std::uint32_t size) {
    return static_cast<std::uint32_t>(System().devices.CopyFailureLines(buffer, size));
}

EXPORT std::uint32_t IowKitWrite(void* handle, std::uint32_t pipe, const char* buffer, std::uint32_t length) {
    return System().devices.Write(handle, pipe, buffer, length);
}

// The same test functions as the emulated library's: a fresh system with one device plugged in,
// and the LCD's screen, one row a line.
EXPORT void IowEmuReset() {
    fakeSystem.reset();
    System();
}

EXPORT size_t IowEmuScreen(char* buffer, size_t size) {
    std::string text;
    for (const std::string& row : System().driver.lcd.Screen()) text += row + "\n";
    if (buffer && size > 0) {
        const size_t n = text.size() < size ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

// Pulls the device out, or plugs it in again (as a new device on new nodes).
EXPORT void FakeTreeUnplug() { System().Unplug(); }
EXPORT void FakeTreePlug() { System().Plug(); }
// Lets time pass for the library, which looks for a lost device again only now and then.
EXPORT void FakeTreeAdvance(int seconds) { System().offset += std::chrono::seconds(seconds); }
// Opening the LCD's node fails with error, as for a user without access (EACCES) or while another
// program has it open (EBUSY); 0 lets it open again.
EXPORT void FakeTreeRefuseOpen(int error) { System().driver.lcdOpenError = error; }
// The device stops answering, or answers again.
EXPORT void FakeTreeStall() { System().driver.stalled = true; }
EXPORT void FakeTreeResume() { System().driver.stalled = false; }
// How many writes have waited out the driver's timeout.
EXPORT size_t FakeTreeTimedOutWrites() { return System().driver.timedOutWrites; }
