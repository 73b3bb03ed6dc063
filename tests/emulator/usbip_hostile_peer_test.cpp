// iowemu-usbip against peers on the same machine that mean it harm or are merely careless. Each
// row of the table sets one such peer going over loopback, in a loop with a bound of its own, and
// while it is at it the server must hold every bound below. What the server uses, its CPU time
// and the peak of its resident memory, is read from /proc; answers are timed as medians.

#include "usbip_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace usbip_test;

// The bounds, and why they are where they are:
// - Resident memory: about 4 MiB for the server at rest, and nothing a peer does may add more
//   than its buffers hold, which are bounded: 16 connections of at most 64 KiB of answers, a
//   16 KiB chunk and one message (at most 21 KiB) each, and 256 held transfers of at most 4 KiB:
//   some 3 MiB in all. Unbounded, the peers below took it past 30 MiB.
//   Not judged when the server is built with AddressSanitizer, whose shadow memory and quarantine
//   of freed blocks take tens of MiB of their own.
constexpr long kMaxPeakRssKiB = 16 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssJudged = false;
#else
constexpr bool kRssJudged = true;
#endif
// - CPU while a peer waits: the server wakes only for the timeouts of handshakes and, out of
//   descriptors, ten times a second to try again; that is well under 1% of a core. A server that
//   spins takes a whole core, or on a loaded machine its share of one, still far above this.
//   Measured over kCpuWindow from the kernel's count of the process's CPU time, once the server has
//   taken what it will of the peer (what sits in the socket's buffers takes a slow or sanitized
//   build a while).
constexpr double kMaxCpuShare = 0.05;
constexpr auto kCpuWindow = 1s;
// - Answers to others and signals: a turn of the server's loop takes at most one 16 KiB chunk of
//   each client, some 350 messages and a millisecond or two of work. An answer is the median of
//   kRoundTrips, so that one delay of the scheduler on a shared machine decides nothing. Served
//   one client at a time, the others waited 5 s, or were not served at all. A signal is answered
//   when the server closes its connections, which it does first.
constexpr auto kMaxAnswer = 50ms;
constexpr int kRoundTrips = 5;

// The command words of USB/IP messages.
constexpr std::uint32_t kSubmit = 1, kUnlink = 2, kRetUnlink = 4;

std::string ProcFile(pid_t pid, const char* name) {
    return Contents("/proc/" + std::to_string(pid) + "/" + name);
}

