// A device that is unplugged while the program runs and plugged in again: our own device library
// finds it again by itself, so the next refresh after the replug appears whole on the LCD, with no
// Stop and Start. On the library's device set and Linux backend over a fake device tree.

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
using testing_support::WindowUnderTest;

TEST(DeviceRecovery, TheNextRefreshAfterAReplugAppearsWhole) {
    ResetEmulator();
    WindowUnderTest window;
    window.Load();
    ASSERT_EQ(EmulatorScreen(), (std::vector<std::string>{"Unbekanntes System  ", "IP is 10.1.2.3      ",
                                                          "Memory used: 3072M  ", "Memory free: 5120M  "}));

    FakeTree("FakeTreeUnplug");
    window.Memory().bytes = {8192 * kMiB, 6144 * kMiB};
    LetTimePass(60);
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.Label(), "Unbekanntes System\nIP is 10.1.2.3\nMemory used: 2048M\nMemory free: 6144M");

    FakeTree("FakeTreePlug");
    window.Address().address = "192.168.1.20";
    LetTimePass(60);
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(EmulatorScreen(), (std::vector<std::string>{"Unbekanntes System  ", "IP is 192.168.1.20  ",
                                                          "Memory used: 2048M  ", "Memory free: 6144M  "}));
    window.Close();
    EXPECT_TRUE(window.toolkit.messages.empty());
}

}  // namespace
