#include "iowkit/backend_linux.h"

#include "iowkit/models.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>

namespace iowkit {
namespace fs = std::filesystem;
namespace {

// Writes wait this long for the driver to take a report. The IOW24/IOW40 driver sends each report
// while write() waits, bounded by its own timeout of the same length (ETIMEDOUT), and the node is
// always writable; the later models' driver queues a few reports and then makes the node
// unwritable (EAGAIN, as we open it non-blocking) until the device takes one.
constexpr int kWriteTimeoutMs = 1000;
constexpr std::string_view kNodePrefix = "iowarrior";

std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    return value;
}

std::optional<unsigned> ReadHex(const fs::path& file) {
    const std::string text = ReadAttribute(file);
    if (text.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const unsigned long value = std::stoul(text, &used, 16);
        if (used != text.size() || value > 0xFFFF) return std::nullopt;
        return static_cast<unsigned>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<unsigned> NodeNumber(const std::string& name) {
    if (!name.starts_with(kNodePrefix) || name.size() == kNodePrefix.size()) return std::nullopt;
    unsigned number = 0;
    for (char c : name.substr(kNodePrefix.size())) {
        if (c < '0' || c > '9' || number > 100000) return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

// The name of the iowarriorN entry of a folder with the lowest N; empty when none.
std::string FirstNodeName(const fs::path& folder) {
    std::optional<unsigned> lowest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const auto number = NodeNumber(entry.path().filename().string());
        if (number && (!lowest || *number < *lowest)) lowest = number;
    }
    return lowest ? std::string(kNodePrefix) + std::to_string(*lowest) : "";
}

// The driver's report size is the packet size of the interface's interrupt-in endpoint.
std::optional<std::size_t> InterruptInPacketSize(const fs::path& interfaceDir) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(interfaceDir, error)) {
        if (!entry.path().filename().string().starts_with("ep_")) continue;
        if (ReadAttribute(entry.path() / "type") != "Interrupt" ||
            ReadAttribute(entry.path() / "direction") != "in") {
            continue;
        }
        if (auto size = ReadHex(entry.path() / "wMaxPacketSize"); size && *size > 0) return *size;
    }
    return std::nullopt;
}

// The size of a report on the node, as the driver takes it in write() and gives it in read().
std::size_t DriverReportSize(const fs::path& interfaceDir, std::uint16_t productId,
                             std::uint32_t pipe) {
    const Model* model = FindModel(productId);
    // Interface 0 of the later models takes 7-byte reports, whatever its endpoint announces.
    if (model && pipe == kPinsPipe && model->reportSize[kPinsPipe] == 7) return 7;
    if (auto size = InterruptInPacketSize(interfaceDir)) return *size;
    return model ? model->reportSize[pipe] : 0;
}

bool MeansUnplugged(int error) { return error == ENODEV || error == ESHUTDOWN; }

using SteadyClock = std::chrono::steady_clock;

int MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return std::max<int>(0, static_cast<int>(left.count()));
}

// Lookups in /sys leave errno behind (realpath() leaves EINVAL for each part of a path that is
// no link): this puts the caller's back at the end of a call, or the error of the call's one
// failure that is worth knowing.
class ErrnoKept {
  public:
    ErrnoKept() : value_(errno) {}
    ~ErrnoKept() { errno = value_; }
    void Leave(int error) { value_ = error; }

  private:
    int value_;
};

// What is at a path that is not a character device, for a line to the user.
std::string KindOfFile(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFBLK:
            return "a block device";
        case S_IFDIR:
            return "a directory";
        default:
            return "not a device node";
    }
}

std::string DeviceNumberText(dev_t number) {
    return std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

// The device number "major:minor" of a class entry's dev attribute.
std::optional<dev_t> ClassDeviceNumber(const fs::path& dev) {
    const std::string text = ReadAttribute(dev);
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%u%c", &majorNumber, &minorNumber, &end) != 2) {
        return std::nullopt;
    }
    return makedev(majorNumber, minorNumber);
}

// The line for a node that open() refused with error.
std::string WhyNotOpened(const std::string& node, int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return node +
                   ": permission denied; install Kelvora's udev rule, replug the IO-Warrior and "
                   "run the program in the console session (/usr/share/doc/kelvora/README.md, "
                   "\"Access to the device (Linux)\")";
        case EBUSY:
            return node + ": busy; another program has the IO-Warrior open: end it first";
        case ELOOP:  // O_NOFOLLOW
            return node + ": refused: a symbolic link, not the iowarrior driver's device node";
        default:
            return node + ": cannot open: " + std::generic_category().message(error);
    }
}