// CPU time the process has used, user and system.
std::chrono::milliseconds CpuTime(pid_t pid) {
    const std::string stat = ProcFile(pid, "stat");
    // After the program's name in parentheses: the state (field 3), ..., utime (14), stime (15).
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;
    long long user = 0, system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// The most resident memory the process has had.
long PeakRssKiB(pid_t pid) {
    std::istringstream status(ProcFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The process may open no descriptor numbered limit or above from now on.
void LimitDescriptors(pid_t pid, rlim_t limit) {
    rlimit current{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &current), 0);
    const rlimit lowered{limit, current.rlim_max};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
}

// The descriptor the process would get next: the lowest number it has not open.
int NextDescriptor(pid_t pid) {
    std::vector<int> open;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        open.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(open.begin(), open.end());
    int next = 0;
    for (const int fd : open) {
        if (fd != next) break;
        ++next;
    }
    return next;
}

// The time the process has run, to the nanosecond (the first figure of its schedstat).
std::chrono::nanoseconds RunTime(pid_t pid) {
    long long ran = 0;
    std::istringstream(ProcFile(pid, "schedstat")) >> ran;
    return std::chrono::nanoseconds(ran);
}

// The process's state: R running or waiting for the CPU, S asleep (the server in poll), D waiting
// for the disk, ...
char State(pid_t pid) {
    const std::string stat = ProcFile(pid, "stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// Waits until the process has nothing left to do: asleep, having run for less than 2 ms in the
// last 100 ms (its wakes for timeouts take far less); or at most kWait. Not "no clock tick of CPU
// in 100 ms": on a loaded machine a server with work left that waited that long for the CPU or
// the disk looked idle so, and its share was then measured while it did that work (23% of a core
// once, beside a whole test run and more).
void UntilIdle(pid_t pid) {
    for (const auto end = Clock::now() + kWait; Clock::now() < end;) {
        const auto before = RunTime(pid);
        std::this_thread::sleep_for(100ms);
        if (RunTime(pid) - before < 2ms && State(pid) == 'S') return;
    }
}

// How long until the server closes the connection fd (kWait at most).
Clock::duration UntilClosed(int fd, Clock::time_point since) {
    std::uint8_t buffer[4096];
    for (const auto end = since + kWait; Clock::now() < end;) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 10) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    }
    return Clock::now() - since;
}

template <typename Duration>
Duration Median(std::vector<Duration> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Ms(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms",
                  std::chrono::duration<double, std::milli>(d).count());
    return text;
}

Bytes UrbHeader(std::uint32_t command, std::uint32_t seqnum, bool in, std::uint32_t endpoint,
                std::uint32_t word5, std::uint32_t length, std::uint32_t packets = 0,
                const std::array<std::uint8_t, 8>& setup = {}) {
    Bytes message;
    for (std::uint32_t word :
         {command, seqnum, 0x00010002u, in ? 1u : 0u, endpoint, word5, length, 0u, packets, 0u})
        Put32(message, word);
    message.insert(message.end(), setup.begin(), setup.end());
    return message;
}

// A SET_REPORT of an LCD write on interface 1, as the IOW24 and IOW40 take reports.
Bytes SetReport(std::uint32_t seqnum, std::uint32_t packets = 0) {
    Bytes message =
        UrbHeader(kSubmit, seqnum, false, 0, 0, 8, packets, SetupPacket(0x21, 0x09, 0x0200, 1, 8));
    message.insert(message.end(), {0x05, 0x81, 'x', 0, 0, 0, 0, 0});
    return message;
}

// count copies of message, one after the other.
Bytes Repeated(const Bytes& message, std::size_t count) {
    Bytes batch;
    for (std::size_t i = 0; i < count; ++i)
        batch.insert(batch.end(), message.begin(), message.end());
    return batch;
}

// All of bytes on a blocking socket; false once the connection is gone.
bool SendAll(int fd, const Bytes& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends batch again and again without reading, until the server has taken nothing for 200 ms
// or at most limit bytes have gone; returns the bytes sent.
std::size_t SendUntilStuck(int fd, const Bytes& batch, std::size_t limit) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t total = 0, at = 0;
    while (total < limit) {
        const ssize_t n = send(fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            at = (at + static_cast<std::size_t>(n)) % batch.size();
            continue;
        }
        if (n < 0 && errno != EAGAIN) break;
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, 200) == 0) break;
    }
    return total;
}

// A peer at work, and what it holds: connections, and threads that run until it is stopped.
struct Attack {
    explicit Attack(ServerProcess& s) : server(s) {}

    ServerProcess& server;
    // The host that imported the device before the peer started, for the rows that have one.
    std::unique_ptr<UsbIpClient> host;
    std::vector<std::unique_ptr<UsbIpClient>> peers;
    // Connections that only wait.
    std::vector<int> idle;
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};

    UsbIpClient& Connect() {
        peers.push_back(std::make_unique<UsbIpClient>(server.Port()));
        return *peers.back();
    }
    // A connection with one byte of a request, or none when the server does not take it
    // within 200 ms.
    void ConnectIdle() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval wait{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::uint8_t byte = 0x01;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            send(fd, &byte, 1, MSG_NOSIGNAL);
        }
        idle.push_back(fd);
    }
    UsbIpClient& Import() {
        UsbIpClient& peer = Connect();
        EXPECT_EQ(peer.Import("3-1"), 0u);
        return peer;
    }
    // Reads and drops whatever the server sends peer, handing each 48-byte answer header to seen.
    template <typename Seen>
    void Drain(UsbIpClient& peer, Seen seen) {
        threads.emplace_back([this, fd = peer.Fd(), seen] {
            Bytes pending;
            std::uint8_t buffer[65536];
            while (!stop) {
                pollfd readable{fd, POLLIN, 0};
                if (poll(&readable, 1, 100) <= 0) continue;
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                pending.insert(pending.end(), buffer, buffer + n);
                std::size_t at = 0;
                // Every answer these peers get is a header alone: none carries IN data.
                for (; at + 48 <= pending.size(); at += 48) seen(&pending[at]);
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
            }
        });
    }

    ~Attack() {
        stop = true;
        for (const auto& peer : peers) shutdown(peer->Fd(), SHUT_RDWR);
        for (const int fd : idle) close(fd);
        for (std::thread& thread : threads) thread.join();
    }
};

