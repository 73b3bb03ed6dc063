// Why the device could not be opened or did not answer, where a person who started the program
// from the menu or at login sees it: below the message in the box, in the same words as on
// standard error. On our own device library over a fake device tree, with the real window on the
// fake toolkit.

#include "faults/fake_tree_controls.h"
#include "faults/window_under_test.h"
#include "support/emulated_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

using testing_support::FakeTree;
using testing_support::ProgramEnded;
using testing_support::ResetEmulator;
using testing_support::WindowUnderTest;

struct Cause {
    const char* what;
    std::function<void()> setUp;
    const char* message;
    // The line is the node's path and then this, or starts with it when there is no node.
    std::string pathThen;
    std::string noNodeLineStart;
};

void RefuseOpen(int error) { iow::ResolveFunction<void(int)>("FakeTreeRefuseOpen")(error); }

TEST(OpenCause, IsShownBelowTheMessageInTheWordsOfStandardError) {
    const Cause causes[] = {
        {"no node", [] { FakeTree("FakeTreeUnplug"); }, "Can not open device!", "",
         "no IO-Warrior found (no "},
        {"permission denied", [] { RefuseOpen(EACCES); }, "Can not open device!",
         ": permission denied; install Kelvora's udev rule, replug the IO-Warrior and run the "
         "program in the console session (/usr/share/doc/kelvora/README.md, \"Access to the "
         "device (Linux)\")",
         ""},
        {"busy", [] { RefuseOpen(EBUSY); }, "Can not open device!",
         ": busy; another program has the IO-Warrior open: end it first", ""},
        {"no answer at the start", [] { FakeTree("FakeTreeStall"); }, "LCD not present",
         ": did not answer within 1 s; unplug the IO-Warrior and plug it in again", ""},
    };
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.what);
        ResetEmulator();
        cause.setUp();
        WindowUnderTest window;
        testing::internal::CaptureStderr();
        try {
            window.Load();
            ADD_FAILURE() << "the program went on";
        } catch (const ProgramEnded& ended) {
            EXPECT_EQ(ended.status, 1);
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_EQ(window.toolkit.messages.size(), 1u);
        const auto& box = window.toolkit.messages.front();
        EXPECT_EQ(box.text, cause.message);
        EXPECT_EQ(box.title, "Error");
        const std::string& line = box.details;
        if (cause.pathThen.empty()) {
            EXPECT_TRUE(line.starts_with(cause.noNodeLineStart)) << line;
        } else {
            const std::string node = line.substr(0, line.find(": "));
            EXPECT_TRUE(node.ends_with("/usb/iowarrior1")) << line;
            EXPECT_EQ(line, node + cause.pathThen);
        }
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line: " << line;
        EXPECT_EQ(printed, "iowkit: " + line + "\n" + cause.message + "\n");
        EXPECT_EQ(window.Label(), "");
    }
}

}  // namespace
