// iowemu-usbip: an emulated IO-Warrior served over USB/IP, so that the kernel's own driver (through
// vhci-hcd and `usbip attach`) and our real device library drive the emulator's LCD model.
//
//   iowemu-usbip --model iow24|iow40|iow56 [--listen ADDRESS] [--port N] [--screen FILE]
//                [--log FILE] [--control FIFO] [--busid ID] [--lcd-report-ids yes|no]
//
// --lcd-report-ids no gives interface 1 the report descriptor without report IDs (see
// io_warrior_usb.h); the default declares them.
// Listens on ADDRESS:N (127.0.0.1:3240 by default; port 0 takes any free one), prints
// "listening on ADDRESS:PORT busid BUSID" once it does, and serves one device with that bus ID.
// The control FIFO (created when missing) takes one command a line: unplug, replug, stall,
// unstall. SIGUSR1 unplugs and SIGUSR2 plugs in again; SIGTERM, SIGINT and SIGHUP end it.
// It needs no privileges: it is a plain TCP server.

#include "emulator/outputs/report_log.h"
#include "emulator/outputs/screen_file.h"
#include "emulator/usbip/usbip_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: iowemu-usbip --model iow24|iow40|iow56 [--listen ADDRESS] [--port N]\n"
    "                    [--screen FILE] [--log FILE] [--control FIFO] [--busid ID]\n"
    "                    [--lcd-report-ids yes|no]\n";

constexpr const char* kOptions =
    "\n"
    "An emulated IO-Warrior with a 4x20 LCD, served over USB/IP for the kernel's vhci-hcd.\n"
    "\n"
    "  --model MODEL     iow24, iow40 or iow56: the device it is (required)\n"
    "  --listen ADDRESS  the address to listen on, as 127.0.0.1, ::1 or [::1]\n"
    "                    (default 127.0.0.1; any other than a loopback address lets other\n"
    "                    machines use the device, and is warned about)\n"
    "  --port N          the TCP port, 0 for any free one (default 3240)\n"
    "  --screen FILE     the LCD's screen, replaced whole after each burst of reports\n"
    "                    (default: none)\n"
    "  --log FILE        one line appended per request and transfer (default: none)\n"
    "  --control FIFO    commands, one a line: unplug, replug, stall, unstall; created when\n"
    "                    missing, removed at exit if created (default: none)\n"
    "  --busid ID        the bus ID it is listed and imported by, 1 to 31 characters\n"
    "                    (default 1-1)\n"
    "  --lcd-report-ids yes|no\n"
    "                    whether the LCD interface's report descriptor declares report\n"
    "                    IDs, as a HID stack reads it (default yes)\n"
    "  --help            this text\n"
    "\n"
    "SIGUSR1 unplugs the device, SIGUSR2 plugs it in again; SIGTERM, SIGINT and SIGHUP end it.\n";

// What one peer may hold of the server, whatever it sends or leaves unread.
// Connections at once: the imported one and a few in their handshake (list, import). One more
// pushes out the oldest that is not imported.
constexpr std::size_t kMaxClients = 16;
// A connection that has not imported the device by then is closed: a handshake is one request.
constexpr Clock::duration kHandshakeTimeout = 2s;
// Read from one client per turn of the loop, so that every other client and a signal wait at
// most one chunk of each.
constexpr std::size_t kReadChunk = 16384;
// Connections taken per turn of the loop.
constexpr int kAcceptsPerTurn = 16;
// How long the listener is left alone after accept failed for want of descriptors or memory.
constexpr Clock::duration kAcceptBackOff = 100ms;

struct Options {
    emulator::IoWarriorModel model = emulator::IoWarriorModel::Iow40;
    std::string listen = "127.0.0.1";
    std::uint16_t port = 3240;
    std::optional<std::filesystem::path> screen;
    std::optional<std::filesystem::path> log;
    std::optional<std::filesystem::path> control;
    std::string busId = "1-1";
    bool lcdReportIds = true;
};