struct HostilePeer {
    const char* name;
    const char* model;
    // A host has the device imported before the peer starts, and is the one to be answered.
    bool hostFirst;
    // The peer keeps the server at work for as long as it runs: its CPU is not bounded.
    bool keepsItBusy;
    // Sets the peer going; returns once it holds what it can, or with it running on.
    void (*start)(Attack&);
};

const HostilePeer kHostilePeers[] = {
    {"EveryDescriptorTaken", "iow40", true, false,
     [](Attack& attack) {
         // Nothing left for the server to open: the peers wait in the listener's queue.
         LimitDescriptors(attack.server.Pid(), NextDescriptor(attack.server.Pid()));
         for (int i = 0; i < 32; ++i) attack.ConnectIdle();
     }},
    {"AThousandIdleConnections", "iow40", false, false,
     [](Attack& attack) {
         // As many as a process may have open by default, each with one byte of a request.
         LimitDescriptors(attack.server.Pid(), 1024);
         for (int i = 0; i < 1024; ++i) attack.ConnectIdle();
     }},
    {"AFloodWithoutPause", "iow40", false, true,
     [](Attack& attack) {
         UsbIpClient& peer = attack.Import();
         attack.Drain(peer, [](const std::uint8_t*) {});
         attack.threads.emplace_back([&attack, fd = peer.Fd()] {
             const Bytes batch = Repeated(SetReport(7), 512);
             while (!attack.stop && SendAll(fd, batch)) {
             }
         });
         std::this_thread::sleep_for(100ms);  // under way
     }},
    {"AnswersNeverRead", "iow40", false, false,
     [](Attack& attack) {
         const Bytes request =
             UrbHeader(kSubmit, 9, true, 0, 0, 255, 0, SetupPacket(0x80, 6, 0x0200, 0, 255));
         SendUntilStuck(attack.Import().Fd(), Repeated(request, 512), 64 << 20);
     }},
    {"OutTransfersToAStalledDevice", "iow56", false, false,
     [](Attack& attack) {
         attack.server.Command("stall");
         ASSERT_TRUE(attack.server.LogHas("stall"));
         Bytes transfer = UrbHeader(kSubmit, 11, false, 2, 0, 64);
         transfer.resize(48 + 64, 0);
         SendUntilStuck(attack.Import().Fd(), Repeated(transfer, 512), 64 << 20);
     }},
    {"HeldReadsThenUnlinksOfUnknownTransfers", "iow40", false, false,
     [](Attack& attack) {
         UsbIpClient& peer = attack.Import();
         constexpr std::uint32_t kMarker = 0xFFFF0000;
         std::atomic<int> unlinked{0};
         std::atomic<bool> markerAnswered{false};
         attack.Drain(peer, [&](const std::uint8_t* header) {
             if (Get32(header) == kRetUnlink) ++unlinked;
             if (Get32(header + 4) == kMarker) markerAnswered = true;
         });
         for (std::uint32_t sent = 0; sent < 200000; sent += 1000) {
             Bytes batch;
             for (std::uint32_t i = 0; i < 1000; ++i) {
                 const Bytes read = UrbHeader(kSubmit, sent + i, true, 1, 0, 4);
                 batch.insert(batch.end(), read.begin(), read.end());
             }
             ASSERT_TRUE(SendAll(peer.Fd(), batch));
         }
         // Answered once everything before it has been taken (SET_IDLE: no data in the answer).
         ASSERT_TRUE(SendAll(peer.Fd(), UrbHeader(kSubmit, kMarker, false, 0, 0, 0, 0,
                                                  SetupPacket(0x21, 0x0A, 0, 0, 0))));
         ASSERT_TRUE(WaitFor([&] { return markerAnswered.load(); }));

         const auto before = CpuTime(attack.server.Pid());
         constexpr int kUnlinks = 20000;
         Bytes unlinks;
         for (std::uint32_t i = 0; i < kUnlinks; ++i) {
             Bytes unlink = UrbHeader(kUnlink, 0x80000000 + i, false, 0, 0x40000000 + i, 0);
             unlinks.insert(unlinks.end(), unlink.begin(), unlink.end());
         }
         ASSERT_TRUE(SendAll(peer.Fd(), unlinks));
         ASSERT_TRUE(WaitFor([&] { return unlinked == kUnlinks; })) << unlinked;
         // Each costs a log line and an answer, some microseconds; a search through everything
         // held took 2.4 s for these.
         const auto spent = CpuTime(attack.server.Pid()) - before;
         EXPECT_LT(spent, 1s);
         std::printf("%d unlinks: %lld ms of CPU\n", kUnlinks,
                     static_cast<long long>(spent.count()));
         attack.stop = true;
         shutdown(peer.Fd(), SHUT_RDWR);
         for (std::thread& thread : attack.threads) thread.join();
         attack.threads.clear();
     }},
};

