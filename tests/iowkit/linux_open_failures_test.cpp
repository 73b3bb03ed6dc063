// The lines the library prints on standard error when it opens no device or the device stops
// taking reports, so that a user can tell "no device", "no permission", "busy", "no answer" and
// other causes apart, and the same lines kept for the program to show; on a fake iowarrior tree.

#include "iowkit/backend_linux.h"
#include "iowkit/device_set.h"
#include "iowkit/fake_iowarrior_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using iowkit_testing::FakeDevice;
using iowkit_testing::FakeIowarriorTree;
using Lines = std::vector<std::string>;

// The last numbers in the pair before the 0 or 64 are pinsNode and specialNode: 0 and 1 here, 2
// and 3 for kIow56. They do not overlap, so both devices can be plugged into one tree, and
// NodePath(1) and NodePath(3) below are their LCD nodes.
const FakeDevice kIow40{0x1500, "00001A2B", "1-1", 0, 1, 0};
const FakeDevice kIow56{0x1503, "00003C4D", "1-2", 2, 3, 64};

// The path comes from the tree in use, so the expected text has to be built after that tree
// exists.
std::string NoDevice(const FakeIowarriorTree& tree) {
    return "no IO-Warrior found (no " + (tree.DevRoot() / "usb" / "iowarrior").string() +
           "N node); check that \"lsusb -d 07c0:\" lists it and that the iowarrior driver is "
           "loaded (\"sudo modprobe iowarrior\")";
}

std::string Denied(const std::string& node) {
    return node +
           ": permission denied; install Kelvora's udev rule, replug the IO-Warrior and run the "
           "program in the console session (/usr/share/doc/kelvora/README.md, \"Access to the "
           "device (Linux)\")";
}

std::string Busy(const std::string& node) {
    return node + ": busy; another program has the IO-Warrior open: end it first";
}

std::string ClassFolder(const FakeIowarriorTree& tree) {
    return (tree.SysRoot() / "class" / "usbmisc").string();
}

// A device set on the tree whose complaints are collected.
struct Listener {
    // Without a syscalls argument the tree itself answers the system calls, which is what lets
    // FailOpen() and Occupy() take effect; passing SystemSyscalls() makes the calls real. The
    // callback holds this, so a Listener has to stay where it was constructed, and the tree has to
    // outlive it.
    explicit Listener(FakeIowarriorTree& tree, iowkit::Syscalls* syscalls = nullptr)
        : devices(std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot(),
                                                         syscalls ? *syscalls : tree),
                  std::chrono::steady_clock::now,
                  [this](const std::string& line) { heard.push_back(line); }) {}
    // Declared before devices, so it is constructed first and destroyed last: the callback can
    // write to it for as long as the device set lives.
    Lines heard;
    iowkit::DeviceSet devices;
};