void Warn(const std::string& message) {
    std::fprintf(stderr, "iowemu-usbip: %s\n", message.c_str());
    std::fflush(stderr);
}

std::string ErrnoText() { return std::strerror(errno); }

// The options, or nothing after saying what is wrong.
std::optional<Options> ParseOptions(int argc, char** argv, bool& help) {
    Options options;
    bool haveModel = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            help = true;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            Warn(std::string(option) + (option.starts_with("--") ? " needs a value" : ": unknown"));
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (option == "--model") {
            const auto model = emulator::ParseIoWarriorModel(value);
            if (!model) {
                Warn("unknown model " + value + " (iow24, iow40 or iow56)");
                return std::nullopt;
            }
            options.model = *model;
            haveModel = true;
        } else if (option == "--listen") {
            options.listen = value;
        } else if (option == "--port") {
            unsigned port = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc() || end != value.data() + value.size() || port > 65535) {
                Warn("--port " + value + " is not a port number (0 to 65535)");
                return std::nullopt;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (option == "--screen") {
            options.screen = value;
        } else if (option == "--log") {
            options.log = value;
        } else if (option == "--control") {
            options.control = value;
        } else if (option == "--busid") {
            if (value.empty() || value.size() >= emulator::usbip::kBusIdSize) {
                Warn("--busid must have 1 to 31 characters");
                return std::nullopt;
            }
            options.busId = value;
        } else if (option == "--lcd-report-ids") {
            if (value != "yes" && value != "no") {
                Warn("--lcd-report-ids takes yes or no");
                return std::nullopt;
            }
            options.lcdReportIds = value == "yes";
        } else {
            Warn(std::string(option) + ": unknown option");
            return std::nullopt;
        }
    }
    if (!haveModel) {
        Warn("--model is required");
        return std::nullopt;
    }
    return options;
}

// Whether only this machine can reach a socket bound to address.
bool IsLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        const in6_addr& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&in6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127;
    }
    const in_addr& in4 = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    return (ntohl(in4.s_addr) >> 24) == 127;
}

// A listening socket, or -1 after saying why not; address tells where it listens.
int Listen(const Options& options, std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options.port);
    // An IPv6 address may come in brackets, as it is printed once listening.
    std::string name = options.listen;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    if (const int error = getaddrinfo(name.c_str(), port.c_str(), &hints, &found)) {
        Warn("cannot listen on " + options.listen + ": " + gai_strerror(error));
        return -1;
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 64) != 0) {
        Warn("cannot listen on " + options.listen + ":" + port + ": " + ErrnoText());
        if (fd >= 0) close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    char host[INET6_ADDRSTRLEN] = "";
    std::uint16_t boundPort = 0;
    if (bound.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bound);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        boundPort = ntohs(in6->sin6_port);
        address = "[" + std::string(host) + "]";
    } else {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&bound);
        inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
        boundPort = ntohs(in4->sin_port);
        address = host;
    }
    address += ":" + std::to_string(boundPort);
    if (!IsLoopback(bound)) {
        Warn("warning: listening on " + address +
             ", which other machines can reach: anyone who can connect can use the device");
    }
    return fd;
}

// The control FIFO, opened for reading and writing so that it never reads as ended when a
// writer closes it; -1 after saying why not.
int OpenControl(const std::filesystem::path& path, bool& created) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT || mkfifo(path.c_str(), 0600) != 0) {
            Warn("cannot create the control FIFO " + path.string() + ": " + ErrnoText());
            return -1;
        }
        created = true;
    } else if (!S_ISFIFO(status.st_mode)) {
        Warn(path.string() + " exists and is not a FIFO");
        return -1;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Warn("cannot open the control FIFO " + path.string() + ": " + ErrnoText());
    return fd;
}

struct Client {
    int fd;
    emulator::UsbIpConnection connection;
    Clock::time_point accepted;

    // Answers are waiting for the peer to take them: no more requests are read until it has.
    bool Paused() const {
        return connection.output.size() >= emulator::UsbIpConnection::kOutputBound;
    }
};

