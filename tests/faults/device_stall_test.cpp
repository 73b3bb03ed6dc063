// A device that stops answering while the program runs: with our own device library the window
// waits for it about once a refresh (a second on a real device), Stop and close wait at most once
// more, and once it answers again the next refresh appears whole. On the library's device set and
// Linux backend over a fake device tree, whose clock goes on a second for each write that waits.

#include "faults/fake_tree_controls.h"
#include "faults/window_under_test.h"
#include "support/emulated_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::EmulatorScreen;
using testing_support::FakeTree;
using testing_support::kMiB;
using testing_support::LetTimePass;
using testing_support::ResetEmulator;
using testing_support::TimedOutWrites;
using testing_support::WindowUnderTest;

TEST(DeviceStall, CostsOneWaitARefreshAndTheNextRefreshAfterItAppearsWhole) {
    ResetEmulator();
    WindowUnderTest window;
    window.Load();
    ASSERT_EQ(TimedOutWrites(), 0u);

    FakeTree("FakeTreeStall");
    window.Memory().bytes = {8192 * kMiB, 6144 * kMiB};
    for (std::size_t refresh = 1; refresh <= 3; ++refresh) {
        LetTimePass(60);
        ASSERT_TRUE(window.Tick());
        EXPECT_EQ(TimedOutWrites(), refresh);
    }
    // The label goes on showing the status.
    EXPECT_EQ(window.Label(),
              "Unbekanntes System\nIP is 10.1.2.3\nMemory used: 2048M\nMemory free: 6144M");

    FakeTree("FakeTreeResume");
    window.Address().address = "192.168.1.20";
    LetTimePass(60);
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(TimedOutWrites(), 3u);
    EXPECT_EQ(EmulatorScreen(),
              (std::vector<std::string>{"Unbekanntes System  ", "IP is 192.168.1.20  ",
                                        "Memory used: 2048M  ", "Memory free: 6144M  "}));
    window.Close();
    EXPECT_EQ(EmulatorScreen(), std::vector<std::string>{"LCD off"});
    EXPECT_TRUE(window.toolkit.messages.empty());
}

TEST(DeviceStall, StopAndCloseWaitAtMostOnce) {
    ResetEmulator();
    WindowUnderTest window;
    window.Load();
    FakeTree("FakeTreeStall");
    LetTimePass(60);
    ASSERT_TRUE(window.Tick());
    ASSERT_EQ(TimedOutWrites(), 1u);

    // Stop writes nothing; closing switches the LCD off, which is one try a second later.
    window.ClickStartStop();
    EXPECT_EQ(window.Caption(), "Start");
    EXPECT_EQ(TimedOutWrites(), 1u);
    LetTimePass(5);
    window.Close();
    EXPECT_EQ(TimedOutWrites(), 2u);
    EXPECT_TRUE(window.toolkit.messages.empty());
}

// A device that stalls before a Start: the enable report waits once and "LCD not present" ends the
// program; the disable report still sent, in case the LCD shows older lines, adds no wait.
TEST(DeviceStall, AtStartEndsTheProgramAfterOneWait) {
    ResetEmulator();
    WindowUnderTest window;
    window.Load();
    window.ClickStartStop();
    FakeTree("FakeTreeStall");
    try {
        window.ClickStartStop();
        ADD_FAILURE() << "started on a stalled device";
    } catch (const testing_support::ProgramEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(TimedOutWrites(), 1u);
    ASSERT_EQ(window.toolkit.messages.size(), 1u);
    const testing_support::ShownMessage& shown = window.toolkit.messages.front();
    EXPECT_EQ(shown.text, "LCD not present");
    EXPECT_EQ(shown.title, "Error");
    // The cause is the wait, not the disable report after it.
    EXPECT_NE(shown.details.find("did not answer within 1 s"), std::string::npos) << shown.details;
}

}  // namespace
