// One status refresh: the label's four lines and the four LCD lines, on fake sources and the
// recording device library.

#include "status/refresh.h"
#include "status/fake_sources.h"
#include "support/fake_toolkit.h"
#include "support/recording_device.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using testing_support::FakeLabel;
using testing_support::FakeLocalAddress;
using testing_support::FakeMemoryStatus;
using testing_support::FakeSystemInfo;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Any value that isn't null will do, since the recording library stores the handle and never
// follows it.
const auto kHandle = reinterpret_cast<iow::Handle>(uintptr_t{0x4711});

// What each LCD line was sent, put together from the reports: a set-address command starts a
// line, and display characters go to the line last addressed.
std::map<int, std::string> LcdLines() {
    const std::map<unsigned char, int> lineAt = {{0x00, 1}, {0x40, 2}, {0x14, 3}, {0x54, 4}};
    std::map<int, std::string> lines;
    int line = 0;
    for (const RecordedCall& call : testing_support::RecordedCalls()) {
        // A refresh may only write, so an open or close in the record fails here.
        EXPECT_EQ(call.kind, RecordedCall::Write);
        EXPECT_EQ(call.handle, kHandle);
        EXPECT_EQ(call.length, 8u);
        if (call.bytes[0] != 0x05) continue;
        // The low seven bits hold the number of bytes that follow; the top bit tells characters
        // from commands.
        const unsigned count = call.bytes[1] & 0x7F;
        if (!(call.bytes[1] & 0x80) && count == 1 && (call.bytes[2] & 0x80)) {
            // at() throws for an address that starts no line, which fails the test.
            line = lineAt.at(call.bytes[2] & 0x7F);
            EXPECT_FALSE(lines.contains(line)) << "line " << line << " addressed twice";
            // Creates the entry even if no characters follow, so a line that was addressed but
            // left empty still shows up.
            lines[line];
        } else if (call.bytes[1] & 0x80) {
            lines[line].append(reinterpret_cast<const char*>(call.bytes + 2), count);
        }
    }
    return lines;
}

struct Sources {
    FakeSystemInfo sysinfo{2, 6.1f, 7601};
    // The first address is for the label and the second for the LCD, so a reused reading would
    // show.
    FakeLocalAddress socket{{"192.168.1.5", "10.0.0.7"}};
    // Total 4 GiB; the first two readings (label) and the last two (LCD) differ.
    FakeMemoryStatus memory{{{4096 * kMiB, 1024 * kMiB},
                             {4096 * kMiB, 1024 * kMiB},
                             {4096 * kMiB, 3583 * kMiB + 314573},
                             {4096 * kMiB, 512 * kMiB + 419430}}};
    FakeLabel label{{}};
    void Refresh(const char* separator = ".") {
        // LcdLines expects kHandle on each call, so the refresh has to use the same one.
        status::RefreshStatus(label, sysinfo, socket, memory, separator, kHandle);
    }
};

// The LCD takes its used figure from the third memory reading, 4096 - 3583.3 = 512.7, and its free
// figure from the fourth, 512.4. They don't add up to the total because each comes from its own
// reading.
TEST(RefreshStatus, WritesFourLabelLinesAndTheLcdFromFreshReadings) {
    testing_support::ResetRecorder(kHandle);
    Sources sources;
    sources.label.text = "old text";
    sources.Refresh();
    EXPECT_EQ(sources.label.text,
              "Win NT, Build 7601\nIP is 192.168.1.5\nMemory used: 3072M\nMemory free: 1024M");
    EXPECT_EQ(LcdLines(), (std::map<int, std::string>{{1, "Win NT, Build 7601  "},
                                                      {2, "IP is 10.0.0.7      "},
                                                      {3, "Memory used: 512.7M "},
                                                      {4, "Memory free: 512.4M "}}));
}

TEST(RefreshStatus, ReadsTheOsOnceAndAddressAndMemoryTwice) {
    testing_support::ResetRecorder(kHandle);
    Sources sources;
    sources.Refresh();
    EXPECT_EQ(sources.sysinfo.codeReads, 1);
    EXPECT_EQ(sources.sysinfo.versionReads, 1);
    EXPECT_EQ(sources.sysinfo.buildReads, 1);
    EXPECT_EQ(sources.socket.readings.count, 2u);
    // Used and free each take a reading of their own, for the label and again for the LCD: 2 * 2 =
    // 4.
    EXPECT_EQ(sources.memory.readings.count, 4u);
}

TEST(RefreshStatus, UnknownSystemIsNamedOnLabelAndLcd) {
    testing_support::ResetRecorder(kHandle);
    Sources sources;
    sources.sysinfo.code = 0;
    sources.Refresh();
    EXPECT_EQ(sources.label.text.substr(0, sources.label.text.find('\n')), "Unbekanntes System");
    EXPECT_EQ(LcdLines().at(1), "Unbekanntes System  ");
    // The name for code 0 holds no version or build, so neither is asked for.
    EXPECT_EQ(sources.sysinfo.versionReads, 0);
    EXPECT_EQ(sources.sysinfo.buildReads, 0);
}

TEST(RefreshStatus, OtherCodeGivesAnEmptyFirstLineAndABlankLcdLine) {
    testing_support::ResetRecorder(kHandle);
    Sources sources;
    sources.sysinfo.code = 3;
    sources.Refresh(",");
    EXPECT_EQ(sources.label.text, "\nIP is 192.168.1.5\nMemory used: 3072M\nMemory free: 1024M");
    // Twenty spaces are still sent, which wipes whatever the line showed before.
    EXPECT_EQ(LcdLines().at(1), std::string(20, ' '));
    EXPECT_EQ(sources.sysinfo.versionReads, 0);
}

// Records each SetText and answers Text() with how many came before, so the test sees that the
// first step replaces and every later one appends to what the label itself holds.
class RecordingLabel : public ui::Label {
  public:
    void SetText(const std::string& value) override {
        // Adds to the text instead of replacing it, so the whole history of calls can be compared
        // at the end.
        text += "[" + value + "]";
        ++sets;
    }
    std::string Text() const override { return "<" + std::to_string(sets) + ">"; }
    std::string text;
    int sets = 0;
};

TEST(RefreshStatus, SetsTheLabelOnceThenAppendsToItsText) {
    testing_support::ResetRecorder(kHandle);
    Sources sources;
    RecordingLabel label;
    status::RefreshStatus(label, sources.sysinfo, sources.socket, sources.memory, ".", kHandle);
    // <1> means that one SetText came before the address line was added. The first three pieces
    // end with a line break and the last doesn't.
    EXPECT_EQ(label.text,
              "[Win NT, Build 7601\n][<1>IP is 192.168.1.5\n][<2>Memory used: 3072M\n]"
              "[<3>Memory free: 1024M]");
}

TEST(RefreshStatus, WindowsNinetyFiveLineRunsPastTheLcdLine) {
    testing_support::ResetRecorder(kHandle);
    Sources sources;
    sources.sysinfo = FakeSystemInfo(1, 4.1f, 222);
    sources.Refresh();
    EXPECT_TRUE(sources.label.text.starts_with("Windows 9x/ME, Version 4.1, Build 222\n"));
    // The label keeps the full line, while the LCD gets its first 20 characters, cut in the middle
    // of "Version".
    EXPECT_EQ(LcdLines().at(1), "Windows 9x/ME, Versi");
}

}  // namespace
