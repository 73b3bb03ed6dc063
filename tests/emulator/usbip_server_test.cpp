// iowemu-usbip as the kernel's vhci-hcd and the usbip tool meet it: the real program on a free
// port, and a USB/IP client of the test's own over loopback. The client builds its messages from
// the protocol's published layout, not from the server's code, so that a field both got wrong
// the same way cannot pass unnoticed.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bound of every wait: answers come within milliseconds; this only turns a fault into a
// failure instead of a hang.
constexpr auto kWait = 5s;

constexpr std::int32_t kConnectionReset = -104;
constexpr std::int32_t kStall = -32;

std::string Contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Waits until done() holds or the bound has passed; returns whether it holds.
template <typename Condition>
bool WaitFor(Condition done) {
    for (const auto deadline = Clock::now() + kWait; !done();) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void Put16(Bytes& out, std::uint16_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}
void Put32(Bytes& out, std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                           std::uint8_t(v)});
}
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t Little16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// A USB setup packet in USB's own (little-endian) order.
std::array<std::uint8_t, 8> SetupPacket(std::uint8_t type, std::uint8_t request,
                                        std::uint16_t value, std::uint16_t index,
                                        std::uint16_t length) {
    return {type,
            request,
            std::uint8_t(value),
            std::uint8_t(value >> 8),
            std::uint8_t(index),
            std::uint8_t(index >> 8),
            std::uint8_t(length),
            std::uint8_t(length >> 8)};
}