class NodeChannel : public Channel {
  public:
    // Interface 0 reports have no report ID on the node: callers give it first like everywhere
    // else, and it is taken off on the way out and put back on the way in.
    NodeChannel(Syscalls& syscalls, int fd, std::size_t driverSize, bool withoutReportId)
        : syscalls_(syscalls), fd_(fd), driverSize_(driverSize), skip_(withoutReportId ? 1 : 0) {}
    ~NodeChannel() override { syscalls_.Close(fd_); }

    std::size_t ReportSize() const override { return driverSize_ + skip_; }

    Transfer Write(const std::uint8_t* report) override {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
        for (;;) {
            if (const Transfer ready = WaitFor(POLLOUT, deadline); ready != Transfer::Done) {
                return ready;
            }
            const ssize_t written = syscalls_.Write(fd_, report + skip_, driverSize_);
            if (written == static_cast<ssize_t>(driverSize_)) return Transfer::Done;
            if (written >= 0) return Transfer::NotDone;
            if (MeansUnplugged(errno)) return Transfer::Gone;
            if (errno == ETIMEDOUT) return Transfer::TimedOut;
            if (errno != EAGAIN) return Transfer::NotDone;
            // Writable a moment ago, full again now: wait for what is left of the bound.
            if (MillisecondsLeft(deadline) == 0) return Transfer::TimedOut;
        }
    }

    Transfer Read(std::uint8_t* report, std::uint32_t timeoutMs) override {
        const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX));
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout);
        if (const Transfer ready = WaitFor(POLLIN, deadline); ready != Transfer::Done) return ready;
        const ssize_t count = syscalls_.Read(fd_, report + skip_, driverSize_);
        if (count == static_cast<ssize_t>(driverSize_)) {
            if (skip_) report[0] = 0;
            return Transfer::Done;
        }
        return count < 0 && MeansUnplugged(errno) ? Transfer::Gone : Transfer::NotDone;
    }

  private:
    // Waits until the node is ready for events or the deadline has passed; an unplugged device
    // answers POLLERR/POLLHUP.
    Transfer WaitFor(short events, SteadyClock::time_point deadline) {
        for (;;) {
            pollfd entry{fd_, events, 0};
            const int ready = syscalls_.Poll(&entry, 1, MillisecondsLeft(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return Transfer::TimedOut;
            if (ready < 0) return Transfer::NotDone;
            if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return Transfer::Gone;
            return entry.revents & events ? Transfer::Done : Transfer::NotDone;
        }
    }

    Syscalls& syscalls_;
    const int fd_;
    const std::size_t driverSize_;
    const std::size_t skip_;
};

}  // namespace

LinuxBackend::LinuxBackend(fs::path devRoot, fs::path sysRoot, Syscalls& syscalls)
    : devRoot_(std::move(devRoot)), sysRoot_(std::move(sysRoot)), syscalls_(syscalls) {}

std::vector<DeviceInfo> LinuxBackend::Enumerate() {
    const ErrnoKept callersErrno;
    struct Node {
        unsigned number;
        std::string name;
        unsigned interface;
        fs::path usbDevice;
    };
    std::vector<Node> nodes;
    // What was found in /sys that is no IO-Warrior's special-mode interface.
    std::vector<std::string> unresolved;
    std::vector<std::string> pinsOnly;
    bool anyEntry = false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sysRoot_ / "class" / "usbmisc", error)) {
        const std::string name = entry.path().filename().string();
        const auto number = NodeNumber(name);
        if (!number) continue;
        anyEntry = true;
        std::error_code resolveError;
        const fs::path interfaceDir = fs::canonical(entry.path() / "device", resolveError);
        if (resolveError) {
            unresolved.push_back((entry.path() / "device").string() + ": " +
                                 resolveError.message());
            continue;
        }
        const auto interface = ReadHex(interfaceDir / "bInterfaceNumber");
        if (!interface || *interface > kSpecialModePipe) continue;
        // The USB device is the interface's parent; it carries the IDs and the serial number.
        const fs::path usbDevice = interfaceDir.parent_path();
        if (ReadHex(usbDevice / "idVendor") != kVendorId) continue;
        nodes.push_back({*number, name, *interface, usbDevice});
        if (*interface != kSpecialModePipe) pinsOnly.push_back(name);
    }
    std::sort(nodes.begin(), nodes.end(),
              [](const Node& a, const Node& b) { return a.number < b.number; });

    std::vector<DeviceInfo> devices;
    std::vector<fs::path> usbDevices;
    for (const Node& node : nodes) {
        auto known = std::find(usbDevices.begin(), usbDevices.end(), node.usbDevice);
        if (known == usbDevices.end()) {
            const auto product = ReadHex(node.usbDevice / "idProduct");
            if (!product) continue;
            DeviceInfo info;
            info.productId = static_cast<std::uint16_t>(*product);
            info.serial = ReadAttribute(node.usbDevice / "serial");
            devices.push_back(std::move(info));
            usbDevices.push_back(node.usbDevice);
            known = usbDevices.end() - 1;
        }
        devices[known - usbDevices.begin()].paths[node.interface] =
            (devRoot_ / "usb" / node.name).string();
    }
    std::erase_if(devices,
                  [](const DeviceInfo& info) { return info.paths[kSpecialModePipe].empty(); });

    nothingListedBecause_.clear();
    const std::string classFolder = (sysRoot_ / "class" / "usbmisc").string();
    if (!unresolved.empty()) {
        nothingListedBecause_ =
            "an entry of " + classFolder + " leads nowhere (" + unresolved[0] + ")";
    } else if (!pinsOnly.empty()) {
        nothingListedBecause_ = classFolder + " lists only interface 0 of the IO-Warrior (" +
                                pinsOnly[0] + "), not its interface 1, which drives the LCD";
    } else if (anyEntry) {
        nothingListedBecause_ = "no entry of " + classFolder + " is an IO-Warrior's (vendor 07c0)";
    } else if (const std::string node = FirstNodeName(devRoot_ / "usb"); !node.empty()) {
        nothingListedBecause_ = (devRoot_ / "usb" / node).string() + " is there, but " +
                                classFolder +
                                " lists no iowarrior entry, so which device and interface it is "
                                "cannot be told (is /sys mounted?)";
    }
    return devices;
}

