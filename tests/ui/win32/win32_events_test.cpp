// The window running: the order of its notifications, closing, start states, clicks, timers and
// message boxes, each checked from the outside through user32.

#include "platform/utf.h"
#include "test_windows.h"
#include "ui/native_toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using win32_testing::After;
using win32_testing::ChildControls;
using win32_testing::DismissMessageBox;
using win32_testing::FindToolkitWindow;

const ui::ButtonLayout kStartStop{"btnStartStop", {3240, 2040, 855, 375}, "Start"};

// A toolkit, a window named after the running test with one button, and a watchdog.
class RunningWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!win32_testing::HaveDisplay()) GTEST_SKIP() << "no X display for wine";
    }
    // Called from the test body rather than SetUp, so that a test can choose the start state and
    // make one window per round of a loop. FindToolkitWindow tells windows apart by caption, and
    // each round uses the same one, so the window of the round before must be gone by then.
    // Pointers and references taken from the old window end with it.
    void Make(ui::StartState state = ui::StartState::Normal) {
        caption = std::string("events ") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        window = toolkit->CreateMainWindow({caption, 4380, 2655, false, state});
        button = &window->AddButton(kStartStop);
        handle = FindToolkitWindow(caption);
        ASSERT_NE(handle, nullptr);
        buttonControl = ChildControls(handle, L"Button").at(0);
    }
    // Posting leaves the close in the queue until the message loop takes it, so a handler can call
    // this and still finish its own work. It also works from the thread that dismisses a message
    // box.
    void PostClose() { PostMessageW(handle, WM_CLOSE, 0, 0); }

    // Declared first and so destroyed last: the 60 seconds cover the whole test, including the
    // destruction of the window and the toolkit.
    win32_testing::Watchdog watchdog{60};
    int argc = 1;
    char* argv[2] = {const_cast<char*>("test"), nullptr};
    // Members are initialised in order of declaration, so argc and argv must stand above the
    // toolkit that takes them. The window stands below it and is destroyed before it.
    std::unique_ptr<ui::Toolkit> toolkit = ui::CreateNativeToolkit(argc, argv);
    std::string caption;
    std::unique_ptr<ui::Window> window;
    ui::PushButton* button = nullptr;
    HWND handle = nullptr;
    HWND buttonControl = nullptr;
};

// Three things compete with Load: a timer enabled before Run, a click and a close that are already
// queued. "load" as the first event proves both the order and the hidden window, since a visible
// one would record "load, shown". The number of ticks is left open.
TEST_F(RunningWindowTest, LoadComesFirstWhileTheWindowIsStillHidden) {
    Make();
    std::vector<std::string> events;
    ui::Timer& timer = window->AddTimer("myTimer");
    timer.SetInterval(10);
    timer.OnTick([&] {
        events.push_back("tick");
        timer.SetEnabled(false);
    });
    timer.SetEnabled(true);
    button->OnClick([&] { events.push_back("click"); });
    window->OnLoad([&] {
        events.push_back(IsWindowVisible(handle) ? "load, shown" : "load");
        Sleep(50);  // the tick is due and the click and the close wait
    });
    window->OnUnload([&] { events.push_back("unload"); });
    // Waiting before Run: they must not come before Load.
    PostMessageW(handle, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(buttonControl), BN_CLICKED),
                 reinterpret_cast<LPARAM>(buttonControl));
    // Queued behind the click, so the click is still delivered once and the unload comes last.
    PostClose();

    EXPECT_EQ(toolkit->Run(*window), 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "load");
    EXPECT_EQ(events.back(), "unload");
    EXPECT_EQ(std::count(events.begin(), events.end(), "click"), 1);
    EXPECT_FALSE(IsWindow(handle));
}

// Each round runs a fresh window to its end and then tries to run it again, which must throw
// std::logic_error instead of starting a second loop.
TEST_F(RunningWindowTest, EveryWayOfClosingUnloadsOnceAndEndsRun) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
    };
    for (const Case& c : {Case{"WM_CLOSE from another program", WM_CLOSE, 0},
                          Case{"the close button", WM_SYSCOMMAND, SC_CLOSE}}) {
        Make();
        int loads = 0;
        int unloads = 0;
        window->OnLoad([&] { ++loads; });
        window->OnUnload([&] { ++unloads; });
        // Armed before Run but fired by its message loop, so both closes arrive when the window is
        // up and Load is over. Both are posted in one go, which puts the second in the queue
        // before the first is handled.
        After(50, [&] {
            PostMessageW(handle, c.message, c.wParam, 0);
            PostMessageW(handle, c.message, c.wParam, 0);  // a second close finds it closing
        });
        EXPECT_EQ(toolkit->Run(*window), 0) << c.name;
        EXPECT_EQ(loads, 1) << c.name;
        EXPECT_EQ(unloads, 1) << c.name;
        EXPECT_FALSE(IsWindow(handle)) << c.name;
        EXPECT_THROW(toolkit->Run(*window), std::logic_error) << "it has run already";
    }
}