class Server {
  public:
    Server(emulator::UsbIpDevice& device, int listener) : device_(device), listener_(listener) {}

    // Serves until a termination signal; returns the exit status.
    int Run(int signals, int control);

  private:
    void Accept(Clock::time_point now);
    // Closes the connection that has waited longest in its handshake; false when there is none.
    bool DropOldestHandshake();
    void CloseIdleHandshakes(Clock::time_point now);
    // The poll timeout: until the next handshake is due to be closed or accepting is to resume.
    int Timeout(Clock::time_point now) const;
    void Read(Client& client);
    void Send(Client& client);
    void Drop(Client& client);
    void Command(std::string_view command);
    void ReadControl(int control);

    emulator::UsbIpDevice& device_;
    int listener_;
    std::list<Client> clients_;
    std::string controlLine_;
    // Accepting again from then on, after a failure for want of descriptors or memory.
    Clock::time_point acceptAgainAt_{};
};

void Server::Accept(Clock::time_point now) {
    for (int taken = 0; taken < kAcceptsPerTurn;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors: one held by a handshake makes room; with none to spare, the
            // listener stays readable, and is left alone for a while instead of polled at once.
            if ((errno == EMFILE || errno == ENFILE) && DropOldestHandshake()) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptAgainAt_ = now + kAcceptBackOff;
                return;
            }
            // The connection failed before it was taken (reset, a network error): the next.
            ++taken;
            continue;
        }
        ++taken;
        if (clients_.size() >= kMaxClients) DropOldestHandshake();
        // Answers are small and each one is waited for: never hold one back.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        clients_.push_back({fd, {}, now});
    }
}

bool Server::DropOldestHandshake() {
    // Clients are in the order they came: the first not imported is the oldest.
    const auto oldest = std::find_if(clients_.begin(), clients_.end(),
                                     [](const Client& c) { return !c.connection.imported; });
    if (oldest == clients_.end()) return false;
    Drop(*oldest);
    clients_.erase(oldest);
    return true;
}

void Server::CloseIdleHandshakes(Clock::time_point now) {
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (!client->connection.imported && now - client->accepted >= kHandshakeTimeout) {
            Drop(*client);
            client = clients_.erase(client);
        } else {
            ++client;
        }
    }
}

