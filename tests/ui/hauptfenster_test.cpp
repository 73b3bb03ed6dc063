// The main window's layout and run control, on the fake toolkit and the recording device library.

#include "ui/hauptfenster.h"
#include "support/fake_toolkit.h"
#include "support/recording_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::FakeToolkit;
using testing_support::ProgramEnded;
using testing_support::RecordedCalls;
using testing_support::RecordedLog;
using testing_support::ResetRecorder;
using testing_support::ShownMessage;
using Log = std::vector<std::string>;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Two different values, so that a call sent on the handle of an earlier open can be told from one
// on the latest.
const auto kFirstHandle = reinterpret_cast<iow::Handle>(uintptr_t{0x1111});
const auto kSecondHandle = reinterpret_cast<iow::Handle>(uintptr_t{0x2222});

// One open and four writes. The number of entries also marks where the reports of the first
// refresh begin.
const Log kOpenSequence = {"open", "04 01 00 00 00 00 00 00", "05 03 38 01 0C 00 00 00",
                           "05 01 0C 00 00 00 00 00", "05 01 06 00 00 00 00 00"};

// Code 0 makes the first line the fixed text for an unknown system, so version and build don't
// matter to these tests.
class FixedSystemInfo : public status::SystemInfo {
public:
    std::int16_t PlatformCode() override { return 0; }
    float Version() override { return 0; }
    std::uint32_t Build() override { return 0; }
};

class FixedAddress : public status::LocalAddress {
public:
    std::string LocalIP() override { return "10.1.2.3"; }
};

class SettableMemory : public status::MemoryStatus {
public:
    status::MemoryBytes Query() override { return bytes; }
    // Total and free: 8192 - 3072 leaves 5120 MiB in use, the figure in the expected lines.
    status::MemoryBytes bytes{8192 * kMiB, 3072 * kMiB};
};

// One LCD line as the reports after an open wrote it: the set-address command and its text.
struct WrittenLine {
    // An int, so that -1 can mark a report that is no address command; real commands run from 0x80
    // to 0xFF.
    int addressCommand;
    std::string text;
    bool operator==(const WrittenLine&) const = default;
};

// Lets a failed comparison print the command in hex, the way the expected values are written.
std::ostream& operator<<(std::ostream& out, const WrittenLine& line) {
    return out << std::hex << line.addressCommand << " \"" << line.text << '"';
}

// Reads back what the writes did to the LCD: each set-address command starts a line, and each
// character report adds its characters. Anything else is kept as "?" so a stray report shows.
std::vector<WrittenLine> WrittenLines(const std::vector<RecordedCall>& calls) {
    std::vector<WrittenLine> lines;
    for (const RecordedCall& call : calls) {
        // Opens and closes are left out here; tests that care about them look at RecordedLog.
        if (call.kind != RecordedCall::Write) continue;
        const unsigned char* b = call.bytes;
        if (b[0] == 0x05 && b[1] == 0x01 && (b[2] & 0x80)) {
            lines.push_back({b[2], ""});
        } else if (b[0] == 0x05 && (b[1] & 0x80) && !lines.empty()) {
            // The low seven bits of the second byte say how many characters follow, so the unused
            // bytes at the end of a report are not taken as text.
            lines.back().text.append(reinterpret_cast<const char*>(b + 2), b[1] & 0x7F);
        } else {
            // Characters that arrive before any address command end up here too.
            lines.push_back({-1, "?"});
        }
    }
    return lines;
}

// The calls after the first n.
std::vector<RecordedCall> CallsAfter(std::size_t n) {
    std::vector<RecordedCall> calls = RecordedCalls();
    // min keeps the erase inside the list when fewer than n calls were recorded; the result is
    // then empty.
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(n, calls.size())));
    return calls;
}

// The commands are 0x80 plus the line's start in the LCD's memory: 0x00, 0x40, 0x14 and 0x54. Each
// text is filled up to 20 characters so that it covers the old line.
const std::vector<WrittenLine> kRefreshLines = {{0x80, "Unbekanntes System  "},
                                                {0xC0, "IP is 10.1.2.3      "},
                                                {0x94, "Memory used: 5120M  "},
                                                {0xD4, "Memory free: 3072M  "}};
const std::string kLabelText =
    "Unbekanntes System\nIP is 10.1.2.3\nMemory used: 5120M\nMemory free: 3072M";

class HauptfensterTest : public ::testing::Test {
protected:
    // Builds the window without running it. Calling it again replaces the earlier window, and
    // toolkit_.window and memory_ then point to the new objects.
    void Create(ui::StartState startState = ui::StartState::Normal) {
        auto memory = std::make_unique<SettableMemory>();
        // Taken before the move below, since the window owns the memory source from then on. The
        // pointer holds as long as that window lives.
        memory_ = memory.get();
        window_ = std::make_unique<ui::Hauptfenster>(
            toolkit_, startState, std::make_unique<FixedSystemInfo>(),
            std::make_unique<FixedAddress>(), std::move(memory), [] { return std::string("."); });
    }
    // Creates the window and lets the toolkit deliver Load.
    void Load(iow::Handle handle = kFirstHandle) {
        // Comes before the run, so the record starts with the open that Load causes and that open
        // returns the wanted handle.
        ResetRecorder(handle);
        Create();
        // The fake toolkit delivers Load and returns 0 at once, so the test can go on to click and
        // tick.
        EXPECT_EQ(window_->Run(), 0);
    }
    // Usable only after Create, which makes the toolkit note its window.
    testing_support::FakeWindow& window() { return *toolkit_.window; }
    // at() throws when no control has this name, so a renamed control fails the test.
    testing_support::FakeLabel& txtInfo() { return window().labels.at("txtInfo"); }
    testing_support::FakeButton& btnStartStop() { return window().buttons.at("btnStartStop"); }
    testing_support::FakeTimer& myTimer() { return window().timers.at("myTimer"); }

