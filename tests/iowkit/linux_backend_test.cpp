// The device set on the Linux backend, run on a fake iowarrior tree: which devices it finds and
// opens, what reaches the nodes, and what happens when a device is busy, unplugged or back.

#include "iowkit/backend_linux.h"
#include "iowkit/device_set_checks.h"
#include "iowkit/device_set.h"
#include "iowkit/fake_iowarrior_tree.h"
#include "iowkit/program_reports.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using iowkit_testing::FakeDevice;
using iowkit_testing::FakeIowarriorTree;
using iowkit_testing::kOpenReports;
using iowkit_testing::Refresh;
using iowkit_testing::Report;
using iowkit_testing::WriteAll;
using namespace std::chrono_literals;

const FakeDevice kIow40{0x1500, "00001A2B", "1-1", 0, 1, 0};
const FakeDevice kIow56{0x1503, "00003C4D", "1-2", 2, 3, 64};

class LinuxBackendTest : public ::testing::Test {
  protected:
    LinuxBackendTest()
        : devices(std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot(), tree),
                  [this] { return now; }) {}

    std::size_t WriteAll(void* handle, const std::vector<Report>& reports) {
        return iowkit_testing::WriteAll(devices, handle, reports);
    }

    FakeIowarriorTree tree;
    std::chrono::steady_clock::time_point now{};
    iowkit::DeviceSet devices;
};

TEST_F(LinuxBackendTest, FindsAndTellsApartAnIow40AndAnIow56OnTheirLcdInterfaces) {
    tree.Plug(kIow56);
    tree.Plug(kIow40);
    void* first = devices.OpenAll();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(devices.HandleOf(1), first);
    // The lowest node number comes first.
    ASSERT_NO_FATAL_FAILURE(iowkit_testing::ExpectAnIow40ThenAnIow56(devices));
    void* iow40 = devices.HandleOf(1);
    void* iow56 = devices.HandleOf(2);

    // Only the special-mode interfaces are opened; interface 0 stays free for others.
    EXPECT_EQ(tree.Opened(), (std::vector<std::string>{tree.NodePath(1), tree.NodePath(3)}));

    const Report enable = kOpenReports[0];
    EXPECT_EQ(WriteAll(iow40, {enable}), 1u);
    EXPECT_EQ(WriteAll(iow56, {enable}), 1u);
    EXPECT_EQ(tree.Written(1), std::vector<Report>{enable});
    Report padded(64, 0);
    std::copy(enable.begin(), enable.end(), padded.begin());
    EXPECT_EQ(tree.Written(3), std::vector<Report>{padded});
    EXPECT_TRUE(tree.Written(0).empty());
    EXPECT_TRUE(tree.Written(2).empty());
}

TEST_F(LinuxBackendTest, OpeningFindsNothingWhenNoIoWarriorCanBeOpened) {
    struct Case {
        const char* what;
        std::function<void(FakeIowarriorTree&)> setUp;
    };
    const Case cases[] = {
        {"no device", [](FakeIowarriorTree&) {}},
        {"the only device busy",
         [](FakeIowarriorTree& t) {
             t.Plug(kIow40);
             t.Occupy(kIow40.specialNode);
         }},
        {"only interface 0 listed",
         [](FakeIowarriorTree& t) {
             t.Plug(kIow40);
             t.RemoveClassEntry(kIow40.specialNode);
         }},
    };
    for (const Case& c : cases) {
        FakeIowarriorTree localTree;
        c.setUp(localTree);
        iowkit::DeviceSet local(std::make_unique<iowkit::LinuxBackend>(
            localTree.DevRoot(), localTree.SysRoot(), localTree));
        EXPECT_EQ(local.OpenAll(), nullptr) << c.what;
        EXPECT_EQ(local.Count(), 0u) << c.what;
        const char report[8] = {0x04, 0x01};
        EXPECT_EQ(local.Write(nullptr, 1, report, 8), 0u) << c.what;
    }
}

TEST_F(LinuxBackendTest, ABusyDeviceIsSkippedAndTheNextOneOpened) {
    tree.Plug(kIow40);
    tree.Plug(kIow56);
    tree.Occupy(kIow40.specialNode);
    void* handle = devices.OpenAll();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(devices.Count(), 1u);
    EXPECT_EQ(devices.ProductId(handle), 0x1503u);
}

