/*
 * Starts the server as a child process with its standard output on a pipe and its standard error
 * in a file, and talks to it over a blocking TCP socket. ServerProcess reads the first line the
 * server prints to learn its port; a test hands that port to UsbIpClient, which imports the device
 * and then exchanges URBs on the same connection. Submit notes the direction of a transfer under
 * its sequence number, and Next looks it up to know whether data follows an answer's header. Waits
 * for the server's output, log, answers and exit are polls against kWait, while sends block.
 */
#pragma once
// iowemu-usbip as a test runs it, and a USB/IP client of the test's own over loopback. The client
// builds its messages from the protocol's published layout, not from the server's code, so that a
// field both got wrong the same way cannot pass unnoticed.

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

// POSIX leaves this declaration to the program; Start passes it on so that the server inherits the
// test's environment.
extern char** environ;

namespace usbip_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bound of every wait: answers come within milliseconds; this only turns a fault into a
// failure instead of a hang.
constexpr auto kWait = 5s;

// Negated Linux errno values, as the status of an answer carries them: 104 is ECONNRESET, and 32
// is EPIPE, by which Linux reports a stalled endpoint.
constexpr std::int32_t kConnectionReset = -104;
constexpr std::int32_t kStall = -32;

// A file that cannot be opened reads as empty, so a poll may begin before the server has created
// it. Reading to the end instead of asking for the size also suits files in /proc, which report a
// size of 0.
inline std::string Contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// A final newline adds no empty line, and a last line without one still counts: "a\nb\n" and
// "a\nb" both give two lines.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Waits until done() holds or the bound has passed; returns whether it holds.
template <typename Condition>
inline bool WaitFor(Condition done) {
    // The condition is tested before the clock, so it runs at least once, and one that comes true
    // during the last sleep still counts.
    for (const auto deadline = Clock::now() + kWait; !done();) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Header fields go in network byte order, high byte first: 0x8005 is sent as 80 05.
inline void Put16(Bytes& out, std::uint16_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}
inline void Put32(Bytes& out, std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                           std::uint8_t(v)});
}
inline std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
// Widening before the shift keeps a high first byte out of the sign bit of an int. FF FF FF E0
// gives 0xFFFFFFE0, which Next turns into -32.
inline std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint16_t Little16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// A USB setup packet in USB's own (little-endian) order.
inline std::array<std::uint8_t, 8> SetupPacket(std::uint8_t type, std::uint8_t request,
                                               std::uint16_t value, std::uint16_t index,
                                               std::uint16_t length) {
    // SetupPacket(0x21, 0x09, 0x0200, 1, 8) gives 21 09 00 02 01 00 08 00. These bytes go into a
    // message as they are, although the header before them is big-endian.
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
        // The process id and a random number keep apart the folders of test programs running side
        // by side and of several servers in one test.
        folder_ = fs::temp_directory_path() / ("iowemu-usbip-" + std::to_string(getpid()) + "-" +
                                               std::to_string(std::random_device()()));
        fs::create_directories(folder_);
        // Port 0 lets the kernel choose a free port, which is why the port has to be read back
        // from the server's first line. The bus id 3-1 is the one the tests import.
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
        // Wait and a move both leave pid_ at -1, and kill would take -1 for every process it may
        // signal, so Stop is skipped then. The server has to be gone before its folder is removed,
        // or it could still be writing there.
        if (pid_ > 0) Stop();
        if (output_ >= 0) close(output_);
        std::error_code ignored;
        // The form with an error code does not throw on a failed removal, which matters in a
        // destructor. The empty path left by a move removes nothing.
        fs::remove_all(folder_, ignored);
    }

    // Runs the program with args and nothing else; for the command line's own tests.
    static ServerProcess Run(const std::vector<std::string>& args) { return ServerProcess(args); }

    const std::string& ListeningLine() const { return listening_; }
    pid_t Pid() const { return pid_; }
    int Port() const { return port_; }
    fs::path Screen() const { return folder_ / "screen.txt"; }
    fs::path Log() const { return folder_ / "usb.log"; }
    fs::path Control() const { return folder_ / "control"; }
    std::string Stderr() const { return Contents(folder_ / "stderr.txt"); }
    std::vector<std::string> LogLines() const { return Lines(Contents(Log())); }

    // One line on the control FIFO.
    void Command(const std::string& command) const {
        // Opening a FIFO for writing blocks until somebody reads it; with O_NONBLOCK the open
        // fails at once instead, and the assertion reports it.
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
        // The log is read anew on each try and the whole line must match: "stall" is not found in
        // "submit #1 of 2 packets -> stall".
        return WaitFor([&] {
            const auto lines = LogLines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    std::string ScreenOnceIt(const std::string& expected) const {
        // The result of the wait is dropped because the contents are returned either way, so a
        // failed comparison in the caller shows what the screen really held.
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
        // With WNOHANG, waitpid returns 0 for as long as the child runs, so any other result ends
        // the wait.
        WaitFor([&] { return (done = waitpid(pid_, &status, WNOHANG)) != 0; });
        if (done == 0) {
            // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows comes back
            // and leaves no zombie.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        } else {
            // An exit gives its own code, and death by a signal gives 128 plus its number as in a
            // shell: SIGTERM, 15, gives 143.
            status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Once the child is reaped the kernel may give its number to another process, so it must
        // not be signalled again.
        pid_ = -1;
        return status;
    }
    // What it printed on standard output until it closed it.
    std::string RestOfOutput() {
        std::string text;
        while (true) {
            // Every call has a bound of its own, and an empty result ends the loop, whether from
            // the end of the output, a blank line or a passed bound.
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
        // The source gives up the process, the pipe and the folder, so that its destructor neither
        // stops, closes nor deletes what now belongs to the new object.
        other.pid_ = -1;
        other.output_ = -1;
        other.folder_.clear();
    }

  private:
    // Unlike the public constructor this one reads no line, leaving the whole output to
    // RestOfOutput, and the port stays 0. The first argument must be the program's path, since
    // posix_spawn does not search PATH.
    explicit ServerProcess(const std::vector<std::string>& args) {
        folder_ = fs::temp_directory_path() / ("iowemu-usbip-" + std::to_string(getpid()) + "-" +
                                               std::to_string(std::random_device()()));
        fs::create_directories(folder_);
        Start(args);
    }

    // A void function of its own because ASSERT_ macros return from the function they are in and
    // cannot be used in a constructor. After a failure here the constructor goes on.
    void Start(const std::vector<std::string>& args) {
        int pipe_fds[2];
        // Close-on-exec keeps both ends out of other children, where a stray write end would hold
        // the output open. The copy that dup2 makes at STDOUT_FILENO does not have the flag, so
        // the server keeps that one.
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        const std::string errors = (folder_ / "stderr.txt").string();
        // A file takes whatever is printed, where a pipe that nobody reads would fill up and block
        // the server.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        // posix_spawn wants pointers to non-const characters. They point into args, which has to
        // outlive the call, and the list ends with a null pointer.
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Unless the test closes its own write end, reading would never see the end of the output.
        // This comes before the assertion so that a failed spawn leaves nothing open but output_,
        // which the destructor closes.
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
            // Short polls let the deadline be checked again while the server is silent. Reading
            // one byte at a time leaves what follows the newline in the pipe for the next call. A
            // line cut short by the bound is returned as far as it came.
            pollfd fd{output_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            if (read(output_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    fs::path folder_;
    // Owned until Wait reaps it; -1 when there is no process to signal.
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
    // Counts bytes in both directions: an OUT transfer of 8 bytes is answered with 8 here while
    // data stays empty.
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

// Needs all 312 bytes of the record: a path of 256, the bus id of 32, then bus and device number
// before the speed at 296.
inline DeviceRecord ParseRecord(const std::uint8_t* p) {
    DeviceRecord record;
    const char* busId = reinterpret_cast<const char*>(p + 256);
    // A bus id that fills its 32 bytes has no terminating zero, so the search for one must stop
    // there.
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
        // The kernel completes a connection while it waits in the listener's queue, so this can be
        // true before the server has accepted it. A failure is not asserted but left to Connected.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~UsbIpClient() { close(fd_); }
    // The object owns its descriptor, and a copy would close it a second time.
    UsbIpClient(const UsbIpClient&) = delete;
    UsbIpClient& operator=(const UsbIpClient&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }

    void Send(const Bytes& bytes) {
        // A blocking socket takes the whole message in one call, waiting for room if it must.
        // MSG_NOSIGNAL makes a closed connection an error to report instead of a SIGPIPE that ends
        // the test program.
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Exactly n bytes, or fewer when the server closed the connection or the bound passed.
    Bytes Receive(std::size_t n) {
        Bytes bytes(n);
        std::size_t got = 0;
        // One deadline covers all n bytes, so a server that trickles them out cannot stretch the
        // wait.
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
        // The answer carries the request's code without its top bit: 0x8005 is answered with
        // 0x0005. The status is at offset 4 and the number of devices at 8.
        EXPECT_EQ(Get16(head.data() + 2), 0x0005);
        std::vector<DeviceRecord> devices;
        for (std::uint32_t n = Get32(head.data() + 8); n > 0; --n) {
            const Bytes record = Receive(312);
            EXPECT_EQ(record.size(), 312u);
            if (record.size() != 312) break;
            devices.push_back(ParseRecord(record.data()));
            // Four bytes for each interface follow the record, the class first. They must be read
            // even if nobody looks at them, or the next record would start in the wrong place; two
            // interfaces take 8 bytes.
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
        // The field has a fixed 32 bytes, padded with zeros, so busId must not be longer than
        // that.
        Bytes name(32, 0);
        std::copy(busId.begin(), busId.end(), name.begin());
        request.insert(request.end(), name.begin(), name.end());
        Send(request);
        const Bytes head = Receive(8);
        // No complete answer: a value other than 0, so that it cannot pass for a successful
        // import.
        if (head.size() != 8) return 0xFFFFFFFF;
        EXPECT_EQ(Get16(head.data() + 2), 0x0003);
        const std::uint32_t status = Get32(head.data() + 4);
        if (status == 0) {
            // The record follows only a status of 0, and without the interface bytes a list has.
            // It is read even when the caller does not want it, or Next would take it for the
            // header of an answer.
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
        // Ten words make 40 bytes, and the setup packet fills the header up to 48. The last three
        // words are the start frame, the number of packets and the interval, which do not matter
        // to these transfers.
        for (std::uint32_t word :
             {1u, seqnum, 0x00010002u, in ? 1u : 0u, endpoint, 0u, length, 0u, 0u, 0u})
            Put32(message, word);
        message.insert(message.end(), setup.begin(), setup.end());
        if (!in) message.insert(message.end(), data.begin(), data.end());
        // Noted before sending, so that it is there when the answer is read. Using a sequence
        // number again replaces the earlier entry.
        directionIn_[seqnum] = in;
        Send(message);
    }
    // USBIP_CMD_UNLINK of target.
    void Unlink(std::uint32_t seqnum, std::uint32_t target) {
        Bytes message;
        for (std::uint32_t word : {2u, seqnum, 0x00010002u, 0u, 0u, target}) Put32(message, word);
        // The six words take 24 bytes, but each request header has 48, so the rest is zeros.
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
        // After an OUT transfer actualLength is what was taken and no data follows; waiting for it
        // would swallow the next header. Requests written with Send alone have no entry, so their
        // answers are read as a bare header.
        if (reply.command == 3 && directionIn_[reply.seqnum])
            reply.data = Receive(reply.actualLength);
        return reply;
    }
    // A control transfer on endpoint 0, answered before anything else.
    Reply Control(std::uint32_t seqnum, const std::array<std::uint8_t, 8>& setup,
                  const Bytes& out = {}) {
        // The top bit of the request type gives the direction: 0x80 is IN and 0x21 is OUT. An IN
        // transfer asks for the length in the setup packet, an OUT transfer for the size of out.
        const bool in = setup[0] & 0x80;
        const std::uint16_t length = Little16(setup.data() + 6);
        Submit(seqnum, in, 0, out, in ? length : static_cast<std::uint32_t>(out.size()), setup);
        // Takes whatever answer comes first, so none from an earlier transfer may still be on its
        // way.
        Reply reply = Next();
        EXPECT_EQ(reply.command, 3u);
        EXPECT_EQ(reply.seqnum, seqnum);
        return reply;
    }
    Bytes GetDescriptor(std::uint32_t seqnum, std::uint8_t type, std::uint8_t index,
                        std::uint16_t length, std::uint8_t recipient = 0x80,
                        std::uint16_t interface = 0) {
        // The value holds the type in its high byte and the index in its low one: type 2 and index
        // 0 give 0x0200.
        const Reply reply = Control(
            seqnum, SetupPacket(recipient, 6, std::uint16_t(type << 8 | index), interface, length));
        EXPECT_EQ(reply.status, 0) << "descriptor " << int(type) << " " << int(index);
        return reply.data;
    }

  private:
    bool Gone() {
        char c;
        // Receive also comes back empty when its bound passes. Here 0 means that the server ended
        // the connection in order, while -1 means that it is still open with nothing to read, or
        // was reset.
        return recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }

    int fd_ = -1;
    bool connected_ = false;
    // True for IN, by sequence number. A number never submitted reads as false.
    std::map<std::uint32_t, bool> directionIn_;
};

}  // namespace usbip_test