// Each case gets a tree and a device set of its own, so a line remembered from one case cannot
// silence the next. Both outlets are compared with the same expectation: the lines passed to the
// callback and those kept in FailureLines().
TEST(OpenFailureLines, EachCauseHasALineOfItsOwn) {
    struct Case {
        const char* what;
        std::function<void(FakeIowarriorTree&)> setUp;
        // A function and not a list, because the paths in the lines are known only once the case's
        // tree has been made.
        std::function<Lines(const FakeIowarriorTree&)> expected;
    };
    const Case cases[] = {
        {"no IO-Warrior at all", [](FakeIowarriorTree&) {},
         [](const FakeIowarriorTree& t) { return Lines{NoDevice(t)}; }},
        {"only the pins interface has a node",
         [](FakeIowarriorTree& t) {
             // Removing the class entry of node 1 leaves iowarrior0 listed, so a device is seen
             // but nothing that could drive the LCD.
             t.Plug(kIow40);
             t.RemoveClassEntry(kIow40.specialNode);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{"no IO-Warrior found: " + ClassFolder(t) +
                          " lists only interface 0 of the IO-Warrior (iowarrior0), not its "
                          "interface 1, which drives the LCD"};
         }},
        {"nodes in /dev, nothing in /sys",
         [](FakeIowarriorTree& t) {
             // Without both class entries the two nodes still stand in /dev; the line names the
             // first of them, node 0.
             t.Plug(kIow40);
             t.RemoveClassEntry(kIow40.pinsNode);
             t.RemoveClassEntry(kIow40.specialNode);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{"no IO-Warrior found: " + t.NodePath(0) + " is there, but " +
                          ClassFolder(t) +
                          " lists no iowarrior entry, so which device and interface it is cannot "
                          "be told (is /sys mounted?)"};
         }},
        {"a class entry whose link loops",
         [](FakeIowarriorTree& t) {
             // The text in parentheses ends with the system's message for ELOOP, so it names the
             // real cause and not just a missing entry.
             t.Plug(kIow40);
             t.LoopClassEntry(kIow40.specialNode);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{"no IO-Warrior found: an entry of " + ClassFolder(t) +
                          " leads nowhere (" + ClassFolder(t) +
                          "/iowarrior1/device: Too many levels of symbolic links)"};
         }},
        // Whatever stands at the node's path in place of the driver's node gets no report.
        {"a symbolic link at the node",
         [](FakeIowarriorTree& t) {
             t.Plug(kIow40);
             t.ReplaceNode(kIow40.specialNode, iowkit_testing::NodeStandIn::kSymlink);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{t.NodePath(1) +
                          ": refused: a symbolic link, not the iowarrior driver's device node"};
         }},
        {"a FIFO at the node",
         [](FakeIowarriorTree& t) {
             t.Plug(kIow40);
             t.ReplaceNode(kIow40.specialNode, iowkit_testing::NodeStandIn::kFifo);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{t.NodePath(1) + ": refused: a FIFO, not a device node"};
         }},
        {"a regular file at the node",
         [](FakeIowarriorTree& t) {
             t.Plug(kIow40);
             t.ReplaceNode(kIow40.specialNode, iowkit_testing::NodeStandIn::kRegularFile);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{t.NodePath(1) + ": refused: a regular file, not a device node"};
         }},
        {"another driver's device at the node",
         [](FakeIowarriorTree& t) {
             t.Plug(kIow40);
             t.ReplaceNode(kIow40.specialNode, iowkit_testing::NodeStandIn::kOtherCharDevice);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{t.NodePath(1) +
                          ": refused: character device 1:3, not the iowarrior driver's 180:209 (" +
                          ClassFolder(t) + "/iowarrior1/dev)"};
         }},
        {"permission denied",
         [](FakeIowarriorTree& t) {
             t.Plug(kIow40);
             t.FailOpen(kIow40.specialNode, EACCES);
         },
         [](const FakeIowarriorTree& t) { return Lines{Denied(t.NodePath(1))}; }},
        {"busy",
         [](FakeIowarriorTree& t) {
             t.Plug(kIow40);
             t.Occupy(kIow40.specialNode);
         },
         [](const FakeIowarriorTree& t) { return Lines{Busy(t.NodePath(1))}; }},
        {"another reason",
         [](FakeIowarriorTree& t) {
             // ENXIO has no advice of its own, so the line falls back to "cannot open" and the
             // system's text for the error.
             t.Plug(kIow40);
             t.FailOpen(kIow40.specialNode, ENXIO);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{t.NodePath(1) + ": cannot open: No such device or address"};
         }},
        {"two devices, two causes, in node order",
         [](FakeIowarriorTree& t) {
             // Plugged in with node 3 before node 1, while the expected lines start with node 1:
             // the order follows the node numbers, not the order of plugging in.
             t.Plug(kIow56);
             t.Plug(kIow40);
             t.Occupy(kIow56.specialNode);
             t.FailOpen(kIow40.specialNode, EACCES);
         },
         [](const FakeIowarriorTree& t) {
             return Lines{Denied(t.NodePath(1)), Busy(t.NodePath(3))};
         }},
        {"one device opened, another busy: nothing to say",
         [](FakeIowarriorTree& t) {
             // Node 3 opens, so the open as a whole succeeded and the busy node 1 is not reported,
             // neither to the callback nor in FailureLines().
             t.Plug(kIow56);
             t.Plug(kIow40);
             t.Occupy(kIow40.specialNode);
         },
         [](const FakeIowarriorTree&) { return Lines{}; }},
    };
    for (const Case& c : cases) {
        FakeIowarriorTree tree;
        c.setUp(tree);
        Listener listener(tree);
        // The result is not checked here because the last case does open a device.
        listener.devices.OpenAll();
        EXPECT_EQ(listener.heard, c.expected(tree)) << c.what;
        EXPECT_EQ(listener.devices.FailureLines(), c.expected(tree)) << c.what;
        // A target exists only in some cases. Its size of 0 shows that no report went through the
        // node's path into something that is not the device.
        if (std::filesystem::exists(tree.StandInTarget())) {
            EXPECT_EQ(std::filesystem::file_size(tree.StandInTarget()), 0u) << "written to";
        }
    }
}