    void ExpectRunning() {
        EXPECT_EQ(btnStartStop().caption, "Stop");
        EXPECT_TRUE(myTimer().enabled);
        EXPECT_EQ(myTimer().interval, 60000);
    }
    // What one open followed by one refresh sends, on the given handle.
    void ExpectOpenThenRefresh(iow::Handle handle) {
        Log log = RecordedLog();
        // Keeps the range below inside the log when the open stopped early.
        ASSERT_GE(log.size(), kOpenSequence.size());
        EXPECT_EQ(Log(log.begin(), log.begin() + kOpenSequence.size()), kOpenSequence);
        // Compares the whole list, so a second refresh or a stray report after the open fails as
        // well.
        EXPECT_EQ(WrittenLines(CallsAfter(kOpenSequence.size())), kRefreshLines);
        // The open is recorded with the handle it returned, so it passes this check along with the
        // writes.
        for (const RecordedCall& call : RecordedCalls()) EXPECT_EQ(call.handle, handle);
        EXPECT_EQ(txtInfo().text, kLabelText);
    }

    // Declared before window_ and so destroyed after it, because the window is built on this
    // toolkit.
    FakeToolkit toolkit_;
    std::unique_ptr<ui::Hauptfenster> window_;
    SettableMemory* memory_ = nullptr;
};

// Creates the window but doesn't run it, so the empty log at the end shows that the device is
// first opened by Load.
TEST_F(HauptfensterTest, IsCreatedWithItsLayoutAndTouchesNoDeviceBeforeLoad) {
    ResetRecorder(kFirstHandle);
    Create();
    const ui::WindowLayout& layout = window().layout;
    EXPECT_EQ(layout.caption, "LCD-Ausgabe");
    EXPECT_EQ(layout.clientWidth, 4380);
    EXPECT_EQ(layout.clientHeight, 2655);
    EXPECT_FALSE(layout.maximiseButton);

    const ui::LabelLayout& label = txtInfo().layout;
    EXPECT_EQ(label.rect.left, 240);
    EXPECT_EQ(label.rect.top, 240);
    EXPECT_EQ(label.rect.width, 3855);
    EXPECT_EQ(label.rect.height, 1575);
    EXPECT_TRUE(label.singleLineBorder);
    EXPECT_EQ(label.font.name, "Arial");
    EXPECT_EQ(label.font.pointSize, 15);
    EXPECT_TRUE(label.font.bold);
    EXPECT_EQ(label.text, "");

    const ui::ButtonLayout& button = btnStartStop().layout;
    EXPECT_EQ(button.rect.left, 3240);
    EXPECT_EQ(button.rect.top, 2040);
    EXPECT_EQ(button.rect.width, 855);
    EXPECT_EQ(button.rect.height, 375);
    EXPECT_EQ(button.caption, "Start");

    // The interval is set from the start, but the timer stays disabled, so no tick can come before
    // Load.
    EXPECT_EQ(myTimer().interval, 60000);
    EXPECT_FALSE(myTimer().enabled);
    // The counts catch an extra control, which the lookups by name would miss.
    EXPECT_EQ(window().labels.size(), 1u);
    EXPECT_EQ(window().buttons.size(), 1u);
    EXPECT_EQ(window().timers.size(), 1u);
    EXPECT_TRUE(RecordedLog().empty());
}

TEST_F(HauptfensterTest, StartStateIsTheOneAskedFor) {
    for (ui::StartState state : {ui::StartState::Normal, ui::StartState::Minimised,
                                 ui::StartState::MinimisedWithoutTaskbarButton}) {
        // A toolkit for each state, so that the layout read below belongs to the window just made.
        FakeToolkit toolkit;
        ui::Hauptfenster window(toolkit, state, std::make_unique<FixedSystemInfo>(),
                                std::make_unique<FixedAddress>(), std::make_unique<SettableMemory>(),
                                [] { return std::string("."); });
        EXPECT_EQ(toolkit.window->layout.startState, state);
    }
}

TEST_F(HauptfensterTest, LoadStartsRunningOpensTheLcdAndRefreshesOnce) {
    Load();
    ExpectRunning();
    ExpectOpenThenRefresh(kFirstHandle);
    EXPECT_TRUE(toolkit_.messages.empty());
}

