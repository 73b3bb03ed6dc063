// The exact reports each LCD routine sends, through the real loader and the recording library.

#include "lcd/lcd.h"
#include "support/recording_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testing_support::RecordedLog;
using testing_support::ResetRecorder;

struct ReportCase {
    const char* name;
    std::function<std::uint32_t(iow::Handle)> call;
    std::vector<std::string> reports;
};

class LcdReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(LcdReports, SendsExactly) {
    ResetRecorder();
    const auto handle = reinterpret_cast<iow::Handle>(uintptr_t{0x5A5A1234});
    const std::uint32_t result = GetParam().call(handle);
    std::vector<std::string> writes;
    for (const auto& call : testing_support::RecordedCalls()) EXPECT_EQ(call.handle, handle);
    EXPECT_EQ(RecordedLog(), GetParam().reports);
    EXPECT_EQ(result, GetParam().reports.empty() ? 0u : 8u);
}

const std::string k14 = "IP is 10.0.0.1";  // 49 50 20 69 73 20 31 30 2E 30 2E 30 2E 31

INSTANTIATE_TEST_SUITE_P(
    Routines, LcdReports,
    ::testing::Values(
        ReportCase{"EnableOn", [](auto h) { return lcd::LcdEnable(h, 1, 1); }, {"04 01 00 00 00 00 00 00"}},
        ReportCase{"EnableOff", [](auto h) { return lcd::LcdEnable(h, 1, 0); }, {"04 00 00 00 00 00 00 00"}},
        ReportCase{"Command", [](auto h) { return lcd::LcdCommand(h, 1, 0xA5); }, {"05 01 A5 00 00 00 00 00"}},
        ReportCase{"InitNegative", [](auto h) { return lcd::LcdInit(h, 1, -1); }, {"05 03 28 01 0C 00 00 00"}},
        ReportCase{"InitZero", [](auto h) { return lcd::LcdInit(h, 1, 0); }, {"05 03 28 01 0C 00 00 00"}},
        ReportCase{"InitOne", [](auto h) { return lcd::LcdInit(h, 1, 1); }, {"05 03 38 01 0C 00 00 00"}},
        ReportCase{"InitTwo", [](auto h) { return lcd::LcdInit(h, 1, 2); }, {"05 03 38 01 0C 00 00 00"}},
        ReportCase{"EntryNone", [](auto h) { return lcd::LcdEntryMode(h, 1, 0, 0); }, {"05 01 04 00 00 00 00 00"}},
        ReportCase{"EntryIncrement", [](auto h) { return lcd::LcdEntryMode(h, 1, 1, 0); }, {"05 01 06 00 00 00 00 00"}},
        ReportCase{"EntryShift", [](auto h) { return lcd::LcdEntryMode(h, 1, 0, -1); }, {"05 01 05 00 00 00 00 00"}},
        ReportCase{"EntryBoth", [](auto h) { return lcd::LcdEntryMode(h, 1, 256, 2); }, {"05 01 07 00 00 00 00 00"}},
        ReportCase{"DisplayOnly", [](auto h) { return lcd::LcdDisplayControl(h, 1, 1, 0, 0); }, {"05 01 0C 00 00 00 00 00"}},
        ReportCase{"DisplayAllClear", [](auto h) { return lcd::LcdDisplayControl(h, 1, 0, 0, 0); }, {"05 01 08 00 00 00 00 00"}},
        ReportCase{"DisplayCursor", [](auto h) { return lcd::LcdDisplayControl(h, 1, 0, 7, 0); }, {"05 01 0A 00 00 00 00 00"}},
        ReportCase{"DisplayBlink", [](auto h) { return lcd::LcdDisplayControl(h, 1, 0, 0, -32768); }, {"05 01 09 00 00 00 00 00"}},
        ReportCase{"DisplayAll", [](auto h) { return lcd::LcdDisplayControl(h, 1, 1, 1, 1); }, {"05 01 0F 00 00 00 00 00"}},
        ReportCase{"AddressLine4", [](auto h) { return lcd::LcdSetAddress(h, 1, 0x54); }, {"05 01 D4 00 00 00 00 00"}},
        ReportCase{"AddressWithBit7", [](auto h) { return lcd::LcdSetAddress(h, 1, 0xC0); }, {"05 01 C0 00 00 00 00 00"}},
        ReportCase{"WriteEmpty", [](auto h) { return lcd::LcdWrite(h, 1, ""); }, {}},
        ReportCase{"WriteSix", [](auto h) { return lcd::LcdWrite(h, 1, "abcdef"); }, {"05 86 61 62 63 64 65 66"}},
        ReportCase{"WriteSeven", [](auto h) { return lcd::LcdWrite(h, 1, "abcdefg"); },
                   {"05 86 61 62 63 64 65 66", "05 81 67 62 63 64 65 66"}},
        ReportCase{"WriteShortFirstChunkIsZeroFilled", [](auto h) { return lcd::LcdWrite(h, 1, "ab"); },
                   {"05 82 61 62 00 00 00 00"}},
        ReportCase{"WriteFourteenKeepsStaleBytes", [](auto h) { return lcd::LcdWrite(h, 1, k14); },
                   {"05 86 49 50 20 69 73 20", "05 86 31 30 2E 30 2E 30", "05 82 2E 31 2E 30 2E 30"}},
        // Characters, not bytes, are counted and sent: "Größe €" is 7 characters in 10 bytes.
        ReportCase{"WriteCountsCharacters", [](auto h) { return lcd::LcdWrite(h, 1, "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC"); },
#ifdef _WIN32
                   // The ANSI code page of the test prefix (1252) has the euro sign at 0x80.
                   {"05 86 47 72 F6 DF 65 20", "05 81 80 72 F6 DF 65 20"}},
#else
                   {"05 86 47 72 F6 DF 65 20", "05 81 3F 72 F6 DF 65 20"}},
#endif
        ReportCase{"WriteBeyondCharacterSet", [](auto h) { return lcd::LcdWrite(h, 1, "\xE6\x97\xA5\xF0\x9F\x98\x80" "a"); },
                   {"05 83 3F 3F 61 00 00 00"}},
        ReportCase{"WriteMalformedUtf8", [](auto h) { return lcd::LcdWrite(h, 1, "a\xC3" "b\xFF"); },
                   {"05 84 61 3F 62 3F 00 00"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LcdReports, PassesThePipeAndReturnsTheLastCount) {
    ResetRecorder(reinterpret_cast<void*>(uintptr_t{1}), 3);
    EXPECT_EQ(lcd::LcdWrite(reinterpret_cast<iow::Handle>(uintptr_t{1}), 0, "abcdefgh"), 3u);
    EXPECT_EQ(RecordedLog(), (std::vector<std::string>{"05 86 61 62 63 64 65 66 pipe 0 length 8",
                                                       "05 82 67 68 63 64 65 66 pipe 0 length 8"}));
    ResetRecorder(reinterpret_cast<void*>(uintptr_t{1}), 0);
    EXPECT_EQ(lcd::LcdEnable(reinterpret_cast<iow::Handle>(uintptr_t{1}), 1, 1), 0u);
}

}  // namespace
