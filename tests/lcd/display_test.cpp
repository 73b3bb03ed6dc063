// Display handling on the recording device library.

#include "lcd/display.h"
#include "support/fake_toolkit.h"
#include "support/recording_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::FakeToolkit;
using testing_support::ProgramEnded;
using testing_support::RecordedLog;
using testing_support::ResetRecorder;
using Log = std::vector<std::string>;

// The recorder hands this made-up pointer back from open. The tests only pass it on and compare
// it, so it need not point at anything.
const auto kHandle = reinterpret_cast<iow::Handle>(uintptr_t{0x77});

// One successful open: the open call, then the reports that LcdEnable (on), LcdInit with 1,
// LcdDisplayControl (display only) and LcdEntryMode (increment) send, in that order.
const Log kOpenSequence = {"open", "04 01 00 00 00 00 00 00", "05 03 38 01 0C 00 00 00",
                           "05 01 0C 00 00 00 00 00", "05 01 06 00 00 00 00 00"};

TEST(Display, OpensAndInitialisesTheLcd) {
    ResetRecorder(kHandle);
    FakeToolkit toolkit;
    // Starts as null, so the comparison with kHandle below proves that OpenDisplay stored the
    // opened handle through its reference.
    iow::Handle handle = nullptr;
    lcd::OpenDisplay(handle, toolkit);
    EXPECT_EQ(handle, kHandle);
    EXPECT_EQ(RecordedLog(), kOpenSequence);
    EXPECT_TRUE(toolkit.messages.empty());
}

TEST(Display, OpeningAgainDoesNotCloseTheEarlierHandle) {
    ResetRecorder(kHandle);
    FakeToolkit toolkit;
    iow::Handle handle = nullptr;
    lcd::OpenDisplay(handle, toolkit);
    // The handle still holds the first open's result here. A close of it would appear in the log
    // as an extra "close" entry between the two sequences and fail the comparison.
    lcd::OpenDisplay(handle, toolkit);
    Log twice = kOpenSequence;
    twice.insert(twice.end(), kOpenSequence.begin(), kOpenSequence.end());
    EXPECT_EQ(RecordedLog(), twice);
}

// One way for opening to fail. openResult is what the recorder answers to open, writeResult the
// count it answers to each write, and message the text expected both on stderr and in the error
// box.
struct FatalCase {
    const char* name;
    void* openResult;
    uint32_t writeResult;
    const char* message;
    Log log;
};

class DisplayFatal : public ::testing::TestWithParam<FatalCase> {};