void PrintTo(const HostilePeer& peer, std::ostream* out) { *out << peer.name; }

class UsbIpServerAgainst : public ::testing::TestWithParam<HostilePeer> {
  protected:
    static void SetUpTestSuite() {
        // The thousand peers need descriptors of the test's own.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
        setrlimit(RLIMIT_NOFILE, &limit);
    }
};

TEST_P(UsbIpServerAgainst, HoldsItsBounds) {
    const HostilePeer& row = GetParam();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1200) GTEST_SKIP() << "only " << limit.rlim_cur << " descriptors";

    ServerProcess server(row.model);
    ASSERT_GT(server.Port(), 0) << server.ListeningLine() << server.Stderr();
    const pid_t pid = server.Pid();
    std::uint32_t seqnum = 1;
    {
        Attack attack(server);
        if (row.hostFirst) {
            attack.host = std::make_unique<UsbIpClient>(server.Port());
            ASSERT_EQ(attack.host->Import("3-1"), 0u);
        }
        row.start(attack);
        if (HasFatalFailure()) return;

        std::string measured;
        if (!row.keepsItBusy) {
            UntilIdle(pid);
            const auto before = CpuTime(pid);
            std::this_thread::sleep_for(kCpuWindow);
            const double share = std::chrono::duration<double>(CpuTime(pid) - before) / kCpuWindow;
            EXPECT_LT(share, kMaxCpuShare) << "of a core, with the peer waiting";
            char text[48];
            std::snprintf(text, sizeof text, "CPU %.1f%% of a core, ", 100 * share);
            measured += text;
        }

        std::vector<Clock::duration> answers;
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto start = Clock::now();
            if (attack.host) {
                EXPECT_EQ(attack.host->Control(seqnum++, SetupPacket(0x80, 0, 0, 0, 2)).data,
                          (Bytes{0, 0}));
            } else {
                EXPECT_EQ(UsbIpClient(server.Port()).List().size(), 1u);
            }
            answers.push_back(Clock::now() - start);
        }
        const Clock::duration slowest = *std::max_element(answers.begin(), answers.end());
        EXPECT_LT(Median(answers), kMaxAnswer) << "the slowest " << Ms(slowest);
        measured += "answers " + Ms(Median(answers)) + " (the slowest " + Ms(slowest) + "), ";

        const long peak = PeakRssKiB(pid);
        if (kRssJudged) {
            EXPECT_LT(peak, kMaxPeakRssKiB) << "KiB";
        }

        // A connection the server closes when it takes the signal: the host's, or a new one.
        std::unique_ptr<UsbIpClient> watcher;
        if (!attack.host) watcher = std::make_unique<UsbIpClient>(server.Port());
        const int watched = attack.host ? attack.host->Fd() : watcher->Fd();
        std::this_thread::sleep_for(20ms);  // taken
        const auto signalled = Clock::now();
        kill(pid, SIGTERM);
        const Clock::duration closed = UntilClosed(watched, signalled);
        EXPECT_LT(closed, kMaxAnswer) << "to take SIGTERM";
        EXPECT_EQ(server.Wait(), 0);
        std::printf("%s: %speak RSS %ld KiB, SIGTERM taken in %s\n", row.name, measured.c_str(),
                    peak, Ms(closed).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, UsbIpServerAgainst, ::testing::ValuesIn(kHostilePeers),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests the server must see through without losing its place in the stream or its log.
TEST(UsbIpServerProtocol, AForeignVersionIsRefused) {
    ServerProcess server("iow40");
    UsbIpClient peer(server.Port());
    Bytes request;
    Put16(request, 0xDEAD);
    Put16(request, 0x8005);
    Put32(request, 0);
    peer.Send(request);
    EXPECT_TRUE(peer.ClosedByServer());
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.LogLines(), (std::vector<std::string>{"version DEAD -> refused"}));
}

