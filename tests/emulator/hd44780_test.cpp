// The HD44780 model: addressing, the commands, and what the 4x20 glass shows.

#include "emulator/model/hd44780.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using emulator::Hd44780;

// The cast keeps a character's byte value whatever the sign of char. The bytes go wherever the
// last address command points: to the display's text, or to CGRAM after a 0x40 command.
void Write(Hd44780& lcd, const std::string& text) {
    for (char c : text) lcd.Data(static_cast<std::uint8_t>(c));
}

// Each row keeps its trailing spaces, so an expected row has to be padded to the full 20
// characters.
std::vector<std::string> Rows(const Hd44780& lcd) {
    std::vector<std::string> rows;
    for (const auto& cells : lcd.Visible()) rows.emplace_back(cells.begin(), cells.end());
    return rows;
}

const std::string kBlank(20, ' ');

// A display as the program leaves it after opening: 2 lines, 8 bit, cleared, on, incrementing.
Hd44780 Initialised() {
    Hd44780 lcd;
    // 0x38 selects 8 bit and two lines, 0x01 clears, 0x0C turns the display on without cursor or
    // blinking, and 0x06 makes the counter go up without shifting. The tests that write text rely
    // on the counter standing at 0 afterwards.
    for (std::uint8_t command : {0x38, 0x01, 0x0C, 0x0C, 0x06}) lcd.Command(command);
    return lcd;
}

TEST(Hd44780, PowersOnClearedWithTheDisplayOff) {
    Hd44780 lcd;
    EXPECT_FALSE(lcd.DisplayOn());
    EXPECT_TRUE(lcd.Increments());
    EXPECT_FALSE(lcd.ShiftsOnWrite());
    EXPECT_TRUE(lcd.EightBit());
    EXPECT_FALSE(lcd.TwoLines());
    EXPECT_EQ(lcd.Address(), 0);
    // The first and last cells of both 40-cell lines: 0x00 to 0x27 and 0x40 to 0x67.
    for (int a : {0x00, 0x27, 0x40, 0x67}) EXPECT_EQ(lcd.DdramAt(a), ' ');
    // With the display off, the text must not reach the glass, so all four rows are still blank.
    Write(lcd, "hidden");
    EXPECT_EQ(Rows(lcd), std::vector<std::string>(4, kBlank));
}

TEST(Hd44780, FunctionSetIsTracked) {
    Hd44780 lcd;
    // 0x20 marks the function set command and 0x08 selects two lines; the missing 0x10 means 4
    // bit.
    lcd.Command(0x28);
    EXPECT_FALSE(lcd.EightBit());
    EXPECT_TRUE(lcd.TwoLines());
    // 0x34 is 0x20 with 0x10 (8 bit) and 0x04 (large font). Without 0x08 it goes back to one line,
    // so all three settings differ from the command before.
    lcd.Command(0x34);
    EXPECT_TRUE(lcd.EightBit());
    EXPECT_FALSE(lcd.TwoLines());
    EXPECT_TRUE(lcd.LargeFont());
}

// One run of the counter over the end of a line. The test reads addresses up to index 3, so each
// case needs four of them.
struct WrapCase {
    const char* name;
    std::uint8_t entryMode;
    std::uint8_t start;
    std::vector<std::uint8_t> addresses;  // where "ABC" lands, then where the counter stands
};

class Hd44780Wrap : public ::testing::TestWithParam<WrapCase> {};