// iowemu-usbip on a free port of 127.0.0.1, its screen, log and control FIFO in a folder of
// its own.
class ServerProcess {
  public:
    explicit ServerProcess(const std::string& model, std::vector<std::string> extra = {}) {
        folder_ = fs::temp_directory_path() / ("iowemu-usbip-" + std::to_string(getpid()) + "-" +
                                               std::to_string(std::random_device()()));
        fs::create_directories(folder_);
        std::vector<std::string> args = {IOWEMU_USBIP,
                                         "--model",
                                         model,
                                         "--port",
                                         "0",
                                         "--busid",
                                         "3-1",
                                         "--screen",
                                         Screen().string(),
                                         "--log",
                                         Log().string(),
                                         "--control",
                                         Control().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Start(args);
        std::string line = ReadLine();
        const std::string prefix = "listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
        listening_ = line;
    }

    ~ServerProcess() {
        if (pid_ > 0) Stop();
        if (output_ >= 0) close(output_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Runs the program with args and nothing else; for the command line's own tests.
    static ServerProcess Run(const std::vector<std::string>& args) { return ServerProcess(args); }

    const std::string& ListeningLine() const { return listening_; }
    int Port() const { return port_; }
    fs::path Screen() const { return folder_ / "screen.txt"; }
    fs::path Log() const { return folder_ / "usb.log"; }
    fs::path Control() const { return folder_ / "control"; }
    std::string Stderr() const { return Contents(folder_ / "stderr.txt"); }
    std::vector<std::string> LogLines() const { return Lines(Contents(Log())); }

    // One line on the control FIFO.
    void Command(const std::string& command) const {
        const int fd = open(Control().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << Control();
        const std::string line = command + "\n";
        EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(fd);
    }
    void Signal(int number) const { kill(pid_, number); }

    // Waits until the log has this line (a command is taken asynchronously to the USB/IP
    // traffic; its line says it has been).
    bool LogHas(const std::string& line) const {
        return WaitFor([&] {
            const auto lines = LogLines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    std::string ScreenOnceIt(const std::string& expected) const {
        WaitFor([&] { return Contents(Screen()) == expected; });
        return Contents(Screen());
    }

    // SIGTERM, then the exit status (-1: it did not end in time and was killed).
    int Stop() {
        kill(pid_, SIGTERM);
        return Wait();
    }
    int Wait() {
        int status = 0;
        pid_t done = 0;
        WaitFor([&] { return (done = waitpid(pid_, &status, WNOHANG)) != 0; });
        if (done == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        } else {
            status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        pid_ = -1;
        return status;
    }
    // What it printed on standard output until it closed it.
    std::string RestOfOutput() {
        std::string text;
        while (true) {
            const std::string line = ReadLine();
            if (line.empty()) break;
            text += line + "\n";
        }
        return text;
    }

    ServerProcess(ServerProcess&& other) noexcept
        : folder_(std::move(other.folder_)),
          pid_(other.pid_),
          output_(other.output_),
          port_(other.port_),
          listening_(std::move(other.listening_)) {
        other.pid_ = -1;
        other.output_ = -1;
        other.folder_.clear();
    }

  private:
    explicit ServerProcess(const std::vector<std::string>& args) {
        folder_ = fs::temp_directory_path() / ("iowemu-usbip-" + std::to_string(getpid()) + "-" +
                                               std::to_string(std::random_device()()));
        fs::create_directories(folder_);
        Start(args);
    }

    void Start(const std::vector<std::string>& args) {
        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        const std::string errors = (folder_ / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        output_ = pipe_fds[0];
        ASSERT_EQ(error, 0) << argv[0];
    }

    // One line of standard output, or empty once it is closed or the bound has passed.
    std::string ReadLine() {
        std::string line;
        const auto deadline = Clock::now() + kWait;
        char c = 0;
        while (Clock::now() < deadline) {
            pollfd fd{output_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            if (read(output_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    fs::path folder_;
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::string listening_;
};

// An answer to a URB.
struct Reply {
    std::uint32_t command = 0;  // 3 RET_SUBMIT, 4 RET_UNLINK
    std::uint32_t seqnum = 0;
    std::int32_t status = 0;
    std::uint32_t actualLength = 0;
    Bytes data;
};

// A device record of a list or an import answer.
struct DeviceRecord {
    std::string busId;
    std::uint32_t speed = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t interfaces = 0;
};

DeviceRecord ParseRecord(const std::uint8_t* p) {
    DeviceRecord record;
    const char* busId = reinterpret_cast<const char*>(p + 256);
    record.busId = std::string(busId, strnlen(busId, 32));
    record.speed = Get32(p + 296);
    record.vendor = Get16(p + 300);
    record.product = Get16(p + 302);
    record.interfaces = p[311];
    return record;
}

class UsbIpClient {
  public:
    explicit UsbIpClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~UsbIpClient() { close(fd_); }
    UsbIpClient(const UsbIpClient&) = delete;
    UsbIpClient& operator=(const UsbIpClient&) = delete;

    bool Connected() const { return connected_; }

    void Send(const Bytes& bytes) {
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Exactly n bytes, or fewer when the server closed the connection or the bound passed.
    Bytes Receive(std::size_t n) {
        Bytes bytes(n);
        std::size_t got = 0;
        const auto deadline = Clock::now() + kWait;
        while (got < n && Clock::now() < deadline) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            const ssize_t r = recv(fd_, bytes.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        bytes.resize(got);
        return bytes;
    }
    // The server closed the connection, with nothing more sent.
    bool ClosedByServer() { return Receive(1).empty() && Gone(); }

    // OP_REQ_DEVLIST: the devices listed.
    std::vector<DeviceRecord> List() {
        Bytes request;
        Put16(request, 0x0111);
        Put16(request, 0x8005);
        Put32(request, 0);
        Send(request);
        const Bytes head = Receive(12);
        EXPECT_EQ(head.size(), 12u);
        if (head.size() != 12) return {};
        EXPECT_EQ(Get16(head.data() + 2), 0x0005);
        std::vector<DeviceRecord> devices;
        for (std::uint32_t n = Get32(head.data() + 8); n > 0; --n) {
            const Bytes record = Receive(312);
            EXPECT_EQ(record.size(), 312u);
            if (record.size() != 312) break;
            devices.push_back(ParseRecord(record.data()));
            const Bytes classes = Receive(4 * devices.back().interfaces);
            for (std::size_t i = 0; i + 3 < classes.size(); i += 4)
                EXPECT_EQ(classes[i], 3) << "HID";
        }
        return devices;
    }

    // OP_REQ_IMPORT: the answer's status, and the record when it is 0.
    std::uint32_t Import(const std::string& busId, DeviceRecord* record = nullptr) {
        Bytes request;
        Put16(request, 0x0111);
        Put16(request, 0x8003);
        Put32(request, 0);
        Bytes name(32, 0);
        std::copy(busId.begin(), busId.end(), name.begin());
        request.insert(request.end(), name.begin(), name.end());
        Send(request);
        const Bytes head = Receive(8);
        if (head.size() != 8) return 0xFFFFFFFF;
        EXPECT_EQ(Get16(head.data() + 2), 0x0003);
        const std::uint32_t status = Get32(head.data() + 4);
        if (status == 0) {
            const Bytes body = Receive(312);
            EXPECT_EQ(body.size(), 312u);
            if (record && body.size() == 312) *record = ParseRecord(body.data());
        }
        return status;
    }

    // USBIP_CMD_SUBMIT; an OUT transfer's data follows the header.
    void Submit(std::uint32_t seqnum, bool in, std::uint32_t endpoint, const Bytes& data,
                std::uint32_t length, const std::array<std::uint8_t, 8>& setup = {}) {
        Bytes message;
        for (std::uint32_t word :
             {1u, seqnum, 0x00010002u, in ? 1u : 0u, endpoint, 0u, length, 0u, 0u, 0u})
            Put32(message, word);
        message.insert(message.end(), setup.begin(), setup.end());
        if (!in) message.insert(message.end(), data.begin(), data.end());
        directionIn_[seqnum] = in;
        Send(message);
    }
    // USBIP_CMD_UNLINK of target.
    void Unlink(std::uint32_t seqnum, std::uint32_t target) {
        Bytes message;
        for (std::uint32_t word : {2u, seqnum, 0x00010002u, 0u, 0u, target}) Put32(message, word);
        message.resize(48, 0);
        Send(message);
    }
    // The next answer; command 0 when none came.
    Reply Next() {
        const Bytes head = Receive(48);
        Reply reply;
        if (head.size() != 48) return reply;
        reply.command = Get32(head.data());
        reply.seqnum = Get32(head.data() + 4);
        reply.status = static_cast<std::int32_t>(Get32(head.data() + 20));
        reply.actualLength = Get32(head.data() + 24);
        if (reply.command == 3 && directionIn_[reply.seqnum])
            reply.data = Receive(reply.actualLength);
        return reply;
    }
    // A control transfer on endpoint 0, answered before anything else.
    Reply Control(std::uint32_t seqnum, const std::array<std::uint8_t, 8>& setup,
                  const Bytes& out = {}) {
        const bool in = setup[0] & 0x80;
        const std::uint16_t length = Little16(setup.data() + 6);
        Submit(seqnum, in, 0, out, in ? length : static_cast<std::uint32_t>(out.size()), setup);
        Reply reply = Next();
        EXPECT_EQ(reply.command, 3u);
        EXPECT_EQ(reply.seqnum, seqnum);
        return reply;
    }
    Bytes GetDescriptor(std::uint32_t seqnum, std::uint8_t type, std::uint8_t index,
                        std::uint16_t length, std::uint8_t recipient = 0x80,
                        std::uint16_t interface = 0) {
        const Reply reply = Control(
            seqnum, SetupPacket(recipient, 6, std::uint16_t(type << 8 | index), interface, length));
        EXPECT_EQ(reply.status, 0) << "descriptor " << int(type) << " " << int(index);
        return reply.data;
    }

  private:
    bool Gone() {
        char c;
        return recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::map<std::uint32_t, bool> directionIn_;
};

// What differs between the models, as the host sees it.
struct Model {
    const char* name;
    std::uint16_t productId;
    std::uint32_t speed;  // USB/IP's codes: 1 low, 2 full
    const char* product;
    // Per interface: the interrupt endpoints, as (address, size, interval).
    std::vector<std::array<int, 3>> endpoints[2];
    // How reports reach the LCD: SET_REPORT on interface 1, or interrupt OUT endpoint 2 with
    // reports padded to this size.
    std::uint32_t outReportSize;
};

const Model kModels[] = {
    {"iow24", 0x1501, 1, "IO-Warrior 24 (emulated)", {{{0x81, 2, 10}}, {{0x82, 8, 10}}}, 0},
    {"iow40", 0x1500, 1, "IO-Warrior 40 (emulated)", {{{0x81, 4, 10}}, {{0x82, 8, 10}}}, 0},
    {"iow56",
     0x1503,
     2,
     "IO-Warrior 56 (emulated)",
     {{{0x81, 8, 1}, {0x01, 8, 1}}, {{0x82, 64, 1}, {0x02, 64, 1}}},
     64},
};

std::string ModelName(const ::testing::TestParamInfo<Model>& info) { return info.param.name; }

const Bytes kEnable = {0x04, 0x01, 0, 0, 0, 0, 0, 0};
const Bytes kDisplayOn = {0x05, 0x01, 0x0C, 0, 0, 0, 0, 0};

// A write report of up to six characters.
Bytes Text(const std::string& text) {
    Bytes report(8, 0);
    report[0] = 0x05;
    report[1] = std::uint8_t(0x80 | text.size());
    std::copy(text.begin(), text.end(), report.begin() + 2);
    return report;
}

// The screen file with text at the start of the first row.
std::string ScreenWith(const std::string& text) {
    const std::string blank(20, ' ');
    return text + std::string(20 - text.size(), ' ') + "\n" + blank + "\n" + blank + "\n" + blank +
           "\n";
}

class UsbIpServer : public ::testing::TestWithParam<Model> {
  protected:
    // A connection with the device imported and configured.
    std::unique_ptr<UsbIpClient> Attach(ServerProcess& server) {
        auto client = std::make_unique<UsbIpClient>(server.Port());
        EXPECT_TRUE(client->Connected());
        EXPECT_EQ(client->Import("3-1"), 0u);
        EXPECT_EQ(client->Control(1, SetupPacket(0x00, 9, 1, 0, 0)).status,
                  0);  // SET_CONFIGURATION
        return client;
    }

    // A report for the LCD the way this model takes it: its answer is not waited for.
    void SendReport(UsbIpClient& client, std::uint32_t seqnum, Bytes report) {
        if (GetParam().outReportSize) {
            report.resize(GetParam().outReportSize, 0);
            client.Submit(seqnum, false, 2, report, static_cast<std::uint32_t>(report.size()));
        } else {
            client.Submit(seqnum, false, 0, report, 8, SetupPacket(0x21, 0x09, 0x0200, 1, 8));
        }
    }
    // The answer to a report: taken whole.
    void ExpectTaken(const Reply& reply, std::uint32_t seqnum) {
        EXPECT_EQ(reply.command, 3u);
        EXPECT_EQ(reply.seqnum, seqnum);
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.actualLength, GetParam().outReportSize ? GetParam().outReportSize : 8u);
    }
    void Report(UsbIpClient& client, std::uint32_t seqnum, const Bytes& report) {
        SendReport(client, seqnum, report);
        ExpectTaken(client.Next(), seqnum);
    }
    // The log line of a report, without its answer.
    std::string Logged(const Bytes& report) {
        std::string line = "write 1";
        for (std::uint8_t b : report) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", b);
            line += hex;
        }
        if (GetParam().outReportSize)
            line += " +" + std::to_string(GetParam().outReportSize - 8) + " 00";
        return line;
    }
};

TEST_P(UsbIpServer, ListsAndImportsItsOneDevice) {
    ServerProcess server(GetParam().name);
    ASSERT_GT(server.Port(), 0) << server.ListeningLine() << server.Stderr();
    EXPECT_EQ(server.ListeningLine(),
              "listening on 127.0.0.1:" + std::to_string(server.Port()) + " busid 3-1");

    UsbIpClient lister(server.Port());
    const std::vector<DeviceRecord> listed = lister.List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].busId, "3-1");
    EXPECT_EQ(listed[0].vendor, 0x07C0);
    EXPECT_EQ(listed[0].product, GetParam().productId);
    EXPECT_EQ(listed[0].speed, GetParam().speed);
    EXPECT_EQ(listed[0].interfaces, 2);
    EXPECT_TRUE(lister.ClosedByServer());

    UsbIpClient wrong(server.Port());
    EXPECT_NE(wrong.Import("1-1"), 0u);
    EXPECT_TRUE(wrong.ClosedByServer());
    UsbIpClient importer(server.Port());
    DeviceRecord imported;
    EXPECT_EQ(importer.Import("3-1", &imported), 0u);
    EXPECT_EQ(imported.busId, "3-1");
    EXPECT_EQ(imported.product, GetParam().productId);
    UsbIpClient second(server.Port());
    EXPECT_NE(second.Import("3-1"), 0u);  // busy: one host at a time

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.LogLines(),
              (std::vector<std::string>{"devlist -> 1", "import 1-1 -> no such device",
                                        "import 3-1 -> ok", "import 3-1 -> busy", "disconnected"}));
}

TEST_P(UsbIpServer, EnumeratesWithTheDescriptorsOfItsModel) {
    const Model& model = GetParam();
    ServerProcess server(model.name);
    UsbIpClient client(server.Port());
    ASSERT_EQ(client.Import("3-1"), 0u);

    // As the kernel asks: 64 bytes of the device descriptor first, then what it says it has.
    const Bytes device = client.GetDescriptor(1, 1, 0, 64);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(Little16(&device[2]), 0x0110);  // USB 1.1
    EXPECT_EQ(device[7], 8);                  // endpoint 0
    EXPECT_EQ(Little16(&device[8]), 0x07C0);
    EXPECT_EQ(Little16(&device[10]), model.productId);
    EXPECT_EQ(device[17], 1);  // configurations

    const Bytes head = client.GetDescriptor(2, 2, 0, 9);
    ASSERT_EQ(head.size(), 9u);
    const Bytes configuration = client.GetDescriptor(3, 2, 0, Little16(&head[2]));
    ASSERT_EQ(configuration.size(), Little16(&head[2]));
    EXPECT_EQ(configuration[4], 2);  // interfaces
    std::vector<std::array<int, 3>> endpoints[2];
    std::uint16_t reportLength[2] = {};
    int interface = -1;
    for (std::size_t at = 0; at + 1 < configuration.size() && configuration[at];
         at += configuration[at]) {
        const std::uint8_t* d = &configuration[at];
        if (d[1] == 4) {
            interface = d[2];
            EXPECT_EQ(d[5], 3) << "HID class";
        } else if (d[1] == 0x21 && interface >= 0) {
            reportLength[interface] = Little16(d + 7);
        } else if (d[1] == 5 && interface >= 0) {
            EXPECT_EQ(d[3], 3) << "interrupt";
            endpoints[interface].push_back({d[2], Little16(d + 4), d[6]});
        }
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(endpoints[i], model.endpoints[i]);
        const Bytes report =
            client.GetDescriptor(10 + i, 0x22, 0, reportLength[i], 0x81, std::uint16_t(i));
        EXPECT_EQ(report.size(), reportLength[i]);
        ASSERT_GE(report.size(), 3u);
        EXPECT_EQ(Bytes(report.begin(), report.begin() + 3), (Bytes{0x06, 0x00, 0xFF}))
            << "vendor page";
    }

    const auto text = [](const Bytes& descriptor) {
        std::string s;
        for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) s += char(descriptor[i]);
        return s;
    };
    EXPECT_EQ(client.GetDescriptor(20, 3, 0, 255), (Bytes{4, 3, 0x09, 0x04}));
    EXPECT_EQ(text(client.GetDescriptor(21, 3, device[15], 255)), model.product);
    EXPECT_FALSE(text(client.GetDescriptor(22, 3, device[16], 255)).empty()) << "serial number";
    EXPECT_FALSE(text(client.GetDescriptor(23, 3, device[14], 255)).empty()) << "manufacturer";

    EXPECT_EQ(client.Control(30, SetupPacket(0x00, 9, 1, 0, 0)).status, 0);  // SET_CONFIGURATION 1
    EXPECT_EQ(client.Control(31, SetupPacket(0x80, 8, 0, 0, 1)).data, Bytes{1});
    // The driver's probe: SET_IDLE on interface 0.
    EXPECT_EQ(client.Control(32, SetupPacket(0x21, 0x0A, 0, 0, 0)).status, 0);
    // What the device does not have, it stalls: a descriptor type, an interface.
    EXPECT_EQ(client.Control(33, SetupPacket(0x80, 6, 0x0F00, 0, 5)).status, kStall);
    EXPECT_EQ(client.Control(34, SetupPacket(0x21, 0x0A, 0, 2, 0)).status, kStall);

    const std::vector<std::string> log = server.LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "control 80 06 0100 0000 0040 -> 18");
    EXPECT_NE(std::find(log.begin(), log.end(), "control 21 0A 0000 0000 0000 -> 0"), log.end());
    EXPECT_EQ(log.back(), "control 21 0A 0000 0002 0000 -> stall");
}

TEST_P(UsbIpServer, ReportsReachTheLcdAndTheLogInOrder) {
    ServerProcess server(GetParam().name);
    const auto client = Attach(server);
    const Bytes abc = Text("abc");
    Report(*client, 10, kEnable);
    Report(*client, 11, kDisplayOn);
    Report(*client, 12, abc);
    // The I/O interface takes its own reports, without effect on the LCD.
    if (GetParam().outReportSize) {
        client->Submit(13, false, 1, Bytes(8, 0xFF), 8);
    } else {
        client->Submit(13, false, 0, Bytes(4, 0xFF), 4, SetupPacket(0x21, 0x09, 0x0200, 0, 4));
    }
    EXPECT_EQ(client->Next().status, 0);
    // Stopped right after the burst: the final screen is in the file by the time it ends.
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(Contents(server.Screen()), ScreenWith("abc"));
    EXPECT_FALSE(fs::exists(server.Control())) << "the FIFO it created is removed";

    const std::string taken =
        " -> " + std::to_string(GetParam().outReportSize ? GetParam().outReportSize : 8);
    const std::vector<std::string> log = server.LogLines();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()),
              (std::vector<std::string>{
                  Logged(kEnable) + taken, Logged(kDisplayOn) + taken, Logged(abc) + taken,
                  GetParam().outReportSize ? "write 0 FF FF FF FF FF FF FF FF -> 8"
                                           : "write 0 FF FF FF FF -> 4",
                  "disconnected"}));
}

TEST_P(UsbIpServer, InterruptInIsHeldUntilUnlinked) {
    ServerProcess server(GetParam().name);
    const auto client = Attach(server);
    client->Submit(10, true, 1, {}, GetParam().endpoints[0][0][1]);
    client->Submit(11, true, 2, {}, GetParam().endpoints[1][0][1]);
    // Answered in order of arrival, so this answer coming first shows the reads are held.
    EXPECT_EQ(client->Control(12, SetupPacket(0x80, 0, 0, 0, 2)).data, (Bytes{0, 0}));
    client->Unlink(13, 10);
    const Reply cancelled = client->Next();
    EXPECT_EQ(cancelled.command, 4u);
    EXPECT_EQ(cancelled.seqnum, 13u);
    EXPECT_EQ(cancelled.status, kConnectionReset);
    // Already answered, or already cancelled: nothing pending to cancel.
    for (std::uint32_t target : {12u, 10u}) {
        client->Unlink(20 + target, target);
        const Reply reply = client->Next();
        EXPECT_EQ(reply.command, 4u);
        EXPECT_EQ(reply.status, 0) << target;
    }
    client->Unlink(40, 11);
    EXPECT_EQ(client->Next().status, kConnectionReset);
    const std::vector<std::string> log = server.LogLines();
    const std::vector<std::string> expected = {
        "read 0 -> held #10", "read 1 -> held #11", "control 80 00 0000 0000 0002 -> 2",
        "unlink #10 -> -104", "unlink #12 -> 0",    "unlink #10 -> 0",
        "unlink #11 -> -104"};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - 7, log.end()), expected);
}

TEST_P(UsbIpServer, StalledItHoldsReportsUntilUnlinkedOrUnstalled) {
    ServerProcess server(GetParam().name);
    const auto client = Attach(server);
    Report(*client, 10, kEnable);
    Report(*client, 11, kDisplayOn);
    server.Command("stall");
    ASSERT_TRUE(server.LogHas("stall"));

    const Bytes lost = Text("lost"), late = Text("late");
    SendReport(*client, 20, lost);
    // Control requests other than reports are still answered, and this one's answer coming
    // first shows the report is held.
    EXPECT_EQ(client->Control(21, SetupPacket(0x80, 0, 0, 0, 2)).status, 0);
    client->Unlink(22, 20);  // the host gave up on it: it never reaches the LCD
    EXPECT_EQ(client->Next().status, kConnectionReset);
    SendReport(*client, 23, late);
    EXPECT_EQ(client->Control(24, SetupPacket(0x80, 0, 0, 0, 2)).status, 0);
    EXPECT_EQ(server.ScreenOnceIt(ScreenWith("")), ScreenWith(""));

    server.Command("unstall");
    ExpectTaken(client->Next(), 23);  // the one still waiting is taken now
    EXPECT_EQ(server.ScreenOnceIt(ScreenWith("late")), ScreenWith("late"));
    Report(*client, 25, Text("!"));
    EXPECT_EQ(server.ScreenOnceIt(ScreenWith("late!")), ScreenWith("late!"));

    const std::string taken =
        " -> " + std::to_string(GetParam().outReportSize ? GetParam().outReportSize : 8);
    const std::vector<std::string> log = server.LogLines();
    const std::vector<std::string> expected = {"stall",
                                               Logged(lost) + " -> held #20",
                                               "control 80 00 0000 0000 0002 -> 2",
                                               "unlink #20 -> -104",
                                               Logged(late) + " -> held #23",
                                               "control 80 00 0000 0000 0002 -> 2",
                                               "unstall",
                                               "answer #23" + taken,
                                               Logged(Text("!")) + taken};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                       log.end()),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Models, UsbIpServer, ::testing::ValuesIn(kModels), ModelName);

// Unplug and replug, by control FIFO and by signal.
struct PlugCase {
    const char* name;
    void (*unplug)(const ServerProcess&);
    void (*replug)(const ServerProcess&);
};

class UsbIpServerPlugs : public ::testing::TestWithParam<PlugCase> {};

TEST_P(UsbIpServerPlugs, UnpluggedItDropsTheHostAndLosesItsScreenThenComesBack) {
    ServerProcess server("iow40");
    auto client = std::make_unique<UsbIpClient>(server.Port());
    ASSERT_EQ(client->Import("3-1"), 0u);
    for (std::uint32_t seq = 1; const Bytes& report : {kEnable, kDisplayOn, Text("hi")}) {
        client->Submit(seq, false, 0, report, 8, SetupPacket(0x21, 0x09, 0x0200, 1, 8));
        EXPECT_EQ(client->Next().status, 0);
        ++seq;
    }
    client->Submit(9, true, 2, {}, 8);  // the driver's read, held while the node is open
    EXPECT_EQ(server.ScreenOnceIt(ScreenWith("hi")), ScreenWith("hi"));

    GetParam().unplug(server);
    EXPECT_TRUE(client->ClosedByServer());
    // A module without power: it has forgotten its screen.
    EXPECT_EQ(server.ScreenOnceIt("LCD off\n"), "LCD off\n");
    EXPECT_TRUE(UsbIpClient(server.Port()).List().empty());
    EXPECT_NE(UsbIpClient(server.Port()).Import("3-1"), 0u);

    GetParam().replug(server);
    ASSERT_TRUE(server.LogHas("replug"));
    EXPECT_EQ(UsbIpClient(server.Port()).List().size(), 1u);
    client = std::make_unique<UsbIpClient>(server.Port());
    ASSERT_EQ(client->Import("3-1"), 0u);
    EXPECT_EQ(client->GetDescriptor(1, 1, 0, 18).size(), 18u);
    EXPECT_EQ(server.Stop(), 0);

    const std::vector<std::string> log = server.LogLines();
    const std::vector<std::string> expected = {"unplug",
                                               "devlist -> 0",
                                               "import 3-1 -> unplugged",
                                               "replug",
                                               "devlist -> 1",
                                               "import 3-1 -> ok",
                                               "control 80 06 0100 0000 0012 -> 18",
                                               "disconnected"};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                       log.end()),
              expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UsbIpServerPlugs,
    ::testing::Values(PlugCase{"ControlFifo", [](const ServerProcess& s) { s.Command("unplug"); },
                               [](const ServerProcess& s) { s.Command("replug"); }},
                      PlugCase{"Signals", [](const ServerProcess& s) { s.Signal(SIGUSR1); },
                               [](const ServerProcess& s) { s.Signal(SIGUSR2); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbIpServerPeers, ABrokenPeerIsDroppedAndTheDeviceStaysServable) {
    ServerProcess server("iow56");
    {
        UsbIpClient garbage(server.Port());
        garbage.Send(Bytes{0x01, 0x11, 0x12, 0x34, 0, 0, 0, 0});
        EXPECT_TRUE(garbage.ClosedByServer());
    }
    {
        UsbIpClient huge(server.Port());
        ASSERT_EQ(huge.Import("3-1"), 0u);
        Bytes message;
        for (std::uint32_t word : {1u, 5u, 0x00010002u, 0u, 2u, 0u, 1u << 20, 0u, 0u, 0u})
            Put32(message, word);
        message.resize(48, 0);
        huge.Send(message);
        EXPECT_TRUE(huge.ClosedByServer());
    }
    UsbIpClient fine(server.Port());
    ASSERT_EQ(fine.Import("3-1"), 0u);
    EXPECT_EQ(fine.GetDescriptor(1, 1, 0, 18).size(), 18u);
    server.Command("no such command");
    server.Command("stall");
    ASSERT_TRUE(server.LogHas("stall"));
    EXPECT_NE(server.Stderr().find("unknown command \"no such command\""), std::string::npos)
        << server.Stderr();
}

TEST(UsbIpServerCommandLine, RefusesWhatItCannotServe) {
    const std::vector<std::string> refused[] = {
        {},
        {"--model", "iow99"},
        {"--model"},
        {"--model", "iow40", "--port", "65536"},
        {"--model", "iow40", "--busid", std::string(32, 'b')},
        {"--model", "iow40", "--frobnicate", "1"},
        {"--model", "iow40", "--lcd-report-ids", "maybe"},
    };
    for (const auto& args : refused) {
        std::vector<std::string> command = {IOWEMU_USBIP};
        command.insert(command.end(), args.begin(), args.end());
        ServerProcess server = ServerProcess::Run(command);
        EXPECT_EQ(server.RestOfOutput(), "") << command.size();
        EXPECT_EQ(server.Wait(), 2) << command.size();
        EXPECT_NE(server.Stderr().find("usage: iowemu-usbip"), std::string::npos)
            << server.Stderr();
    }
}

}  // namespace