TEST_F(LinuxBackendTest, InterfaceZeroIsOpenedAtItsFirstUseAndTakesItsReportWithoutTheId) {
    tree.Plug(kIow40);
    void* handle = devices.OpenAll();
    const char pins[5] = {0x00, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(devices.Write(handle, 0, pins, 5), 5u);
    EXPECT_EQ(tree.Written(0), (std::vector<Report>{{0x01, 0x02, 0x03, 0x04}}));
    // Longer than the interface's report, bad pipes and empty reports go nowhere.
    const char tooLong[9] = {0x05, 0x01, 0x0C};
    EXPECT_EQ(devices.Write(handle, 1, tooLong, 9), 0u);
    EXPECT_EQ(devices.Write(handle, 2, pins, 5), 0u);
    EXPECT_EQ(devices.Write(handle, 1, pins, 0), 0u);
    EXPECT_EQ(devices.Write(handle, 1, nullptr, 8), 0u);
    EXPECT_TRUE(tree.Written(1).empty());
}

TEST_F(LinuxBackendTest, WritesNeverWaitLongerThanASecond) {
    tree.Plug(kIow40);
    tree.Plug(kIow56);
    tree.Stall(kIow56);
    void* iow40 = devices.OpenAll();
    void* iow56 = devices.HandleOf(2);
    // Four go in flight, then the node stays unwritable.
    EXPECT_EQ(WriteAll(iow56, kOpenReports), 4u);
    EXPECT_EQ(WriteAll(iow56, kOpenReports), 0u);
    tree.Unplug(kIow40);
    EXPECT_EQ(WriteAll(iow40, kOpenReports), 0u);
    EXPECT_GT(tree.LongestPollTimeout(), 0);
    EXPECT_LE(tree.LongestPollTimeout(), 1000);
}

TEST_F(LinuxBackendTest, AnUnpluggedDeviceIsLookedForAtMostOnceASecond) {
    tree.Plug(kIow40);
    void* handle = devices.OpenAll();
    tree.Unplug(kIow40);
    const std::size_t opensBefore = tree.Opened().size();
    EXPECT_EQ(WriteAll(handle, Refresh({"one", "two", "three", "four"})), 0u);
    tree.Plug(kIow40);
    now += 500ms;
    EXPECT_EQ(WriteAll(handle, Refresh({"one"})), 0u);
    EXPECT_EQ(tree.Opened().size(), opensBefore);
    EXPECT_EQ(tree.OpenDescriptors(), 0u);
}

TEST_F(LinuxBackendTest, ARepluggedDeviceGetsItsLcdSetUpAgainBeforeTheNextRefresh) {
    const FakeDevice other{0x1500, "00009999", "1-3", 4, 5, 0};
    tree.Plug(kIow40);
    void* handle = devices.OpenAll();
    ASSERT_EQ(WriteAll(handle, kOpenReports), kOpenReports.size());
    const auto firstRefresh = Refresh(
        {"Unbekanntes System", "IP is 10.0.0.7", "Memory used: 512M", "Memory free: 1024M"});
    ASSERT_EQ(WriteAll(handle, firstRefresh), firstRefresh.size());

    tree.Unplug(kIow40);
    EXPECT_EQ(WriteAll(handle, firstRefresh), 0u);
    // Another IO-Warrior of the same model is not taken for it.
    tree.Plug(other);
    now += 60s;
    EXPECT_EQ(WriteAll(handle, firstRefresh), 0u);
    EXPECT_TRUE(tree.Written(other.specialNode).empty());

    // Back on another port with other node numbers, as after a replug.
    const FakeDevice back{kIow40.productId, kIow40.serial, "1-4", 6, 7, 0};
    tree.Plug(back);
    now += 60s;
    const auto nextRefresh = Refresh(
        {"Unbekanntes System", "IP is 10.0.0.8", "Memory used: 500M", "Memory free: 1036M"});
    EXPECT_EQ(WriteAll(handle, nextRefresh), nextRefresh.size());

    // The enable and command reports of the set-up (including the first refresh's leading
    // set-address command), then the refresh.
    std::vector<Report> expected = kOpenReports;
    expected.push_back(firstRefresh.front());
    expected.insert(expected.end(), nextRefresh.begin(), nextRefresh.end());
    EXPECT_EQ(tree.Written(back.specialNode), expected);
}

// A device that stops answering in the middle of a refresh costs one wait of about a second; the
// rest of that refresh fails at once, later refreshes each make one probe, and once the device
// answers again it gets its LCD set-up again before the next refresh. Both ways the driver shows a
// stall: the IOW40's write() times out, the IOW56's node takes four reports and then is full.
TEST(LinuxBackendStall, AStallCostsOneWaitPerRefreshAndTheDeviceIsSetUpAgainWhenItAnswers) {
    // As the program writes them: each line in its 20 cells.
    const auto refresh = Refresh({"Unbekanntes System  ", "IP is 10.0.0.7      ",
                                  "Memory used: 512M   ", "Memory free: 1024M  "});
    ASSERT_EQ(refresh.size(), 20u);
    struct Case {
        FakeDevice device;
        std::size_t takenBeforeTheWait;
    };
    for (const Case& c : {Case{kIow40, 0}, Case{kIow56, 4}}) {
        SCOPED_TRACE(c.device.productId);
        FakeIowarriorTree tree;
        tree.Plug(c.device);
        std::chrono::steady_clock::time_point now{};
        iowkit::DeviceSet devices(
            std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot(), tree),
            [&] { return now; });
        void* handle = devices.OpenAll();
        ASSERT_EQ(WriteAll(devices, handle, kOpenReports), kOpenReports.size());
        ASSERT_EQ(WriteAll(devices, handle, refresh), refresh.size());
        const unsigned node = c.device.specialNode;
        const std::size_t writesBefore = tree.WriteCalls(node);

        tree.Stall(c.device);
        now += 60s;
        EXPECT_EQ(WriteAll(devices, handle, refresh), c.takenBeforeTheWait);
        EXPECT_EQ(tree.FullWaits(), 1u);
        EXPECT_EQ(tree.WriteCalls(node),
                  writesBefore + std::max<std::size_t>(c.takenBeforeTheWait, 1));
        // Switching the LCD off on close and pin writes fail at once too.
        const char off[8] = {0x04, 0x00};
        EXPECT_EQ(devices.Write(handle, 1, off, 8), 0u);
        const char pins[5] = {};
        EXPECT_EQ(devices.Write(handle, 0, pins, 5), 0u);
        now += 999ms;
        EXPECT_EQ(WriteAll(devices, handle, refresh), 0u);
        EXPECT_EQ(tree.FullWaits(), 1u);

        // Still stalled a refresh later: one probe, which waits once.
        now += 60s;
        EXPECT_EQ(WriteAll(devices, handle, refresh), 0u);
        EXPECT_EQ(tree.FullWaits(), 2u);

        tree.Resume(c.device);
        now += 60s;
        const auto next = Refresh(
            {"Unbekanntes System", "IP is 10.0.0.8", "Memory used: 500M", "Memory free: 1036M"});
        EXPECT_EQ(WriteAll(devices, handle, next), next.size());
        EXPECT_EQ(tree.FullWaits(), 2u);

        // What went before the stall and what was in flight when it began, then the set-up (up to
        // the first refresh's set-address command) and the refresh.
        std::vector<Report> expected = kOpenReports;
        expected.insert(expected.end(), refresh.begin(), refresh.end());
        expected.insert(expected.end(), refresh.begin(), refresh.begin() + c.takenBeforeTheWait);
        expected.insert(expected.end(), kOpenReports.begin(), kOpenReports.end());
        expected.push_back(refresh.front());
        expected.insert(expected.end(), next.begin(), next.end());
        std::vector<Report> written = tree.Written(node);
        for (Report& report : written) report.resize(8);
        EXPECT_EQ(written, expected);
    }
}

