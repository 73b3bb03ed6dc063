// The device set on the Windows backend, run on a fake list of HID device interfaces: which
// interface it picks, the report sizes it writes with and without report IDs, and what happens
// when a device stops answering (also inside WriteFile), goes away and comes back, or cannot be
// opened.

#include "iowkit/backend_windows.h"
#include "iowkit/device_set.h"
#include "iowkit/device_set_checks.h"
#include "iowkit/fake_hid_stack.h"
#include "iowkit/program_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using iowkit_testing::FakeHidInterface;
using iowkit_testing::FakeHidStack;
using iowkit_testing::kOpenReports;
using iowkit_testing::Refresh;
using iowkit_testing::Report;
using iowkit_testing::WriteAll;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Paths as Windows lists them: the instance part differs for each plug.
std::wstring PathOf(const wchar_t* ids, const wchar_t* instance) {
    return std::wstring(L"\\\\?\\hid#") + ids + L"#" + instance +
           L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

const FakeHidInterface kIow40Pins{
    PathOf(L"VID_07C0&PID_1500&MI_00", L"7&1a2b&0&0000"), 0x07C0, 0x1500, L"00001A2B", 5, 5};
// The LCD interfaces with report IDs in their descriptors (lengths 8 and 64); without them, the
// stack counts a 0 ID byte in (9 and 65).
const FakeHidInterface kIow40Lcd{
    PathOf(L"VID_07C0&PID_1500&MI_01", L"7&1a2c&0&0000"), 0x07C0, 0x1500, L"00001A2B", 8, 8, true};
const FakeHidInterface kIow56Pins{
    PathOf(L"vid_07c0&pid_1503&mi_00", L"7&3c4d&0&0000"), 0x07C0, 0x1503, L"00003C4D", 8, 8};
const FakeHidInterface kIow56Lcd{PathOf(L"vid_07c0&pid_1503&mi_01", L"7&3c4e&0&0000"),
                                 0x07C0,
                                 0x1503,
                                 L"00003C4D",
                                 64,
                                 64,
                                 true};

FakeHidInterface WithoutReportIds(FakeHidInterface entry) {
    ++entry.outputReportLength;
    ++entry.inputReportLength;
    entry.outputReportIds = false;
    return entry;
}
// Other HID devices: a keyboard's second interface, and an IO-Warrior product we do not know.
const FakeHidInterface kKeyboard{
    PathOf(L"vid_046d&pid_c31c&mi_01", L"7&9f9f&0&0000"), 0x046D, 0xC31C, L"", 8, 8};
const FakeHidInterface kUnknownProduct{
    PathOf(L"vid_07c0&pid_1599&mi_01", L"7&5e5e&0&0000"), 0x07C0, 0x1599, L"00005E5E", 8, 8};

std::string Utf8(const std::wstring& path) { return std::string(path.begin(), path.end()); }

Report Padded(Report report, std::size_t size) {
    report.resize(size, 0);
    return report;
}

class WindowsBackendTest : public ::testing::Test {
  protected:
    explicit WindowsBackendTest(FakeHidStack::Writes writes = FakeHidStack::Writes::Pending)
        : hid(writes),
          devices(
              std::make_unique<iowkit::HidBackend>(hid), [this] { return now; },
              [this](const std::string& line) { heard.push_back(line); }) {}

    FakeHidStack hid;
    std::chrono::steady_clock::time_point now{};
    Lines heard;
    iowkit::DeviceSet devices;
};

// On wine's stack, which makes its writes inside WriteFile.
class WineStackTest : public WindowsBackendTest {
  protected:
    WineStackTest() : WindowsBackendTest(FakeHidStack::Writes::InsideTheCall) {}
};

// A refresh of four whole lines.
const std::vector<Report> kRefresh = Refresh({"Unbekanntes System  ", "IP is 10.0.0.7      ",
                                              "Memory used: 512M   ", "Memory free: 1024M  "});

TEST_F(WindowsBackendTest, PicksTheLcdInterfaceByItsPathAndPadsToTheAnnouncedReportLength) {
    for (const auto& entry :
         {kKeyboard, kIow40Pins, kUnknownProduct, kIow56Pins, kIow40Lcd, kIow56Lcd}) {
        hid.Add(entry);
    }
    void* first = devices.OpenAll();
    ASSERT_NE(first, nullptr);
    ASSERT_NO_FATAL_FAILURE(iowkit_testing::ExpectAnIow40ThenAnIow56(devices));
    void* iow40 = devices.HandleOf(1);
    void* iow56 = devices.HandleOf(2);
    // "&MI_01" and "&mi_01" alike; interface 0 stays free for others until it is used.
    EXPECT_EQ(hid.OpenedForTransfers(),
              (std::vector<std::wstring>{kIow40Lcd.path, kIow56Lcd.path}));

    ASSERT_EQ(WriteAll(devices, iow40, kOpenReports), kOpenReports.size());
    ASSERT_EQ(WriteAll(devices, iow56, kOpenReports), kOpenReports.size());
    EXPECT_EQ(hid.Written(kIow40Lcd.path), kOpenReports);
    std::vector<Report> padded;
    for (const Report& report : kOpenReports) padded.push_back(Padded(report, 64));
    EXPECT_EQ(hid.Written(kIow56Lcd.path), padded);
    // A report longer than the interface's goes nowhere.
    const char tooLong[9] = {0x05, 0x01, 0x0C};
    EXPECT_EQ(devices.Write(iow40, 1, tooLong, 9), 0u);

    const char pins[5] = {0x00, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(devices.Write(iow40, 0, pins, 5), 5u);
    // Interface 0's reports carry no ID: the device gets what follows the caller's 0.
    EXPECT_EQ(hid.Written(kIow40Pins.path), (std::vector<Report>{{0x01, 0x02, 0x03, 0x04}}));
    EXPECT_EQ(hid.OpenedForTransfers().back(), kIow40Pins.path);

    devices.CloseAll(first);
    EXPECT_EQ(hid.OpenFiles(), 0u);
}

// A write the device does not take within its second is cancelled and waited for; the device then
// counts as stalled, so the rest of the refresh fails at once and later refreshes make one probe
// each, until it answers and gets its LCD set-up again.
TEST_F(WindowsBackendTest, AWriteThatTimesOutIsCancelledAndTheStallCostsOneWaitPerRefresh) {
    hid.Add(kIow56Pins);
    hid.Add(kIow56Lcd);
    void* handle = devices.OpenAll();
    ASSERT_EQ(WriteAll(devices, handle, kOpenReports), kOpenReports.size());
    const auto& refresh = kRefresh;

    hid.Stall(kIow56Lcd.path);
    now += 60s;
    EXPECT_EQ(WriteAll(devices, handle, refresh), 0u);
    EXPECT_EQ(hid.FullWaits(), 1u);
    EXPECT_EQ(hid.Cancels(), 1u);
    EXPECT_EQ(hid.PendingTransfers(), 0u);
    // Said once, and kept for the program to show.
    const Lines noAnswer{Utf8(kIow56Lcd.path) +
                         ": did not answer within 1 s; unplug the IO-Warrior and plug it in again"};
    EXPECT_EQ(heard, noAnswer);
    EXPECT_EQ(devices.FailureLines(), noAnswer);
    now += 999ms;
    const char off[8] = {0x04, 0x00};
    EXPECT_EQ(devices.Write(handle, 1, off, 8), 0u);
    EXPECT_EQ(hid.FullWaits(), 1u);

    now += 60s;
    EXPECT_EQ(WriteAll(devices, handle, refresh), 0u);
    EXPECT_EQ(hid.FullWaits(), 2u);
    EXPECT_EQ(hid.Cancels(), 2u);
    EXPECT_EQ(heard, noAnswer);

    hid.Resume(kIow56Lcd.path);
    now += 60s;
    const auto next = Refresh({"Unbekanntes System", "IP is 10.0.0.8"});
    EXPECT_EQ(WriteAll(devices, handle, next), next.size());
    EXPECT_TRUE(devices.FailureLines().empty());
    std::vector<Report> expected = kOpenReports;
    expected.insert(expected.end(), kOpenReports.begin(), kOpenReports.end());
    expected.insert(expected.end(), next.begin(), next.end());
    std::vector<Report> written = hid.Written(kIow56Lcd.path);
    for (Report& report : written) report.resize(8);
    EXPECT_EQ(written, expected);
    devices.CloseAll(handle);
}

// What is left to cancel decides what a timed-out write was: taken by the device a moment before,
// it went out and the device is not stalled; failed as the device went away, the device is gone.
TEST(WindowsBackendCancel, AWriteTakenJustBeforeTheCancelWentOutAndOneFailedMeansGone) {
    using AtCancel = FakeHidStack::AtCancel;
    for (const AtCancel atCancel : {AtCancel::TakenJustBefore, AtCancel::DeviceGone}) {
        const bool taken = atCancel == AtCancel::TakenJustBefore;
        SCOPED_TRACE(taken ? "taken just before" : "device gone");
        FakeHidStack hid;
        hid.Add(kIow40Lcd);
        iowkit::DeviceSet devices(std::make_unique<iowkit::HidBackend>(hid),
                                  [] { return std::chrono::steady_clock::time_point{}; });
        void* handle = devices.OpenAll();
        hid.Stall(kIow40Lcd.path, atCancel);
        EXPECT_EQ(WriteAll(devices, handle, {kOpenReports[0]}), taken ? 1u : 0u);
        EXPECT_EQ(hid.Written(kIow40Lcd.path).size(), taken ? 1u : 0u);
        EXPECT_EQ(hid.PendingTransfers(), 0u);
        // Not stalled, the next write is tried at once (and waits again); gone, it is not.
        EXPECT_EQ(WriteAll(devices, handle, {kOpenReports[1]}), taken ? 1u : 0u);
        EXPECT_EQ(hid.FullWaits(), taken ? 2u : 1u);
        EXPECT_EQ(hid.OpenFiles(), taken ? 1u : 0u);
        devices.CloseAll(handle);
    }
}

// However the descriptor declares the LCD's reports, and however the stack makes and counts a
// write, the device gets the program's reports as they are (zero-padded to 64 bytes on the IOW56).
TEST(WindowsBackendReports, TheDeviceGetsTheReportsAsTheyAreWithOrWithoutReportIds) {
    using Writes = FakeHidStack::Writes;
    std::vector<Report> reports = kOpenReports;
    for (const Report& report : Refresh({"Unbekanntes System", "IP is 10.0.0.7"}))
        reports.push_back(report);
    for (const auto& [lcd, size] : {std::pair{kIow40Lcd, 8}, std::pair{kIow56Lcd, 64}}) {
        std::vector<Report> expected;
        for (const Report& report : reports) expected.push_back(Padded(report, size));
        for (const bool ids : {true, false}) {
            // Pending writes, and wine's made inside the call and counted without the ID byte.
            for (const Writes writes : {Writes::Pending, Writes::InsideTheCall}) {
                SCOPED_TRACE(std::to_string(size) + "-byte reports, " +
                             (ids ? "report IDs, " : "no report IDs, ") +
                             (writes == Writes::Pending ? "pending writes" : "wine's writes"));
                FakeHidStack hid(writes);
                const FakeHidInterface entry = ids ? lcd : WithoutReportIds(lcd);
                hid.Add(entry);
                iowkit::DeviceSet devices(std::make_unique<iowkit::HidBackend>(hid),
                                          [] { return std::chrono::steady_clock::time_point{}; });
                void* handle = devices.OpenAll();
                ASSERT_NE(handle, nullptr);
                EXPECT_EQ(WriteAll(devices, handle, reports), reports.size());
                EXPECT_EQ(hid.Written(entry.path), expected);
                devices.CloseAll(handle);
                EXPECT_EQ(hid.OpenFiles(), 0u);
            }
        }
    }
}

// Wine's stack keeps a write to a device that does not answer inside WriteFile until its own
// timeout (5 s). The caller gets its answer after the second all the same, the call is left to the
// library's thread, and the stack gets no other call until it has come back. Closing meanwhile
// does not wait for it either: the file closes when the call comes back.
TEST_F(WineStackTest, AWriteFileThatKeepsTheCallerIsLeftToTheLibrarysThread) {
    hid.Add(kIow40Pins);
    hid.Add(kIow40Lcd);
    void* handle = devices.OpenAll();
    ASSERT_EQ(WriteAll(devices, handle, kOpenReports), kOpenReports.size());
    const auto& refresh = kRefresh;

    hid.Stall(kIow40Lcd.path);
    now += 60s;
    // A backend that waited for the call would not return before the fake's limit, and fail.
    EXPECT_EQ(WriteAll(devices, handle, refresh), 0u);
    EXPECT_EQ(hid.BlockedCalls(), 1u);
    EXPECT_EQ(hid.WriteCalls(), kOpenReports.size() + 1);
    // The probe a second later finds the call still in the stack.
    now += 1s;
    const char off[8] = {0x04, 0x00};
    EXPECT_EQ(devices.Write(handle, 1, off, 8), 0u);
    EXPECT_EQ(hid.WriteCalls(), kOpenReports.size() + 1);

    // The stack's timeout ends the call (error 31); the device answers again.
    hid.Resume(kIow40Lcd.path);
    hid.EndBlockedCalls();
    now += 60s;
    const auto next = Refresh({"Unbekanntes System", "IP is 10.0.0.8"});
    EXPECT_EQ(WriteAll(devices, handle, next), next.size());
    std::vector<Report> expected = kOpenReports;
    expected.insert(expected.end(), kOpenReports.begin(), kOpenReports.end());
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(hid.Written(kIow40Lcd.path), expected);

    hid.Stall(kIow40Lcd.path);
    now += 60s;
    EXPECT_EQ(WriteAll(devices, handle, refresh), 0u);
    devices.CloseAll(handle);
    EXPECT_EQ(hid.OpenFiles(), 1u) << "the stack's call still has the LCD interface's file";
    hid.EndBlockedCalls();
    EXPECT_TRUE(hid.WaitUntilAllClosed());
}

// Whichever error tells it: 1167 from Windows, 31 and 2 from other stacks, 5 from wine's once the
// device node has gone.
TEST(WindowsBackendGone, ADeviceThatWentAwayIsFoundAgainAndSetUpBeforeTheNextRefresh) {
    for (const DWORD error : {ERROR_DEVICE_NOT_CONNECTED, ERROR_GEN_FAILURE, ERROR_ACCESS_DENIED,
                              ERROR_FILE_NOT_FOUND}) {
        SCOPED_TRACE("error " + std::to_string(error));
        FakeHidStack hid;
        std::chrono::steady_clock::time_point now{};
        iowkit::DeviceSet devices(std::make_unique<iowkit::HidBackend>(hid), [&] { return now; });
        hid.Add(kIow40Pins);
        hid.Add(kIow40Lcd);
        void* handle = devices.OpenAll();
        ASSERT_EQ(WriteAll(devices, handle, kOpenReports), kOpenReports.size());
        hid.Remove(kIow40Pins.path, error);
        hid.Remove(kIow40Lcd.path, error);
        EXPECT_EQ(WriteAll(devices, handle, Refresh({"one"})), 0u);
        EXPECT_EQ(hid.OpenFiles(), 0u);
        EXPECT_EQ(hid.FullWaits(), 0u);
        EXPECT_EQ(hid.WriteCalls(), kOpenReports.size() + 1);

        // Back on another port: other paths, the same serial number.
        FakeHidInterface backPins = kIow40Pins, backLcd = kIow40Lcd;
        backPins.path = PathOf(L"VID_07C0&PID_1500&MI_00", L"7&77&0&0000");
        backLcd.path = PathOf(L"VID_07C0&PID_1500&MI_01", L"7&78&0&0000");
        hid.Add(backPins);
        hid.Add(backLcd);
        now += 500ms;
        EXPECT_EQ(WriteAll(devices, handle, Refresh({"two"})), 0u) << "looked for again too soon";
        now += 60s;
        const auto next = Refresh({"three"});
        EXPECT_EQ(WriteAll(devices, handle, next), next.size());
        std::vector<Report> expected = kOpenReports;
        expected.insert(expected.end(), next.begin(), next.end());
        EXPECT_EQ(hid.Written(backLcd.path), expected);
        devices.CloseAll(handle);
        EXPECT_EQ(hid.OpenFiles(), 0u);
    }
}

TEST_F(WindowsBackendTest, EachCauseOfOpeningNothingHasALineOfItsOwn) {
    const std::string none =
        "no IO-Warrior found (no HID device with vendor ID 07C0); check that Device Manager lists "
        "it under \"Human Interface Devices\" (README.txt beside Kelvora.exe, \"If Kelvora shows an "
        "error\")";
    const std::string denied =
        Utf8(kIow40Lcd.path) +
        ": access denied; Windows lets this user neither read nor write the IO-Warrior (README.txt "
        "beside Kelvora.exe, \"If Kelvora shows an error\")";
    const std::string busy =
        Utf8(kIow56Lcd.path) + ": busy; another program has the IO-Warrior open: end it first";
    struct Case {
        const char* what;
        std::vector<FakeHidInterface> listed;
        std::vector<std::pair<std::wstring, DWORD>> openErrors;
        Lines expected;
    };
    const Case cases[] = {
        {"no HID device at all", {}, {}, {none}},
        {"only other devices and the pins interface",
         {kKeyboard, kUnknownProduct, kIow40Pins},
         {},
         {none}},
        {"access denied",
         {kIow40Pins, kIow40Lcd},
         {{kIow40Lcd.path, ERROR_ACCESS_DENIED}},
         {denied}},
        {"sharing violation", {kIow56Lcd}, {{kIow56Lcd.path, ERROR_SHARING_VIOLATION}}, {busy}},
        {"both, in the order listed",
         {kIow40Lcd, kIow56Lcd},
         {{kIow40Lcd.path, ERROR_ACCESS_DENIED}, {kIow56Lcd.path, ERROR_SHARING_VIOLATION}},
         {denied, busy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHidStack stack;
        for (const auto& entry : c.listed) stack.Add(entry);
        for (const auto& [path, error] : c.openErrors) stack.FailOpen(path, error);
        Lines lines;
        iowkit::DeviceSet local(std::make_unique<iowkit::HidBackend>(stack),
                                std::chrono::steady_clock::now,
                                [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(local.OpenAll(), nullptr);
        EXPECT_EQ(lines, c.expected);
        EXPECT_EQ(local.FailureLines(), c.expected);
        EXPECT_EQ(stack.OpenFiles(), 0u);
    }

    // Any other reason: the system's own text and the code.
    hid.Add(kIow40Lcd);
    hid.FailOpen(kIow40Lcd.path, ERROR_NOT_READY);
    EXPECT_EQ(devices.OpenAll(), nullptr);
    ASSERT_EQ(heard.size(), 1u);
    const std::string prefix = Utf8(kIow40Lcd.path) + ": cannot open: ";
    EXPECT_EQ(heard[0].substr(0, prefix.size()), prefix);
    EXPECT_TRUE(heard[0].ends_with(" (error 21)")) << heard[0];
    EXPECT_GT(heard[0].size(), prefix.size() + std::string(" (error 21)").size()) << heard[0];
}

}  // namespace
