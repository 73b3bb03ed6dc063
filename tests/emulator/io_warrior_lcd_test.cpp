// The IO-Warrior's LCD interface: which reports it takes, and what a person sees.

#include "emulator/model/io_warrior_lcd.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using emulator::IoWarriorLcd;
using Report = std::vector<unsigned char>;
using Screen = std::vector<std::string>;

// Passes on the report's real length, so a case can be shorter or longer than 8 bytes, and returns
// whether it was accepted.
bool Send(IoWarriorLcd& lcd, const Report& report) {
    return lcd.Accept(report.data(), report.size());
}

// The LCD as the program leaves it after opening.
IoWarriorLcd Opened() {
    IoWarriorLcd lcd;
    // The enabling report, ID 4 with a 1, has to come first, because writes are rejected while the
    // LCD is off. The next report carries three commands at once; the others carry one each.
    for (const Report& report :
         {Report{4, 1, 0, 0, 0, 0, 0, 0}, Report{5, 3, 0x38, 1, 0x0C, 0, 0, 0},
          Report{5, 1, 0x0C, 0, 0, 0, 0, 0}, Report{5, 1, 0x06, 0, 0, 0, 0, 0}}) {
        EXPECT_TRUE(Send(lcd, report));
    }
    return lcd;
}

const std::string kBlank(20, ' ');