TEST_F(LinuxBackendTest, ADeviceUnpluggedWhileStalledIsFoundAgainAfterTheReplug) {
    tree.Plug(kIow40);
    void* handle = devices.OpenAll();
    ASSERT_EQ(WriteAll(handle, kOpenReports), kOpenReports.size());
    tree.Stall(kIow40);
    EXPECT_EQ(WriteAll(handle, Refresh({"one"})), 0u);
    tree.Unplug(kIow40);
    now += 60s;
    EXPECT_EQ(WriteAll(handle, Refresh({"one"})), 0u);
    EXPECT_EQ(tree.OpenDescriptors(), 0u);

    const FakeDevice back{kIow40.productId, kIow40.serial, "1-4", 6, 7, 0};
    tree.Plug(back);
    now += 60s;
    const auto next = Refresh({"two"});
    EXPECT_EQ(WriteAll(handle, next), next.size());
    std::vector<Report> expected = kOpenReports;
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(tree.Written(back.specialNode), expected);
}

TEST_F(LinuxBackendTest, SuccessfulCallsLeaveErrnoAsTheCallerHadIt) {
    tree.Plug(kIow40);
    errno = 0;
    void* handle = devices.OpenAll();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(errno, 0) << std::strerror(errno);
    // The first pin write opens interface 0, looking it up in /sys.
    const char pins[5] = {};
    EXPECT_EQ(devices.Write(handle, 0, pins, 5), 5u);
    EXPECT_EQ(errno, 0) << std::strerror(errno);

    // And after a recovery, which looks for the device again.
    tree.Unplug(kIow40);
    EXPECT_EQ(WriteAll(handle, kOpenReports), 0u);
    tree.Plug({kIow40.productId, kIow40.serial, "1-4", 6, 7, 0});
    now += 60s;
    errno = 0;
    EXPECT_EQ(WriteAll(handle, kOpenReports), kOpenReports.size());
    EXPECT_EQ(errno, 0) << std::strerror(errno);
}

