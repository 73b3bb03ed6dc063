// What a person sees on the LCD when the real display handling drives the emulated device.

#include "emulator_files.h"
#include "lcd/display.h"
#include "lcd/lcd.h"
#include "support/fake_toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testing_support::EmulatorScreen;
using testing_support::FakeToolkit;
using testing_support::ProgramEnded;
using Screen = std::vector<std::string>;

// Takes at most 20 bytes: the subtraction is unsigned, so a longer text would wrap to a huge count
// and make the string constructor throw. It counts bytes, not characters, so it fits ASCII texts
// only.
std::string Padded(const std::string& text) { return text + std::string(20 - text.size(), ' '); }

class EmulatedDisplay : public testing_support::EmulatorFiles {
  protected:
    void WriteLines(const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i)
            lcd::WriteLine(handle_, static_cast<std::int16_t>(i + 1), texts[i]);
    }

    FakeToolkit toolkit_;
    // OpenDisplay replaces this handle, and a second call finds the earlier device through it.
    iow::Handle handle_ = nullptr;
};

TEST_F(EmulatedDisplay, EveryLineShowsExactlyItsOwnText) {
    lcd::OpenDisplay(handle_, toolkit_);
    EXPECT_EQ(EmulatorScreen(), Screen(4, std::string(20, ' ')));

    // The last three texts are exactly 20 characters and the first is 19, so this covers full rows
    // with nothing cut and a single blank added.
    WriteLines({"Win NT, Build 19045", "IP is 192.168.100.20", "Memory used: 5120.3M",
                "Memory free: 1234.6M"});
    EXPECT_EQ(EmulatorScreen(), (Screen{"Win NT, Build 19045 ", "IP is 192.168.100.20",
                                        "Memory used: 5120.3M", "Memory free: 1234.6M"}));

    // Shorter texts over longer ones: the rest of each row must turn blank, or the ends of the
    // earlier texts would remain.
    WriteLines({"Unbekanntes System", "IP is 10.0.0.1", "Memory used: 512M", "Memory free: 3M"});
    EXPECT_EQ(EmulatorScreen(), (Screen{Padded("Unbekanntes System"), Padded("IP is 10.0.0.1"),
                                        Padded("Memory used: 512M"), Padded("Memory free: 3M")}));

    // 25 characters, longer than a line: cut, so nothing runs on into the lines that follow.
    lcd::WriteLine(handle_, 3, "Memory used: 12345.6M abc");
    lcd::WriteLine(handle_, 4, "Memory free: 98765.4M xyz");
    EXPECT_EQ(EmulatorScreen(), (Screen{Padded("Unbekanntes System"), Padded("IP is 10.0.0.1"),
                                        "Memory used: 12345.6", "Memory free: 98765.4"}));
    EXPECT_TRUE(toolkit_.messages.empty());
}

// The emulator shows what an uncut text does to a real module, so the test above can catch it.
TEST_F(EmulatedDisplay, AnUncutTextRunsOnThroughTheAddressSpace) {
    lcd::OpenDisplay(handle_, toolkit_);
    lcd::WriteLine(handle_, 2, "IP is 10.0.0.1");
    // Goes round WriteLine, which would cut the text. Address 0x14 is the start of row 3; 20
    // characters fill that row and the other five, "M abc", continue in row 2 over "IP is".
    lcd::LcdSetAddress(handle_, lcd::kLcdPipe, 0x14);
    lcd::LcdWrite(handle_, lcd::kLcdPipe, "Memory used: 12345.6M abc");
    EXPECT_EQ(EmulatorScreen(), (Screen{std::string(20, ' '), Padded("M abc 10.0.0.1"),
                                        "Memory used: 12345.6", std::string(20, ' ')}));
}

TEST_F(EmulatedDisplay, CharactersOutsideAsciiShowAsWritten) {
    lcd::OpenDisplay(handle_, toolkit_);
    lcd::WriteLine(handle_, 2, "Grüße, Café");
    // The blanks are written out because Padded counts UTF-8 bytes: these 11 characters take 14
    // bytes, and it would add 6 blanks instead of 9.
    EXPECT_EQ(EmulatorScreen()[1], "Grüße, Café         ");
}