// An LCD that did not answer the enable report is asked to switch off before the program ends,
// in case it still shows an earlier program's lines; nothing else is sent, and nothing is closed.
TEST_P(DisplayFatal, ShowsTheMessageAndEndsWithNothingButTheDisableReportSentAfter) {
    const FatalCase& c = GetParam();
    ResetRecorder(c.openResult, c.writeResult);
    FakeToolkit toolkit;
    iow::Handle handle = nullptr;
    testing::internal::CaptureStderr();
    // With the fake toolkit, the end of the program arrives as a ProgramEnded exception, so the
    // test survives it and can check the status, the output and the log afterwards.
    try {
        lcd::OpenDisplay(handle, toolkit);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    // The recording library is another maker's as far as the program can tell (it exports the three
    // functions and no more): the box says what it always said, and nothing below.
    EXPECT_EQ(toolkit.messages,
              (std::vector<testing_support::ShownMessage>{{c.message, "Error", ""}}));
    EXPECT_EQ(RecordedLog(), c.log);  // in particular, no close
}

// A null open result stops before any report is written. A count of 7 for the 8-byte enable report
// fails just as 0 does. The recorder gives the disable report the same bad count, and the program
// still ends with the one message.
INSTANTIATE_TEST_SUITE_P(
    Open, DisplayFatal,
    ::testing::Values(FatalCase{"NoDevice", nullptr, testing_support::kEchoLength, "Can not open device!", {"open"}},
                      FatalCase{"LcdNotAnswering", kHandle, 0, "LCD not present",
                                {"open", "04 01 00 00 00 00 00 00", "04 00 00 00 00 00 00 00"}},
                      FatalCase{"EnableShort", kHandle, 7, "LCD not present",
                                {"open", "04 01 00 00 00 00 00 00", "04 00 00 00 00 00 00 00"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* name;
    std::int16_t line;
    std::string text;
    Log reports;
};

class DisplayLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DisplayLine, WritesExactlyTheTwentyCellsOfTheLine) {
    ResetRecorder(kHandle);
    lcd::WriteLine(kHandle, GetParam().line, GetParam().text);
    EXPECT_EQ(RecordedLog(), GetParam().reports);
}

// "Memory used: 512M" padded: 4D 65 6D 6F 72 79 | 20 75 73 65 64 3A | 20 35 31 32 4D 20 | 20 20
INSTANTIATE_TEST_SUITE_P(
    Lines, DisplayLine,
    ::testing::Values(
        LineCase{"Line1Empty", 1, "",
                 {"05 01 80 00 00 00 00 00", "05 86 20 20 20 20 20 20", "05 86 20 20 20 20 20 20",
                  "05 86 20 20 20 20 20 20", "05 82 20 20 20 20 20 20"}},
        LineCase{"Line2", 2, "IP is 10.0.0.1",
                 {"05 01 C0 00 00 00 00 00", "05 86 49 50 20 69 73 20", "05 86 31 30 2E 30 2E 30",
                  "05 86 2E 31 20 20 20 20", "05 82 20 20 20 20 20 20"}},
        LineCase{"Line3Padded", 3, "Memory used: 512M",
                 {"05 01 94 00 00 00 00 00", "05 86 4D 65 6D 6F 72 79", "05 86 20 75 73 65 64 3A",
                  "05 86 20 35 31 32 4D 20", "05 82 20 20 31 32 4D 20"}},
        LineCase{"Line4CutAtTwenty", 4, "Memory free: 123456.7M",
                 {"05 01 D4 00 00 00 00 00", "05 86 4D 65 6D 6F 72 79", "05 86 20 66 72 65 65 3A",
                  "05 86 20 31 32 33 34 35", "05 82 36 2E 32 33 34 35"}},
        LineCase{"CutCountsCharacters", 1, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F abcdefghijklmnopq",
                 {"05 01 80 00 00 00 00 00", "05 86 E4 F6 FC DF 20 61", "05 86 62 63 64 65 66 67",
                  "05 86 68 69 6A 6B 6C 6D", "05 82 6E 6F 6A 6B 6C 6D"}},
        LineCase{"LineZeroIsLine1", 0, "x",
                 {"05 01 80 00 00 00 00 00", "05 86 78 20 20 20 20 20", "05 86 20 20 20 20 20 20",
                  "05 86 20 20 20 20 20 20", "05 82 20 20 20 20 20 20"}},
        LineCase{"LineFiveIsLine1", 5, "", {"05 01 80 00 00 00 00 00", "05 86 20 20 20 20 20 20",
                                           "05 86 20 20 20 20 20 20", "05 86 20 20 20 20 20 20",
                                           "05 82 20 20 20 20 20 20"}},
        LineCase{"NegativeLineIsLine1", -3, "", {"05 01 80 00 00 00 00 00", "05 86 20 20 20 20 20 20",
                                                "05 86 20 20 20 20 20 20", "05 86 20 20 20 20 20 20",
                                                "05 82 20 20 20 20 20 20"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Display, CloseSwitchesTheLcdOffAndClosesTheHandle) {
    ResetRecorder(kHandle);
    lcd::CloseDisplay(kHandle);
    char close[32];
    // The text %p gives differs between C libraries, so the expected entry is formatted at run
    // time instead of written out.
    std::snprintf(close, sizeof close, "close %p", kHandle);
    // The disable report has to come first, as it needs the handle still open.
    EXPECT_EQ(RecordedLog(), (Log{"04 00 00 00 00 00 00 00", close}));
}

}  // namespace
