// Texts far longer than a line, and texts outside the LCD's character set, through the real LCD
// routines: every report stays a well-formed 8-byte report, a line gets exactly its 20 cells, and
// a character the set lacks becomes one '?' cell, never several and never a lost neighbour.

#include "lcd/display.h"
#include "lcd/lcd.h"
#include "support/recording_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


using testing_support::RecordedCalls;
using testing_support::ResetRecorder;

const auto kHandle = reinterpret_cast<iow::Handle>(uintptr_t{0x4242});

std::string Repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The display characters the recorded write reports carry, in order, checking each report's form.
std::string SentCharacters(const std::vector<RecordedCall>& calls) {
    std::string characters;
    for (const RecordedCall& call : calls) {
        EXPECT_EQ(call.kind, RecordedCall::Write);
        EXPECT_EQ(call.length, 8u);
        EXPECT_EQ(call.pipe, 1u);
        EXPECT_EQ(call.bytes[0], 0x05);
        if (call.bytes[1] & 0x80) {
            const int count = call.bytes[1] & 0x7F;
            EXPECT_GE(count, 1);
            EXPECT_LE(count, 6);
            characters.append(reinterpret_cast<const char*>(call.bytes + 2), count);
        }
    }
    return characters;
}

struct TextCase {
    const char* name;
    std::string text;
    std::string cells;  // the 20 codes the line gets
};

const std::vector<TextCase> kTexts = {
    {"TenThousandAscii", Repeat("0123456789", 1000), "01234567890123456789"},
    {"TenThousandLatin1", Repeat("\xC3\xA4", 10000), Repeat("\xE4", 20)},
    {"TenThousandOutsideTheSet", Repeat("\xE6\x97\xA5", 10000), Repeat("?", 20)},
    {"Cyrillic", "\xD0\x9F\xD0\xB0\xD0\xBC\xD1\x8F\xD1\x82\xD1\x8C: 12,5M",
     "??????: 12,5M       "},
    {"EmojiAndCombining", "\xF0\x9F\x98\x80" "e\xCC\x81" "x", "?e?x                "},
    {"ArabicDecimalSeparator", "Memory used: 12\xD9\xAB" "5M", "Memory used: 12?5M  "},
    {"MalformedBytes", Repeat("\xFF\xC3", 20), Repeat("?", 20)},
    {"EmbeddedZero", std::string("a\0b", 3), std::string("a\0b", 3) + Repeat(" ", 17)},
};

class LongText : public ::testing::TestWithParam<TextCase> {};

TEST_P(LongText, WriteLineSendsExactlyTwentyCells) {
    ResetRecorder(kHandle);
    lcd::WriteLine(kHandle, 3, GetParam().text);
    const auto calls = RecordedCalls();
    ASSERT_EQ(calls.size(), 5u);  // the address, then 6 + 6 + 6 + 2 characters
    EXPECT_EQ(calls[0].bytes[1], 0x01);
    EXPECT_EQ(calls[0].bytes[2], 0x94);
    EXPECT_EQ(SentCharacters(calls), GetParam().cells);
}

TEST_P(LongText, LcdWriteSendsOneCodePerCharacterSixToAReport) {
    ResetRecorder(kHandle);
    const std::uint32_t result = lcd::LcdWrite(kHandle, lcd::kLcdPipe, GetParam().text);
    const auto calls = RecordedCalls();
    const std::string sent = SentCharacters(calls);
    EXPECT_EQ(calls.size(), (sent.size() + 5) / 6);
    EXPECT_EQ(sent.substr(0, 20), GetParam().cells.substr(0, std::min<size_t>(20, sent.size())));
    EXPECT_EQ(result, calls.empty() ? 0u : 8u);
}

INSTANTIATE_TEST_SUITE_P(Texts, LongText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LongText, LcdWriteOfTenThousandCharactersSendsThemAll) {
    ResetRecorder(kHandle);
    const std::string text = Repeat("0123456789", 1000);
    lcd::LcdWrite(kHandle, lcd::kLcdPipe, text);
    const auto calls = RecordedCalls();
    EXPECT_EQ(calls.size(), 1667u);  // 1666 full reports and one of 4
    EXPECT_EQ(calls.back().bytes[1], 0x84);
    EXPECT_EQ(SentCharacters(calls), text);
}

}  // namespace