// In the first case the counter starts at 0x26: A lands there and B at 0x27, the end of the first
// line. The counter then skips 0x28 to 0x3F, so C lands at 0x40 and the counter stops at 0x41.
TEST_P(Hd44780Wrap, TheAddressCounterRunsAcrossTheGaps) {
    const WrapCase& c = GetParam();
    Hd44780 lcd = Initialised();
    lcd.Command(c.entryMode);
    lcd.Command(0x80 | c.start);
    Write(lcd, "ABC");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lcd.DdramAt(c.addresses[i]), "ABC"[i]) << i;
    EXPECT_EQ(lcd.Address(), c.addresses[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Counter, Hd44780Wrap,
    ::testing::Values(WrapCase{"IncrementFirstToSecondLine", 0x06, 0x26, {0x26, 0x27, 0x40, 0x41}},
                      WrapCase{"IncrementSecondToFirstLine", 0x06, 0x66, {0x66, 0x67, 0x00, 0x01}},
                      WrapCase{"DecrementSecondToFirstLine", 0x04, 0x41, {0x41, 0x40, 0x27, 0x26}},
                      WrapCase{"DecrementFirstToSecondLine", 0x04, 0x01, {0x01, 0x00, 0x67, 0x66}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hd44780, TheGlassShowsTheLinesInTheOrderOfA4x20Module) {
    Hd44780 lcd = Initialised();
    // 40 cells from 0x00 fill rows 1 and 3; the counter then goes on to the second line.
    Write(lcd,
          "aaaaaaaaaaaaaaaaaaaacccccccccccccccccccc"
          "bbbbbbbbbbbbbbbbbbbbdddddddddddddddddddd");
    // The second 20 characters show up in row 3, not row 2: the first line's cells from 0x14 on
    // are row 3, and the second line's cells from 0x54 on are row 4.
    EXPECT_EQ(Rows(lcd), (std::vector<std::string>{std::string(20, 'a'), std::string(20, 'b'),
                                                   std::string(20, 'c'), std::string(20, 'd')}));
}

TEST(Hd44780, SetAddressWritesWhereTheRowStarts) {
    Hd44780 lcd = Initialised();
    // Each command is 0x80 with the address of a row's first cell: 0x54, 0x14, 0x40 and 0x00.
    // Going from the bottom row up, no text can land in its place just by running on from the one
    // before.
    const std::pair<std::uint8_t, const char*> writes[] = {
        {0xD4, "four"}, {0x94, "three"}, {0xC0, "two"}, {0x80, "one"}};
    for (const auto& [command, text] : writes) {
        lcd.Command(command);
        Write(lcd, text);
    }
    EXPECT_EQ(Rows(lcd), (std::vector<std::string>{
                             "one" + std::string(17, ' '), "two" + std::string(17, ' '),
                             "three" + std::string(15, ' '), "four" + std::string(16, ' ')}));
}

TEST(Hd44780, AnAddressInAGapLandsWhereTheCounterWouldGoNext) {
    Hd44780 lcd = Initialised();
    // 0x30 lies between the lines, in 0x28 to 0x3F, and moves on to 0x40. 0x7F lies after the
    // second line and wraps to 0x00.
    lcd.Command(0x80 | 0x30);
    EXPECT_EQ(lcd.Address(), 0x40);
    lcd.Command(0x80 | 0x7F);
    EXPECT_EQ(lcd.Address(), 0x00);
}

TEST(Hd44780, ClearFillsWithSpacesAndGoesBackToAnIncrementingStart) {
    Hd44780 lcd = Initialised();
    // The text, the shift and the decrement mode each leave something for the clear to undo;
    // without them the checks below would hold even if it reset nothing.
    lcd.Command(0x80 | 0x45);
    Write(lcd, "text");
    lcd.Command(0x18);  // shift the display
    lcd.Command(0x04);  // decrement
    lcd.Command(0x01);
    EXPECT_EQ(lcd.Address(), 0);
    EXPECT_TRUE(lcd.Increments());
    EXPECT_EQ(lcd.DisplayShift(), 0);
    EXPECT_EQ(Rows(lcd), std::vector<std::string>(4, kBlank));
}

TEST(Hd44780, HomeKeepsTheTextAndUndoesTheShift) {
    Hd44780 lcd = Initialised();
    Write(lcd, "hello");
    // Shifts the display right, so that the row would read one cell later if home left the shift
    // in place.
    lcd.Command(0x1C);
    lcd.Command(0x02);
    EXPECT_EQ(lcd.Address(), 0);
    EXPECT_EQ(lcd.DisplayShift(), 0);
    EXPECT_EQ(Rows(lcd)[0], "hello" + std::string(15, ' '));
}

TEST(Hd44780, DecrementWritesRightToLeft) {
    Hd44780 lcd = Initialised();
    lcd.Command(0x04);
    // Starting at cell 4, a lands there and e at cell 0, so the row reads backwards.
    lcd.Command(0x80 | 0x04);
    Write(lcd, "abcde");
    EXPECT_EQ(Rows(lcd)[0], "edcba" + std::string(15, ' '));
}

TEST(Hd44780, ShiftOnWriteMovesTheDisplayWithTheText) {
    Hd44780 lcd = Initialised();
    lcd.Command(0x07);  // increment, shift: each character pushes the display one to the left
    lcd.Command(0x80 | 0x14);  // start off the right edge of row 1
    Write(lcd, "abc");
    EXPECT_EQ(lcd.DisplayShift(), 3);
    // With a shift of 3, row 1 shows cells 3 to 22. The text in cells 20 to 22 therefore fills its
    // last three columns.
    EXPECT_EQ(Rows(lcd)[0], std::string(17, ' ') + "abc");

    lcd.Command(0x05);  // decrement, shift: the display moves back to the right
    Write(lcd, "x");
    EXPECT_EQ(lcd.DisplayShift(), 2);
}

TEST(Hd44780, DisplayShiftWrapsWithinEachLine) {
    Hd44780 lcd = Initialised();
    Write(lcd, "a");
    // 0x27 is the last cell of the first line, the neighbour of cell 0 once the line is shifted
    // round.
    lcd.Command(0x80 | 0x27);
    Write(lcd, "z");
    lcd.Command(0x1C);  // display right: the last cell of the line comes in on the left
    EXPECT_EQ(Rows(lcd)[0], "za" + std::string(18, ' '));
    lcd.Command(0x18);
    lcd.Command(0x18);  // display left twice: cell 0 leaves row 1 and comes in at the end of row 3
    EXPECT_EQ(lcd.DisplayShift(), 1);
    EXPECT_EQ(Rows(lcd)[0], std::string(20, ' '));
    // With a shift of 1, row 3 shows cells 21 to 39 and then cell 0, which puts z from cell 39
    // directly before a.
    EXPECT_EQ(Rows(lcd)[2], std::string(18, ' ') + "za");
}

TEST(Hd44780, CursorShiftMovesTheCounterAcrossTheGap) {
    Hd44780 lcd = Initialised();
    lcd.Command(0x80 | 0x27);
    // 0x14 moves the cursor right and 0x10 moves it left. Neither has the 0x08 bit that makes it a
    // display shift, so DisplayShift stays 0.
    lcd.Command(0x14);
    EXPECT_EQ(lcd.Address(), 0x40);
    lcd.Command(0x10);
    EXPECT_EQ(lcd.Address(), 0x27);
    EXPECT_EQ(lcd.DisplayShift(), 0);
}

TEST(Hd44780, DisplayOffBlanksTheGlassAndOnBringsTheTextBack) {
    Hd44780 lcd = Initialised();
    Write(lcd, "kept");
    lcd.Command(0x08);
    EXPECT_EQ(Rows(lcd), std::vector<std::string>(4, kBlank));
    lcd.Command(0x0F);
    EXPECT_TRUE(lcd.CursorOn());
    EXPECT_TRUE(lcd.BlinkOn());
    EXPECT_EQ(Rows(lcd)[0], "kept" + std::string(16, ' '));
}

TEST(Hd44780, CgramWritesLeaveTheDisplayAlone) {
    Hd44780 lcd = Initialised();
    // 0x40 sets a CGRAM address, here 0x3F, the last one. Data bytes go to CGRAM from now on.
    lcd.Command(0x40 | 0x3F);
    EXPECT_TRUE(lcd.AddressesCgram());
    lcd.Data(0x1F);
    lcd.Data(0x11);  // the CGRAM counter wraps from 0x3F to 0x00
    EXPECT_EQ(lcd.CgramAt(0x3F), 0x1F);
    EXPECT_EQ(lcd.CgramAt(0x00), 0x11);
    EXPECT_EQ(Rows(lcd), std::vector<std::string>(4, kBlank));
    // A display address command leads writes back to the text; without it the x would go into
    // CGRAM.
    lcd.Command(0x80);
    Write(lcd, "x");
    EXPECT_EQ(Rows(lcd)[0], "x" + std::string(19, ' '));
}

}  // namespace