// Where nothing is found there is no failed call to tell of either: errno stays as it was.
TEST(OpenFailureLines, NothingFoundLeavesErrnoAsTheCallerHadIt) {
    // The ways to find nothing differ in how far the search gets: an empty tree, a device with
    // only its pins interface listed, a looping link and a FIFO at the node.
    const std::function<void(FakeIowarriorTree&)> setUps[] = {
        [](FakeIowarriorTree&) {},
        [](FakeIowarriorTree& t) {
            t.Plug(kIow40);
            t.RemoveClassEntry(kIow40.specialNode);
        },
        [](FakeIowarriorTree& t) {
            t.Plug(kIow40);
            t.LoopClassEntry(kIow40.specialNode);
        },
        [](FakeIowarriorTree& t) {
            t.Plug(kIow40);
            t.ReplaceNode(kIow40.specialNode, iowkit_testing::NodeStandIn::kFifo);
        },
    };
    for (std::size_t i = 0; i < std::size(setUps); ++i) {
        FakeIowarriorTree tree;
        setUps[i](tree);
        Listener listener(tree);
        // Set after the tree and the listener are made, since their own calls may change errno.
        // EXDEV is a value these set-ups do not ask for, so finding it again means that OpenAll()
        // put it back or left it alone.
        errno = EXDEV;
        EXPECT_EQ(listener.devices.OpenAll(), nullptr) << i;
        EXPECT_EQ(errno, EXDEV) << "case " << i << ": " << std::strerror(errno);
    }
}

// The program asks for the lines after the call that failed, with the room they need.
TEST(OpenFailureLines, AreCopiedWithALineEndEachAndCutToTheRoomGiven) {
    FakeIowarriorTree tree;
    tree.Plug(kIow56);
    tree.Plug(kIow40);
    tree.Occupy(kIow56.specialNode);
    tree.FailOpen(kIow40.specialNode, EACCES);
    Listener listener(tree);
    ASSERT_EQ(listener.devices.OpenAll(), nullptr);
    // Node 1 before node 3, each line with its own line end, including the last.
    const std::string all = Denied(tree.NodePath(1)) + "\n" + Busy(tree.NodePath(3)) + "\n";
    // No buffer and no room is the way to ask for the length, which does not count the terminating
    // zero.
    EXPECT_EQ(listener.devices.CopyFailureLines(nullptr, 0), all.size());
    // One byte more than the text, for the terminating zero. The filling of 'x' makes a missing
    // terminator show up in the comparison.
    std::string buffer(all.size() + 1, 'x');
    EXPECT_EQ(listener.devices.CopyFailureLines(buffer.data(), buffer.size()), all.size());
    EXPECT_EQ(buffer, all + '\0');
    // Six bytes hold five characters and the zero. The return value is still the full length, so a
    // caller can tell that the text was cut.
    char shortBuffer[6];
    EXPECT_EQ(listener.devices.CopyFailureLines(shortBuffer, sizeof shortBuffer), all.size());
    EXPECT_EQ(std::string(shortBuffer), all.substr(0, 5));

    // Opened: nothing to say any more.
    tree.Plug({0x1501, "00005E5F", "1-3", 4, 5, 0});
    // The other two devices still cannot be opened, but one success is enough to empty the kept
    // lines.
    ASSERT_NE(listener.devices.OpenAll(), nullptr);
    EXPECT_EQ(listener.devices.CopyFailureLines(nullptr, 0), 0u);
}