TEST(UsbIpServerProtocol, AHandshakeLeftUnfinishedIsClosed) {
    ServerProcess server("iow40");
    UsbIpClient peer(server.Port());
    peer.Send(Bytes{0x01});
    const auto start = Clock::now();
    EXPECT_TRUE(peer.ClosedByServer());
    EXPECT_GE(Clock::now() - start, 1s) << "not before its time";
}

TEST(UsbIpServerProtocol, ABusIdCannotForgeLogLines) {
    ServerProcess server("iow40");
    EXPECT_NE(UsbIpClient(server.Port()).Import("1-1\nimport 3-1 -> ok\\"), 0u);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.LogLines(),
              (std::vector<std::string>{
                  "import 1-1\\x0Aimport\\x203-1\\x20->\\x20ok\\x5C -> no such device"}));
}

TEST(UsbIpServerProtocol, IsochronousPacketsAreTakenAndStalled) {
    ServerProcess server("iow40");
    UsbIpClient host(server.Port());
    ASSERT_EQ(host.Import("3-1"), 0u);
    // Two packet descriptors after the report, then a report without (some hosts say so with
    // all ones).
    Bytes stream = SetReport(1, 2);
    stream.resize(stream.size() + 2 * 16, 0x55);
    const Bytes plain = SetReport(2, 0xFFFFFFFF);
    stream.insert(stream.end(), plain.begin(), plain.end());
    host.Send(stream);
    const Reply refused = host.Next();
    EXPECT_EQ(refused.seqnum, 1u);
    EXPECT_EQ(refused.status, -32);
    const Reply taken = host.Next();
    EXPECT_EQ(taken.seqnum, 2u);
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.actualLength, 8u);
    EXPECT_EQ(host.Control(3, SetupPacket(0x80, 0, 0, 0, 2)).data, (Bytes{0, 0}));
    EXPECT_EQ(server.Stop(), 0);
    const std::vector<std::string> log = server.LogLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "submit #1 of 2 packets -> stall");
    EXPECT_EQ(log[2], "write 1 05 81 78 00 00 00 00 00 -> 8");
}

// Where it listens: the form it prints is taken back, and any address other machines can reach
// is warned about.
TEST(UsbIpServerListen, TakesItsOwnFormAndWarnsOfOtherMachines) {
    struct Case {
        const char* listen;
        const char* printed;
        bool warned;
    };
    for (const Case& c :
         {Case{"[::1]", "listening on [::1]:", false}, Case{"::1", "listening on [::1]:", false},
          Case{"127.0.0.2", "listening on 127.0.0.2:", false},
          Case{"0.0.0.0", "listening on 0.0.0.0:", true}, Case{"0", "listening on 0.0.0.0:", true},
          Case{"::", "listening on [::]:", true}}) {
        SCOPED_TRACE(c.listen);
        ServerProcess server("iow40", {"--listen", c.listen});
        EXPECT_EQ(server.ListeningLine().rfind(c.printed, 0), 0u) << server.ListeningLine();
        EXPECT_EQ(server.Stop(), 0);
        const bool warned = server.Stderr().find("warning: listening on") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << server.Stderr();
    }
}

}  // namespace