int Server::Timeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    if (acceptAgainAt_ > now) next = acceptAgainAt_;
    for (const Client& client : clients_) {
        if (client.connection.imported) continue;
        const Clock::time_point due = client.accepted + kHandshakeTimeout;
        if (!next || due < *next) next = due;
    }
    if (!next) return -1;
    // Rounded up, so that the loop does not wake just before it is due and spin until then.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void Server::Read(Client& client) {
    emulator::UsbIpConnection& connection = client.connection;
    if (connection.closeNow || connection.closeWhenSent || client.Paused()) return;
    // One chunk a turn: a peer that sends without pause holds up the others by no more.
    std::uint8_t buffer[kReadChunk];
    ssize_t n;
    do {
        n = recv(client.fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        connection.input.insert(connection.input.end(), buffer, buffer + n);
        device_.Receive(connection);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The peer closed the connection (or it broke); what it sent before has been handled.
    connection.closeNow = true;
}

void Server::Send(Client& client) {
    auto& output = client.connection.output;
    std::size_t sent = 0;
    while (sent < output.size()) {
        const ssize_t n = send(client.fd, output.data() + sent, output.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            client.connection.closeNow = true;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(sent));
    // Requests left unhandled while the answers waited are handled now that there is room.
    if (!client.Paused() && !client.connection.input.empty()) device_.Receive(client.connection);
}

void Server::Drop(Client& client) {
    device_.Disconnected(client.connection);
    close(client.fd);
}

void Server::Command(std::string_view command) {
    if (command == "unplug") {
        device_.Unplug();
    } else if (command == "replug") {
        device_.Replug();
    } else if (command == "stall") {
        device_.SetStalled(true);
    } else if (command == "unstall") {
        device_.SetStalled(false);
    } else if (!command.empty()) {
        Warn("unknown command \"" + std::string(command) + "\" (unplug, replug, stall or unstall)");
    }
}

void Server::ReadControl(int control) {
    char buffer[512];
    for (;;) {
        const ssize_t n = read(control, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        controlLine_.append(buffer, static_cast<size_t>(n));
        // A line without its end never grows without bound.
        if (controlLine_.size() > 4096) controlLine_.clear();
    }
    for (std::size_t end; (end = controlLine_.find('\n')) != std::string::npos;) {
        std::string_view line(controlLine_.data(), end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        Command(line);
        controlLine_.erase(0, end + 1);
    }
}

int Server::Run(int signals, int control) {
    std::vector<pollfd> fds;
    for (;;) {
        // A negative descriptor is left out by poll: the listener while backing off, a missing
        // control FIFO.
        const Clock::time_point before = Clock::now();
        fds.clear();
        fds.push_back({before < acceptAgainAt_ ? -1 : listener_, POLLIN, 0});
        fds.push_back({signals, POLLIN, 0});
        fds.push_back({control, POLLIN, 0});
        constexpr std::size_t kFirstClient = 3;
        for (const Client& client : clients_) {
            // A connection that is only to get its answer is not read any more, nor one whose
            // answers wait for the peer.
            short events = client.connection.closeWhenSent || client.Paused() ? 0 : POLLIN;
            if (!client.connection.output.empty()) events |= POLLOUT;
            fds.push_back({client.fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), Timeout(before)) < 0) {
            if (errno == EINTR) continue;
            Warn("poll: " + ErrnoText());
            return 1;
        }
        if (fds[1].revents) {
            signalfd_siginfo signal{};
            while (read(signals, &signal, sizeof signal) == sizeof signal) {
                if (signal.ssi_signo == SIGUSR1) {
                    device_.Unplug();
                } else if (signal.ssi_signo == SIGUSR2) {
                    device_.Replug();
                } else {
                    for (Client& client : clients_) Drop(client);
                    clients_.clear();
                    return 0;
                }
            }
        }
        if (fds[2].revents) ReadControl(control);
        std::size_t at = kFirstClient;
        for (Client& client : clients_) {
            if (fds[at++].revents & (POLLIN | POLLHUP | POLLERR)) Read(client);
        }
        const Clock::time_point now = Clock::now();
        CloseIdleHandshakes(now);
        if (fds[0].revents & POLLIN) Accept(now);
        for (auto client = clients_.begin(); client != clients_.end();) {
            if (!client->connection.closeNow) Send(*client);
            const bool done = client->connection.closeNow || (client->connection.closeWhenSent &&
                                                              client->connection.output.empty());
            if (done) {
                Drop(*client);
                client = clients_.erase(client);
            } else {
                ++client;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    const std::optional<Options> options = ParseOptions(argc, argv, help);
    if (!options) {
        std::fputs(kUsage, help ? stdout : stderr);
        if (help) std::fputs(kOptions, stdout);
        return help ? 0 : 2;
    }

    // The signals are read from a descriptor; blocked before any thread starts, so that every
    // thread leaves them to it.
    sigset_t handled;
    sigemptyset(&handled);
    for (int number : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, number);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    emulator::ReportLog log(Warn);
    if (!log.Open(options->log)) return 1;
    emulator::ScreenFile screen(Warn);
    screen.SetPath(options->screen);

    bool createdControl = false;
    int control = -1;
    if (options->control) {
        control = OpenControl(*options->control, createdControl);
        if (control < 0) return 1;
    }
    std::string address;
    const int listener = Listen(*options, address);
    if (listener < 0) return 1;

    emulator::UsbIpDevice device(options->model, options->busId, log, screen,
                                 options->lcdReportIds);
    std::printf("listening on %s busid %s\n", address.c_str(), options->busId.c_str());
    std::fflush(stdout);

    const int status = Server(device, listener).Run(signals, control);
    screen.Flush();
    close(listener);
    if (control >= 0) close(control);
    if (createdControl) unlink(options->control->c_str());
    return status;
}