TEST_F(HauptfensterTest, StopEmptiesTheLabelDisablesTheTimerAndSendsNothing) {
    Load();
    // Drops the traffic of the load, so the log at the end holds only what stopping sent.
    ResetRecorder(kFirstHandle);
    btnStartStop().Click();
    EXPECT_EQ(btnStartStop().caption, "Start");
    EXPECT_FALSE(myTimer().enabled);
    EXPECT_EQ(txtInfo().text, "");
    // The fake timer delivers a tick only while it is enabled; false means that no handler ran.
    EXPECT_FALSE(myTimer().Tick());
    EXPECT_TRUE(RecordedLog().empty());
}

TEST_F(HauptfensterTest, StartAgainOpensAgainWithoutClosingAndRefreshes) {
    Load();
    btnStartStop().Click();
    // The first click stopped the run. The next open gets another handle, so writes still going to
    // the old one would show.
    ResetRecorder(kSecondHandle);
    btnStartStop().Click();
    ExpectRunning();
    // The log has to begin with "open", so a close of the first handle before it would fail here.
    ExpectOpenThenRefresh(kSecondHandle);
}

TEST_F(HauptfensterTest, TickRefreshesWithFreshFigures) {
    Load();
    ResetRecorder(kFirstHandle);
    // Changes the source the window already owns: 8192 - 7680 leaves 512 MiB in use.
    memory_->bytes = {8192 * kMiB, 7680 * kMiB};
    ASSERT_TRUE(myTimer().Tick());
    // If a tick set up the LCD again, those reports would appear as "?" entries in this list.
    EXPECT_EQ(WrittenLines(RecordedCalls()),
              (std::vector<WrittenLine>{{0x80, "Unbekanntes System  "},
                                        {0xC0, "IP is 10.1.2.3      "},
                                        {0x94, "Memory used: 512M   "},
                                        {0xD4, "Memory free: 7680M  "}}));
    EXPECT_EQ(txtInfo().text,
              "Unbekanntes System\nIP is 10.1.2.3\nMemory used: 512M\nMemory free: 7680M");
    ExpectRunning();
}

TEST_F(HauptfensterTest, UnloadSwitchesTheLcdOffAndClosesTheLastHandle) {
    struct Case {
        const char* name;
        int clicksAfterReopen;  // 0: close while running, 1: close while stopped
    };
    for (const Case c : {Case{"running", 0}, Case{"stopped", 1}}) {
        SCOPED_TRACE(c.name);
        // Each round builds a new window, so the second doesn't depend on how the first one ended.
        Load(kFirstHandle);
        btnStartStop().Click();
        ResetRecorder(kSecondHandle);
        btnStartStop().Click();
        // The window is running again at this point; one more click stops it, which is the second
        // case.
        for (int i = 0; i < c.clicksAfterReopen; ++i) btnStartStop().Click();
        // Clears the record again so that only the traffic of the unload is left.
        ResetRecorder(kSecondHandle);
        window().Close();
        char close[32];
        std::snprintf(close, sizeof close, "close %p", kSecondHandle);
        // The LCD is switched off first, as that write still needs the open handle. The result is
        // the same whether the window was running or stopped.
        EXPECT_EQ(RecordedLog(), (Log{"04 00 00 00 00 00 00 00", close}));
        EXPECT_EQ(RecordedCalls().front().handle, kSecondHandle);
    }
}

TEST_F(HauptfensterTest, OpenFailureDuringLoadShowsTheMessageAndEndsBeforeAnyStatus) {
    struct Case {
        const char* name;
        iow::Handle openResult;
        // Each write answers with this number. 0 instead of the 8 bytes asked for stands for an
        // LCD that doesn't answer.
        std::uint32_t writeResult;
        ShownMessage message;
        Log log;
    };
    // Without a device nothing is written after the open. When the LCD doesn't answer, the first
    // report is followed by the one that switches it off, and the log holds no close.
    const Case cases[] = {
        {"no device", nullptr, testing_support::kEchoLength, {"Can not open device!", "Error", ""}, {"open"}},
        {"LCD not answering", kFirstHandle, 0, {"LCD not present", "Error", ""},
         {"open", "04 01 00 00 00 00 00 00", "04 00 00 00 00 00 00 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeToolkit toolkit;
        ResetRecorder(c.openResult, c.writeResult);
        ui::Hauptfenster window(toolkit, ui::StartState::Normal, std::make_unique<FixedSystemInfo>(),
                                std::make_unique<FixedAddress>(), std::make_unique<SettableMemory>(),
                                [] { return std::string("."); });
        testing::internal::CaptureStderr();
        // The fake toolkit ends the program by throwing, which leaves Run at the point where the
        // real program would stop.
        try {
            window.Run();
            // Reached only if Run returns, that is if the failed open didn't end the program.
            ADD_FAILURE() << "the program did not end";
        } catch (const ProgramEnded& ended) {
            EXPECT_EQ(ended.status, 1);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(toolkit.messages, std::vector<ShownMessage>{c.message});
        EXPECT_EQ(RecordedLog(), c.log);
        // Still empty, so the program ended before a refresh could write to the label.
        EXPECT_EQ(toolkit.window->labels.at("txtInfo").text, "");
    }
}

}  // namespace