TEST(IoWarriorLcd, IsOffUntilEnabledAndAfterDisabled) {
    IoWarriorLcd lcd;
    EXPECT_FALSE(lcd.Enabled());
    EXPECT_EQ(lcd.Screen(), Screen{"LCD off"});
    lcd = Opened();
    EXPECT_EQ(lcd.Screen(), Screen(4, kBlank));
    EXPECT_TRUE(Send(lcd, {4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(lcd.Screen(), Screen{"LCD off"});
    // Switching off is a valid report, so it does not count as rejected.
    EXPECT_EQ(lcd.Rejected(), 0u);
}

TEST(IoWarriorLcd, DataReportsWriteOnlyTheirPayload) {
    IoWarriorLcd lcd = Opened();
    // The bytes after the count's payload are what an earlier report left in the buffer.
    EXPECT_TRUE(Send(lcd, {5, 0x86, 'I', 'P', ' ', 'i', 's', ' '}));
    // In the second byte, 0x80 marks data and the low bits give the count. 0x82 thus writes only
    // "10" after the six characters of the first report, and the leftover "is" is not written
    // again.
    EXPECT_TRUE(Send(lcd, {5, 0x82, '1', '0', ' ', 'i', 's', ' '}));
    EXPECT_EQ(lcd.Screen()[0], "IP is 10" + std::string(12, ' '));
}

TEST(IoWarriorLcd, CommandReportsCanCarrySeveralCommands) {
    IoWarriorLcd lcd = Opened();
    EXPECT_TRUE(Send(lcd, {5, 0x81, 'x', 0, 0, 0, 0, 0}));
    // Without the 0x80 bit the count is of commands. They run in order: 0x01 removes the x, then
    // 0xC0 sets address 0x40, the start of row 2, where the y lands.
    EXPECT_TRUE(Send(lcd, {5, 2, 0x01, 0xC0, 0, 0, 0, 0}));  // clear, then line 2
    EXPECT_TRUE(Send(lcd, {5, 0x81, 'y', 0, 0, 0, 0, 0}));
    EXPECT_EQ(lcd.Screen(), (Screen{kBlank, "y" + std::string(19, ' '), kBlank, kBlank}));
}

struct RejectedCase {
    const char* name;
    Report report;
};

class IoWarriorLcdRejects : public ::testing::TestWithParam<RejectedCase> {};

// Each case starts from an enabled LCD showing "abc" with the counter at 3. A report that was
// carried out even in part would change the screen, the counter or the enabled state.
TEST_P(IoWarriorLcdRejects, CountsTheReportAndChangesNothing) {
    IoWarriorLcd lcd = Opened();
    Send(lcd, {5, 0x83, 'a', 'b', 'c', 0, 0, 0});
    const Screen before = lcd.Screen();
    EXPECT_FALSE(Send(lcd, GetParam().report));
    EXPECT_EQ(lcd.Rejected(), 1u);
    EXPECT_TRUE(lcd.Enabled());
    EXPECT_EQ(lcd.Screen(), before);
    EXPECT_EQ(lcd.Controller().Address(), 3);
}

// CountSeven brings all seven of its bytes, so it is the count above 6 that rejects it.
// CountAbove127 is data with a count of 127. ShorterThanItsPayload announces six bytes and brings
// three, and CountZero is followed by a clear command that must not run.
INSTANTIATE_TEST_SUITE_P(
    Reports, IoWarriorLcdRejects,
    ::testing::Values(RejectedCase{"OtherId", {6, 0x81, 'x', 0, 0, 0, 0, 0}},
                      RejectedCase{"IoPortReport", {0, 0xFF, 0xFF, 0xFF, 0xFF}},
                      RejectedCase{"CountZero", {5, 0x00, 0x01, 0, 0, 0, 0, 0}},
                      RejectedCase{"DataCountZero", {5, 0x80, 'x', 0, 0, 0, 0, 0}},
                      RejectedCase{"CountSeven", {5, 0x87, 'x', 'x', 'x', 'x', 'x', 'x', 'x'}},
                      RejectedCase{"CountAbove127", {5, 0xFF, 'x', 'x', 'x', 'x', 'x', 'x'}},
                      RejectedCase{"ShorterThanItsPayload", {5, 0x86, 'x', 'x', 'x'}},
                      RejectedCase{"OnlyAnId", {5}}, RejectedCase{"Empty", {}},
                      RejectedCase{"EnableWithTwo", {4, 2, 0, 0, 0, 0, 0, 0}},
                      RejectedCase{"EnableWithFF", {4, 0xFF, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IoWarriorLcd, RejectsWritesWhileTheLcdFunctionIsOff) {
    IoWarriorLcd lcd = Opened();
    Send(lcd, {4, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(Send(lcd, {5, 0x81, 'x', 0, 0, 0, 0, 0}));
    EXPECT_FALSE(Send(lcd, {5, 1, 0x01, 0, 0, 0, 0, 0}));
    // Counts the data report and the command report. The null report comes after this check and is
    // not part of the 2.
    EXPECT_EQ(lcd.Rejected(), 2u);
    EXPECT_FALSE(lcd.Accept(nullptr, 8));
    // Switched on again, the module still holds what it held.
    Send(lcd, {4, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(lcd.Screen(), Screen(4, kBlank));
}

TEST(IoWarriorLcd, ShowsCellsAsIso88591InUtf8) {
    IoWarriorLcd lcd = Opened();
    Send(lcd, {5, 0x86, 'A', 0xE9, 0xB7, 0xFF, 0xA0, '~'});
    Send(lcd, {5, 0x84, 0x00, 0x1F, 0x7F, 0x80, 0, 0});
    Send(lcd, {5, 0x81, 0x9F, 0, 0, 0, 0, 0});
    const std::string standIn = IoWarriorLcd::kStandIn;
    EXPECT_EQ(lcd.Screen()[0], "A\u00E9\u00B7\u00FF\u00A0~" + standIn + standIn + standIn +
                                   standIn + standIn + std::string(9, ' '));
}

TEST(IoWarriorLcd, NeverBreaksOnARandomStreamOfReports) {
    // The fixed seed makes every run send the same streams, so a failure can be repeated.
    std::mt19937 random(20260101);
    for (int stream = 0; stream < 200; ++stream) {
        IoWarriorLcd lcd;
        for (int n = 0; n < 200; ++n) {
            // Lengths run from 0 to 11, so empty, short and overlong reports all occur.
            Report report(random() % 12);
            for (auto& byte : report) byte = static_cast<unsigned char>(random());
            // Often a well-formed ID, so the controller sees many commands and data bytes.
            if (!report.empty() && random() % 2) report[0] = 4 + random() % 2;
            // A random second byte would be 0 or 1 in only 2 of 256 cases. Masking it makes the
            // LCD switch on and off often enough for writes to get through.
            if (report.size() > 1 && report[0] == 4 && random() % 2) report[1] &= 1;
            // The result is ignored, since accepting and rejecting are both fine here; what counts
            // is the state afterwards.
            lcd.Accept(report.data(), report.size());
            const Screen screen = lcd.Screen();
            ASSERT_TRUE(screen == Screen{"LCD off"} || screen.size() == 4u);
        }
        const auto& controller = lcd.Controller();
        const auto address = controller.Address();
        // The counter never rests in a gap: it is below 0x40 in CGRAM, and otherwise in 0x00 to
        // 0x27 or 0x40 to 0x67.
        ASSERT_TRUE(controller.AddressesCgram()
                        ? address < 0x40
                        : address < 0x28 || (address >= 0x40 && address < 0x68));
    }
}

}  // namespace