// A device that does not take the enable report at the start: the program says "LCD not present",
// and the line says why.
TEST(OpenFailureLines, ADeviceThatStopsAnsweringOrGoesIsToldOnceUntilAReportGoesOutAgain) {
    FakeIowarriorTree tree;
    tree.Plug(kIow40);
    // The device set reads this variable through the lambda, so the test moves time forward by
    // adding to it and does not have to sleep.
    std::chrono::steady_clock::time_point now{};
    Lines heard;
    iowkit::DeviceSet devices(
        std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot(), tree),
        [&] { return now; }, [&](const std::string& line) { heard.push_back(line); });
    void* handle = devices.OpenAll();
    ASSERT_NE(handle, nullptr);
    const std::string node = tree.NodePath(kIow40.specialNode);
    const std::string noAnswer =
        node + ": did not answer within 1 s; unplug the IO-Warrior and plug it in again";
    // The bytes not listed are zero, which gives the full eight-byte report.
    const char enable[8] = {0x04, 0x01};

    tree.Stall(kIow40);
    // This first failed write marks the device as not answering and produces the line.
    EXPECT_EQ(devices.Write(handle, 1, enable, 8), 0u);
    EXPECT_EQ(heard, Lines{noAnswer});
    EXPECT_EQ(devices.FailureLines(), Lines{noAnswer});
    // Failing at once, and probed a second later, without a word more.
    EXPECT_EQ(devices.Write(handle, 1, enable, 8), 0u);
    // Two seconds are past the one-second pause between probes, so the next write does try the
    // device again, and its failure must stay silent.
    now += std::chrono::seconds(2);
    EXPECT_EQ(devices.Write(handle, 1, enable, 8), 0u);
    EXPECT_EQ(heard, Lines{noAnswer});
    EXPECT_EQ(devices.FailureLines(), Lines{noAnswer});

    tree.Resume(kIow40);
    now += std::chrono::seconds(2);
    // A write that goes out returns its full size and empties FailureLines(). What the callback
    // has already heard stays in heard.
    EXPECT_EQ(devices.Write(handle, 1, enable, 8), 8u);
    EXPECT_TRUE(devices.FailureLines().empty());

    tree.Unplug(kIow40);
    EXPECT_EQ(devices.Write(handle, 1, enable, 8), 0u);
    const Lines gone{node + ": the IO-Warrior has gone; plug it in again"};
    // Only the new cause is kept, while heard has both lines in order.
    EXPECT_EQ(devices.FailureLines(), gone);
    // The outer parentheses are needed because the preprocessor would take the comma inside the
    // braces as one between macro arguments.
    EXPECT_EQ(heard, (Lines{noAnswer, gone[0]}));
}

TEST(OpenFailureLines, OpeningAgainRepeatsALineOnlyWhenSomethingChanged) {
    FakeIowarriorTree tree;
    tree.Plug(kIow40);
    tree.Occupy(kIow40.specialNode);
    Listener listener(tree);
    ASSERT_EQ(listener.devices.OpenAll(), nullptr);
    // The same cause a second time adds no line, so a program that retries does not flood the
    // user.
    ASSERT_EQ(listener.devices.OpenAll(), nullptr);
    EXPECT_EQ(listener.heard, Lines{Busy(tree.NodePath(1))});

    // Another cause now.
    tree.Unplug(kIow40);
    ASSERT_EQ(listener.devices.OpenAll(), nullptr);
    EXPECT_EQ(listener.heard, (Lines{Busy(tree.NodePath(1)), NoDevice(tree)}));

    // After an open that found a device, the next failure is told again.
    tree.Plug(kIow56);
    ASSERT_NE(listener.devices.OpenAll(), nullptr);
    tree.Unplug(kIow56);
    ASSERT_EQ(listener.devices.OpenAll(), nullptr);
    // The last two lines are equal. The second is told all the same because the successful open in
    // between made the library forget the first.
    EXPECT_EQ(listener.heard, (Lines{Busy(tree.NodePath(1)), NoDevice(tree), NoDevice(tree)}));
}