TEST_F(EmulatedDisplay, StartingAgainClosesTheDeviceFirstAndClearsTheLcd) {
    lcd::OpenDisplay(handle_, toolkit_);
    const iow::Handle first = handle_;
    WriteLines({"one", "two"});
    lcd::OpenDisplay(handle_, toolkit_);
    EXPECT_NE(handle_, first);
    EXPECT_EQ(EmulatorScreen(), Screen(4, std::string(20, ' ')));
    const auto log = Log();
    // Two opens and one close: the second OpenDisplay closed the first device, and the new one is
    // still open here.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("open 0x"); }),
              2);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("close 0x"); }),
              1);
}

TEST_F(EmulatedDisplay, ClosingSwitchesTheLcdOffAndReleasesTheDevice) {
    lcd::OpenDisplay(handle_, toolkit_);
    WriteLines({"one"});
    lcd::CloseDisplay(handle_);
    EXPECT_EQ(EmulatorScreen(), Screen{"LCD off"});
    // Read without waiting, because closing the device writes the screen file before it returns.
    EXPECT_EQ(Contents(ScreenPath()), "LCD off\n");
    const auto log = Log();
    ASSERT_GE(log.size(), 2u);
    // The report that disables the LCD has to precede the close, as a closed handle accepts no
    // writes. The 8 shows that it was taken whole.
    EXPECT_EQ(log[log.size() - 2], "write 1 04 00 00 00 00 00 00 00 -> 8");
    EXPECT_TRUE(log.back().starts_with("close 0x")) << log.back();
}

// One way for opening to fail: the emulator setting that causes it and the exact message the user
// then sees. The name becomes the test's suffix.
struct FatalCase {
    const char* name;
    const char* variable;
    const char* value;
    const char* message;
};

class EmulatedDisplayFatal : public EmulatedDisplay,
                             public ::testing::WithParamInterface<FatalCase> {};

TEST_P(EmulatedDisplayFatal, ShowsTheMessageAndEnds) {
    // Set before OpenDisplay, so that the device is opened under this setting.
    Configure(GetParam().variable, GetParam().value);
    testing::internal::CaptureStderr();
    try {
        lcd::OpenDisplay(handle_, toolkit_);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(toolkit_.messages,
              (std::vector<testing_support::ShownMessage>{{GetParam().message, "Error", ""}}));
    EXPECT_EQ(EmulatorScreen(), Screen{"LCD off"});
}

// A limit of 0 still lets the device open but refuses its first report, so it gives the same
// message as a mute LCD, not the one for a missing device.
INSTANTIATE_TEST_SUITE_P(
    Open, EmulatedDisplayFatal,
    ::testing::Values(FatalCase{"NoDevice", "IOWEMU_DEVICE", "none", "Can not open device!"},
                      FatalCase{"MuteLcd", "IOWEMU_DEVICE", "mute", "LCD not present"},
                      FatalCase{"UnpluggedAtOnce", "IOWEMU_UNPLUG_AFTER", "0", "LCD not present"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedDisplay, AnUnpluggedDeviceKeepsWhatItLastShowed) {
    // Open takes four reports, the first line five more (address and 20 characters).
    Configure("IOWEMU_UNPLUG_AFTER", "9");
    lcd::OpenDisplay(handle_, toolkit_);
    WriteLines({"first line", "never shown"});
    EXPECT_EQ(EmulatorScreen(), (Screen{Padded("first line"), std::string(20, ' '),
                                        std::string(20, ' '), std::string(20, ' ')}));
    // Opening again looks for the device anew and finds none, so the failure now comes from the
    // open itself, not from a write.
    try {
        lcd::OpenDisplay(handle_, toolkit_);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramEnded&) {
    }
    EXPECT_EQ(toolkit_.messages.back().text, "Can not open device!");
}

}  // namespace