std::unique_ptr<Channel> LinuxBackend::Open(const DeviceInfo& device, std::uint32_t pipe,
                                            std::string* whyNot) {
    ErrnoKept callersErrno;
    if (pipe > kSpecialModePipe || device.paths[pipe].empty()) return nullptr;
    const fs::path node = device.paths[pipe];
    const fs::path classEntry = sysRoot_ / "class" / "usbmisc" / node.filename();
    std::error_code error;
    const fs::path interfaceDir = fs::canonical(classEntry / "device", error);
    if (error) {
        if (whyNot) *whyNot = node.string() + ": cannot open: the device has gone";
        return nullptr;
    }
    const std::size_t size = DriverReportSize(interfaceDir, device.productId, pipe);
    if (size == 0) {
        if (whyNot) *whyNot = node.string() + ": cannot open: its report size is unknown";
        return nullptr;
    }
    // Non-blocking, so neither the open nor a write waits (a write would wait in the driver for a
    // free slot; poll() bounds the wait), and not through a link: only the node itself is taken.
    const int fd = syscalls_.Open(node.string(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int openError = errno;
        callersErrno.Leave(openError);
        if (whyNot) *whyNot = WhyNotOpened(node.string(), openError);
        return nullptr;
    }
    // Reports go only to the character device that /sys names for this interface, never into a
    // file, a FIFO or another driver's device that happens to have the node's name.
    const std::string refused = NotTheDriversNode(fd, classEntry / "dev");
    if (!refused.empty()) {
        syscalls_.Close(fd);
        if (whyNot) *whyNot = node.string() + ": refused: " + refused;
        return nullptr;
    }
    return std::make_unique<NodeChannel>(syscalls_, fd, size, pipe == kPinsPipe);
}

std::string LinuxBackend::NotTheDriversNode(int fd, const fs::path& classDev) const {
    struct stat info {};
    if (syscalls_.Fstat(fd, &info) != 0) return "its kind cannot be told";
    if (!S_ISCHR(info.st_mode)) return KindOfFile(info.st_mode) + ", not a device node";
    const std::optional<dev_t> expected = ClassDeviceNumber(classDev);
    if (!expected) return "no device number in " + classDev.string();
    if (info.st_rdev != *expected) {
        const std::string driversNode = DeviceNumberText(*expected);
        return "character device " + DeviceNumberText(info.st_rdev) +
               ", not the iowarrior driver's " + driversNode + " (" + classDev.string() + ")";
    }
    return "";
}

std::string LinuxBackend::NothingListedLine() const {
    if (!nothingListedBecause_.empty()) return "no IO-Warrior found: " + nothingListedBecause_;
    return "no IO-Warrior found (no " + (devRoot_ / "usb" / "iowarrior").string() +
           "N node); check that \"lsusb -d 07c0:\" lists it and that the iowarrior driver is "
           "loaded (\"sudo modprobe iowarrior\")";
}

std::unique_ptr<Backend> CreateSystemBackend() {
    return std::make_unique<LinuxBackend>("/dev", "/sys");
}

}  // namespace iowkit