TEST_F(RunningWindowTest, StartsInItsStartState) {
    struct Case {
        ui::StartState state;
        bool iconic;
        bool toolWindow;
    };
    for (const Case& c :
         {Case{ui::StartState::Normal, false, false}, Case{ui::StartState::Minimised, true, false},
          Case{ui::StartState::MinimisedWithoutTaskbarButton, true, true}}) {
        Make(c.state);
        const int state = static_cast<int>(c.state);
        // The 200 ms leave time for the window to be shown and for a window manager to act on it
        // before the state is read.
        After(200, [&] {
            // A minimised window keeps its visible style, so this holds for all three start
            // states; IsIconic tells them apart.
            EXPECT_TRUE(IsWindowVisible(handle)) << state;
            EXPECT_EQ(IsIconic(handle) != FALSE, c.iconic) << state;
            // A tool window gets no taskbar button, which is how the third start state shows from
            // outside.
            EXPECT_EQ((GetWindowLongW(handle, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0, c.toolWindow)
                << state;
            if (!c.iconic) {
                RECT client;
                GetClientRect(handle, &client);
                // The size is given in twips, 1440 to the inch, which makes 15 to a pixel at 96
                // dpi: 4380 / 15 = 292 and 2655 / 15 = 177. A client rectangle starts at 0, so
                // right and bottom are its width and height.
                EXPECT_EQ(client.right, 292) << "the window manager left the size alone";
                EXPECT_EQ(client.bottom, 177);
            }
            PostClose();
        });
        EXPECT_EQ(toolkit->Run(*window), 0);
    }
}

TEST_F(RunningWindowTest, OneClickNotificationPerClick) {
    Make();
    int clicks = 0;
    button->OnClick([&] { ++clicks; });
    After(100, [&] {
        // Sent, not posted: each BM_CLICK has been processed by the button before the next one
        // starts, and the close is queued after all three.
        for (int i = 0; i < 3; ++i) SendMessageW(buttonControl, BM_CLICK, 0, 0);
        PostClose();
    });
    toolkit->Run(*window);
    EXPECT_EQ(clicks, 3);
}

// The timer's wakes are WM_TIMER messages; one posted by hand is a wake that comes too early.
void WakeEarly(HWND window) { PostMessageW(window, WM_TIMER, 1, 0); }

TEST_F(RunningWindowTest, TimerTicksEachIntervalNeverEarlyAndStopsWhenDisabled) {
    Make();
    constexpr int kInterval = 40;
    ui::Timer& timer = window->AddTimer("myTimer");
    std::vector<Clock::time_point> ticks;
    Clock::time_point enabled;
    timer.OnTick([&] {
        ticks.push_back(Clock::now());
        // Every tick is followed at once by a wake that is not due. If it counted as a tick, the
        // next entry would come almost immediately and break the time checks below.
        WakeEarly(handle);
        if (ticks.size() == 5) {
            timer.SetEnabled(false);
            WakeEarly(handle);  // a wake after disabling is no tick either
            // 300 ms is more than seven intervals of 40 ms, so a timer that went on after being
            // disabled would add a sixth tick before the window closes.
            After(300, [&] { PostClose(); });
        }
    });
    window->OnLoad([&] {
        timer.SetInterval(kInterval);
        // Read before the timer is enabled, so the measured time can only be longer than the
        // timer's own and a correct tick cannot look early.
        enabled = Clock::now();
        timer.SetEnabled(true);
        WakeEarly(handle);
    });
    toolkit->Run(*window);

    ASSERT_EQ(ticks.size(), 5u) << "disabling stops the ticks";
    // Each interval starts at the tick before, so tick i comes no sooner than i+1 intervals
    // after enabling, however late a busy machine runs a handler. Between two handlers a delay of
    // the first can shorten the gap, so that check only has to catch a grossly early wake.
    const auto slack = std::chrono::microseconds(500);
    for (size_t i = 0; i < ticks.size(); ++i) {
        // With an interval of 40 ms and 0.5 ms of slack, tick 0 must come at least 39.5 ms after
        // enabling and tick 4 at least 199.5 ms.
        EXPECT_GE(ticks[i] - enabled, milliseconds(kInterval) * static_cast<int>(i + 1) - slack)
            << "tick " << i;
        if (i > 0) {
            // The bound is 20 ms. If one handler runs 15 ms late and the next is on time, the gap
            // is 25 ms and still passes.
            EXPECT_GE(ticks[i] - ticks[i - 1], milliseconds(kInterval / 2)) << "tick " << i;
        }
    }
    EXPECT_FALSE(timer.Enabled());
}

// The interval is set again 120 ms into a wait of 200 ms. A timer that kept its old start would
// tick about 80 ms later; one that starts anew needs the full 200 ms, and the early wake must not
// shorten that. The tick is what closes the window, so without one the watchdog ends the process.
TEST_F(RunningWindowTest, SettingTheIntervalOfAnEnabledTimerStartsItAnew) {
    Make();
    ui::Timer& timer = window->AddTimer("myTimer");
    Clock::time_point restarted;
    Clock::time_point ticked;
    timer.OnTick([&] {
        ticked = Clock::now();
        timer.SetEnabled(false);
        PostClose();
    });
    window->OnLoad([&] {
        timer.SetInterval(200);
        timer.SetEnabled(true);
        After(120, [&] {
            // Taken before SetInterval, so the difference checked at the end is no shorter than
            // the timer's real wait.
            restarted = Clock::now();
            timer.SetInterval(200);
            WakeEarly(handle);
        });
    });
    toolkit->Run(*window);
    EXPECT_GE(ticked - restarted, milliseconds(200));
}

// One timer is disabled 30 ms into its interval of 100 ms, the other is enabled without an
// interval being set. The window stays open for 400 ms, long enough for several ticks of the first
// if disabling had no effect.
TEST_F(RunningWindowTest, DisabledAndZeroIntervalTimersDoNotTick) {
    Make();
    ui::Timer& stopped = window->AddTimer("stopped");
    ui::Timer& zero = window->AddTimer("zero");
    int ticks = 0;
    stopped.OnTick([&] { ++ticks; });
    zero.OnTick([&] { ++ticks; });
    window->OnLoad([&] {
        stopped.SetInterval(100);
        stopped.SetEnabled(true);
        zero.SetEnabled(true);
        After(30, [&] { stopped.SetEnabled(false); });
        After(400, [&] { PostClose(); });
    });
    toolkit->Run(*window);
    EXPECT_EQ(ticks, 0);
    // Enabled reports what was set, even for a timer that has nothing to tick for.
    EXPECT_TRUE(zero.Enabled());
}

// A message box runs its own message loop inside the click handler, so a close and due ticks could
// reach the window while the handler is still on the stack. The running counter marks that: an
// event recorded while it is above zero carries "inside a handler" in its name. Ticks after the
// handler has returned are allowed.
TEST_F(RunningWindowTest, NotificationsWaitWhileAHandlersMessageBoxIsOpen) {
    Make();
    std::vector<std::string> events;
    int running = 0;
    ui::Timer& timer = window->AddTimer("myTimer");
    timer.SetInterval(10);
    timer.OnTick([&] { events.push_back(running ? "tick inside a handler" : "tick"); });
    button->OnClick([&] {
        ++running;
        events.push_back("click");
        timer.SetEnabled(true);
        // ShowMessage blocks this thread until the box is answered, so another thread has to
        // answer it. The join keeps the captured locals alive for as long as that thread uses
        // them.
        std::thread dismisser([&] {
            DismissMessageBox(GetCurrentProcessId(), 10000, [&] {
                PostClose();
                // The box stays open for these 200 ms, about twenty intervals of the 10 ms timer,
                // with the close already posted.
                Sleep(200);  // ticks are due meanwhile
            });
        });
        toolkit->ShowMessage("busy", caption);
        dismisser.join();
        events.push_back("click returns");
        --running;
    });
    window->OnUnload([&] { events.push_back(running ? "unload inside a handler" : "unload"); });
    After(100, [&] { SendMessageW(buttonControl, BM_CLICK, 0, 0); });
    toolkit->Run(*window);

    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "click");
    // Directly after "click", so neither a tick nor the unload came in between.
    EXPECT_EQ(events[1], "click returns");
    EXPECT_EQ(events.back(), "unload");
    EXPECT_EQ(std::count(events.begin(), events.end(), "tick inside a handler"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "click"), 1);
}

// The texts the label's control is given, as WM_SETTEXT brings them.
std::vector<std::wstring> textsGiven;
// The control's own procedure, stored when RecordingTexts takes its place. It must be set before a
// message reaches RecordingTexts, which forwards everything to it.
WNDPROC staticProcedure = nullptr;

// Copies the text at once, because the pointer in lParam is good only while the message is
// handled. The message then goes on, so the control behaves as before.
LRESULT CALLBACK RecordingTexts(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) textsGiven.push_back(reinterpret_cast<const wchar_t*>(lParam));
    return CallWindowProcW(staticProcedure, control, message, wParam, lParam);
}