TEST(OpenFailureLines, GoToStandardErrorWithTheLibrarysName) {
    FakeIowarriorTree tree;
    // With no clock and no callback given, the defaults apply, and the default outlet is standard
    // error with the "iowkit: " prefix.
    iowkit::DeviceSet devices(
        std::make_unique<iowkit::LinuxBackend>(tree.DevRoot(), tree.SysRoot(), tree));
    testing::internal::CaptureStderr();
    devices.OpenAll();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "iowkit: " + NoDevice(tree) + "\n");
}

// The real open() as a user the node does not let in: as root, a child process that becomes
// nobody; otherwise the node without any permission bits.
TEST(OpenFailureLines, ANodeTheUserMayNotOpenIsNamedWithTheHintToTheUdevRule) {
    FakeIowarriorTree tree;
    tree.Plug(kIow40);
    namespace fs = std::filesystem;
    const std::string node = tree.NodePath(kIow40.specialNode);
    // Used by the ordinary user's branch and by the child process. Only the system calls are real;
    // the folders searched are still those of the tree.
    const auto openAsTheUser = [&] {
        Listener listener(tree, &iowkit::SystemSyscalls());
        listener.devices.OpenAll();
        return listener.heard;
    };
    // Permission bits do not stop root, so only another user can be shut out by clearing them,
    // even from a file of their own.
    if (geteuid() != 0) {
        fs::permissions(node, fs::perms::none);
        EXPECT_EQ(openAsTheUser(), Lines{Denied(node)});
        return;
    }

    // nobody must reach the node through the tree, and only the node keeps it out.
    for (fs::path dir = tree.DevRoot().parent_path(); dir != dir.parent_path();
         dir = dir.parent_path()) {
        if (dir == fs::temp_directory_path()) break;
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
    // Root owns the node, so read and write for the owner alone leave nobody without access.
    fs::permissions(node, fs::perms::owner_read | fs::perms::owner_write);
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    // Giving up root cannot be undone, so a child does it; the parent stays root for the rest of
    // the test run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        constexpr gid_t kNobody = 65534;
        // The order matters: once the user ID is changed, the process may no longer change its
        // groups. _exit() is used so that the child neither runs the destructors, the tree's among
        // them, nor flushes output buffers copied from the parent.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(77);
        // Else the denial would come from the way to the node, not from the node.
        if (access((tree.DevRoot() / "usb").c_str(), X_OK) != 0) _exit(2);
        std::string heard;
        for (const std::string& line : openAsTheUser()) heard += line + "\n";
        const bool sent =
            write(channel[1], heard.data(), heard.size()) == static_cast<ssize_t>(heard.size());
        // Exit codes: 0 the lines were sent, 1 the write failed or was short, 2 the folder of the
        // node could not be reached, 77 the process could not become nobody.
        _exit(sent ? 0 : 1);
    }
    // While the parent holds a write end open, read() never reports the end of the data and the
    // loop below would hang.
    close(channel[1]);
    std::string heard;
    char buffer[512];
    // Reads until the child's end closes, and before waitpid(), so the child cannot be stuck on a
    // full pipe while the parent waits for it.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, n);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Has to come before the check for 0, or a system that does not allow the change of user would
    // count as a failure.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become the user nobody here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(heard, Denied(node) + "\n");
}

}  // namespace