TEST_F(LinuxBackendTest, OpeningAgainAndClosingLeaveNoDescriptorOpen) {
    const auto countDescriptors = [] {
        std::size_t count = 0;
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (readdir(dir)) ++count;
            closedir(dir);
        }
        return count;
    };
    tree.Plug(kIow40);
    tree.Plug(kIow56);
    const std::size_t before = countDescriptors();
    void* first = devices.OpenAll();
    ASSERT_NE(first, nullptr);
    const char pins[5] = {};
    ASSERT_EQ(devices.Write(first, 0, pins, 5), 5u);
    // The driver allows one opener: opening again works only because the first open is closed.
    void* second = devices.OpenAll();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(devices.Count(), 2u);
    EXPECT_NE(second, first);
    const char report[8] = {0x04, 0x01};
    EXPECT_EQ(devices.Write(first, 1, report, 8), 0u) << "a handle of the earlier open";
    devices.CloseAll(second);
    EXPECT_EQ(devices.Count(), 0u);
    EXPECT_EQ(tree.OpenDescriptors(), 0u);
    EXPECT_EQ(countDescriptors(), before);
}

// The real system calls, but for fstat(), which shows the tree's node files as the driver's nodes.
class RealCallsOnTheTree : public iowkit::Syscalls {
  public:
    explicit RealCallsOnTheTree(FakeIowarriorTree& tree) : tree_(tree) {}
    int Open(const std::string& path, int flags) override { return real_.Open(path, flags); }
    int Fstat(int fd, struct stat* info) override { return tree_.Fstat(fd, info); }
    ssize_t Write(int fd, const void* data, size_t size) override {
        return real_.Write(fd, data, size);
    }
    ssize_t Read(int fd, void* data, size_t size) override { return real_.Read(fd, data, size); }
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return real_.Poll(fds, count, timeoutMs);
    }
    int Close(int fd) override { return real_.Close(fd); }

  private:
    FakeIowarriorTree& tree_;
    iowkit::Syscalls& real_ = iowkit::SystemSyscalls();
};

TEST(LinuxBackendOnPlainFiles, TheRealSystemCallsWriteWholeReports) {
    FakeIowarriorTree tree;
    tree.Plug(kIow56);
    RealCallsOnTheTree calls(tree);
    iowkit::DeviceSet devices(
        std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot(), calls));
    void* handle = devices.OpenAll();
    ASSERT_NE(handle, nullptr);
    const char report[8] = {0x05, 0x01, 0x0C};
    EXPECT_EQ(devices.Write(handle, 1, report, 8), 8u);
    devices.CloseAll(handle);
    EXPECT_EQ(std::filesystem::file_size(tree.NodePath(kIow56.specialNode)), 64u);
}

// With the real fstat() too, a plain file at the node's path is refused.
TEST(LinuxBackendOnPlainFiles, ThePlainFileItselfIsRefused) {
    FakeIowarriorTree tree;
    tree.Plug(kIow56);
    const auto size = std::filesystem::file_size(tree.NodePath(kIow56.specialNode));
    iowkit::DeviceSet devices(
        std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot()),
        std::chrono::steady_clock::now, nullptr);
    EXPECT_EQ(devices.OpenAll(), nullptr);
    EXPECT_EQ(std::filesystem::file_size(tree.NodePath(kIow56.specialNode)), size);
}

}  // namespace