// SetText must be readable at once through Text, but reach the control only when there is
// something to show: once before the message box and once at the end. Five states of the text are
// therefore reduced to two WM_SETTEXT messages, and "one" by itself is not among them. The same
// steps run from each kind of handler.
TEST_F(RunningWindowTest, AHandlerThatSetsALabelInStepsHasItDrawnOnceWithTheLastText) {
    enum class From { Load, Click, Tick };
    for (const From from : {From::Load, From::Click, From::Tick}) {
        Make();
        ui::Label& label = window->AddLabel(
            {"txtInfo", {240, 240, 3855, 1575}, {"Arial", 15, true}, true, "at start"});
        ui::Timer& timer = window->AddTimer("myTimer");
        const HWND control = ChildControls(handle, L"Static").at(0);
        // Drops the texts of the round before. The label got "at start" before its procedure was
        // replaced, so that text is not recorded.
        textsGiven.clear();
        staticProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingTexts)));
        std::vector<std::string> read;
        std::wstring shownDuringBox;
        auto steps = [&] {
            // In the Tick round the 10 ms timer would otherwise call these steps again; in the
            // other rounds it was not enabled.
            timer.SetEnabled(false);
            label.SetText("one\n");
            read.push_back(label.Text());
            label.SetText(label.Text() + "two");
            read.push_back(label.Text());
            // A message box of the handler comes up over the text set so far.
            std::thread dismisser([&] {
                DismissMessageBox(GetCurrentProcessId(), 10000,
                                  [&] { shownDuringBox = win32_testing::WindowText(control); });
            });
            toolkit->ShowMessage("busy", caption);
            dismisser.join();
            label.SetText(label.Text() + "\nthree");
            read.push_back(label.Text());
            label.SetText(label.Text() + "\nfour");
            read.push_back(label.Text());
            PostClose();
        };
        switch (from) {
            case From::Load:
                window->OnLoad(steps);
                break;
            case From::Click:
                button->OnClick(steps);
                After(100, [&] { SendMessageW(buttonControl, BM_CLICK, 0, 0); });
                break;
            case From::Tick:
                timer.OnTick(steps);
                timer.SetInterval(10);
                timer.SetEnabled(true);
                break;
        }
        toolkit->Run(*window);

        const int which = static_cast<int>(from);
        EXPECT_EQ(read, (std::vector<std::string>{"one\n", "one\ntwo", "one\ntwo\nthree",
                                                  "one\ntwo\nthree\nfour"}))
            << which;
        // The label works with "\n" while the control is given "\r\n", so the expected texts
        // differ from those in read.
        EXPECT_EQ(shownDuringBox, L"one\r\ntwo") << which;
        EXPECT_EQ(textsGiven,
                  (std::vector<std::wstring>{L"one\r\ntwo", L"one\r\ntwo\r\nthree\r\nfour"}))
            << which;
    }
}

