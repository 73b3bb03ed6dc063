#include "iowkit/backend_linux.h"

#include "iowkit/models.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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
    struct Node {
        unsigned number;
        std::string name;
        unsigned interface;
        fs::path usbDevice;
    };
    std::vector<Node> nodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sysRoot_ / "class" / "usbmisc", error)) {
        const std::string name = entry.path().filename().string();
        const auto number = NodeNumber(name);
        if (!number) continue;
        std::error_code resolveError;
        const fs::path interfaceDir = fs::canonical(entry.path() / "device", resolveError);
        if (resolveError) continue;
        const auto interface = ReadHex(interfaceDir / "bInterfaceNumber");
        if (!interface || *interface > kSpecialModePipe) continue;
        // The USB device is the interface's parent; it carries the IDs and the serial number.
        const fs::path usbDevice = interfaceDir.parent_path();
        if (ReadHex(usbDevice / "idVendor") != kVendorId) continue;
        nodes.push_back({*number, name, *interface, usbDevice});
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
    return devices;
}

std::unique_ptr<Channel> LinuxBackend::Open(const DeviceInfo& device, std::uint32_t pipe,
                                            std::string* whyNot) {
    if (pipe > kSpecialModePipe || device.paths[pipe].empty()) return nullptr;
    const fs::path node = device.paths[pipe];
    std::error_code error;
    const fs::path interfaceDir =
        fs::canonical(sysRoot_ / "class" / "usbmisc" / node.filename() / "device", error);
    if (error) {
        if (whyNot) *whyNot = node.string() + ": cannot open: the device has gone";
        return nullptr;
    }
    const std::size_t size = DriverReportSize(interfaceDir, device.productId, pipe);
    if (size == 0) {
        if (whyNot) *whyNot = node.string() + ": cannot open: its report size is unknown";
        return nullptr;
    }
    // Non-blocking, so a write never waits in the driver for a free slot: poll() bounds the wait.
    const int fd = syscalls_.Open(node.string(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (whyNot) *whyNot = WhyNotOpened(node.string(), errno);
        return nullptr;
    }
    return std::make_unique<NodeChannel>(syscalls_, fd, size, pipe == kPinsPipe);
}

std::string LinuxBackend::NothingListedLine() const {
    return "no IO-Warrior found (no " + (devRoot_ / "usb" / "iowarrior").string() +
           "N node); check that \"lsusb -d 07c0:\" lists it and that the iowarrior driver is "
           "loaded (\"sudo modprobe iowarrior\")";
}

std::unique_ptr<Backend> CreateSystemBackend() {
    return std::make_unique<LinuxBackend>("/dev", "/sys");
}

}  // namespace iowkit