TEST_F(RunningWindowTest, MessageBoxShowsTextAndTitleWithOneOkButton) {
    struct Case {
        const char* when;
        bool fromLoad;
    };
    for (const Case& c : {Case{"during Load, the window still hidden", true},
                          Case{"during a click, the window on screen", false}}) {
        Make();
        // The bytes after the colon are three umlauts in UTF-8. They pass through UTF-16 on the
        // way to the box and back, so the comparison covers both conversions.
        const std::string text = "Can not open device!\nZweite Zeile: \xC3\xA4\xC3\xB6\xC3\xBC";
        // Backslashes, ampersands, a hash sign and a semicolon must all come back unchanged.
        const std::string cause = "\\\\?\\hid#vid_07c0&pid_1500&mi_01#7&1a2c: busy; end it";
        win32_testing::MessageBoxSeen seen;
        bool returned = false;
        auto show = [&] {
            // The thread writes seen, which is read only after the join in this handler.
            std::thread dismisser([&] { seen = DismissMessageBox(GetCurrentProcessId(), 10000); });
            toolkit->ShowMessage(text, "Error", cause);
            returned = true;
            dismisser.join();
            PostClose();
        };
        if (c.fromLoad) {
            window->OnLoad(show);
        } else {
            button->OnClick(show);
            After(100, [&] { SendMessageW(buttonControl, BM_CLICK, 0, 0); });
        }
        toolkit->Run(*window);

        // Without a box the other fields hold only their defaults, so the test stops here.
        ASSERT_TRUE(seen.found) << c.when;
        EXPECT_TRUE(returned) << c.when;
        EXPECT_EQ(seen.title, "Error") << c.when;
        EXPECT_NE(seen.text.find("Can not open device!"), std::string::npos) << seen.text;
        // The cause is a paragraph of its own below the text.
        EXPECT_EQ(seen.text, text + "\n\n" + cause) << c.when;
        EXPECT_EQ(seen.buttons, 1) << c.when;
        // A box owned by a hidden window would have no taskbar button of its own.
        EXPECT_EQ(seen.owner, c.fromLoad ? nullptr : handle) << c.when;
    }
}

}  // namespace
