// The Qt toolkit on the offscreen platform: the layout in pixels, the controls, the timer, the
// message box and the order of Load, the other notifications and Unload.

#include "ui/native_toolkit.h"
#include "ui/qt/twips.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ui/qt/modal_dismisser.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ModalDismisser;

char programName[] = "qt_toolkit_test";
char* arguments[] = {programName, nullptr};
int argumentCount = 1;

const ui::WindowLayout kMainWindow{"LCD-Ausgabe", 4380, 2655, false, ui::StartState::Normal};
const ui::LabelLayout kInfoLabel{
    "txtInfo", {240, 240, 3855, 1575}, {"Arial", 15, true}, true, "", ""};
const ui::ButtonLayout kStartStop{"btnStartStop", {3240, 2040, 855, 375}, "Start"};

class QtToolkitTest : public testing::Test {
  protected:
    QWidget& TopLevel() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowTitle() == "LCD-Ausgabe") return *widget;
        }
        throw std::runtime_error("no main window");
    }
    // Closes the window the way its close button does.
    void CloseLater(int milliseconds) {
        QTimer::singleShot(milliseconds, [this] { TopLevel().close(); });
    }

    // Made before the toolkit, so the widgets exist from the start and can be looked at before
    // Run(); DeferredWindowTest covers a program without one.
    QApplication application{argumentCount, arguments};
    std::unique_ptr<ui::Toolkit> toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
};

TEST(TwipsToPixels, RoundsToNearestAtTheScreensResolution) {
    struct Case {
        int twips;
        double dpi;
        int pixels;
    };
    const Case cases[] = {
        {4380, 96, 292}, {2655, 96, 177},  {15, 96, 1},      {7, 96, 0},       {8, 96, 1},
        {0, 96, 0},      {1440, 120, 120}, {4380, 120, 365}, {4380, 144, 438}, {855, 144, 86},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::qt::TwipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " at " << c.dpi;
    }
}

TEST_F(QtToolkitTest, MainWindowLayoutInPixelsAt96Dpi) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    window->AddLabel(kInfoLabel);
    window->AddButton(kStartStop);

    QWidget& top = TopLevel();
    EXPECT_EQ(top.size(), QSize(292, 177));
    EXPECT_EQ(top.minimumSize(), top.maximumSize()) << "fixed size";
    EXPECT_FALSE(top.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(top.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(top.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    auto* label = top.findChild<QLabel*>("txtInfo");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), QRect(16, 16, 257, 105));
    EXPECT_EQ(label->frameShape(), QFrame::Box);
    EXPECT_EQ(label->lineWidth(), 1);
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_FALSE(label->wordWrap()) << "only an LF breaks a line";
    EXPECT_EQ(label->font().family(), "Arial");
    EXPECT_EQ(label->font().pointSize(), 15);
    EXPECT_TRUE(label->font().bold());

    auto* button = top.findChild<QPushButton*>("btnStartStop");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->geometry(), QRect(216, 136, 57, 25));
    EXPECT_EQ(button->text(), "Start");
}

TEST_F(QtToolkitTest, TextsAndCaptionsReadBackExactly) {
    const std::vector<std::string> texts = {
        "",
        "Start",
        "Stop",
        "Linux 6.1\n192.168.1.20\nMemory used: 512.3M\nMemory free: 7.5M",
        "ends with LF\n",
        "\n\nleading LFs",
        "Gr\xc3\xb6\xc3\x9f"
        "e: 12,5 MB \xe2\x82\xac \xc3\xa4\xc3\xb6\xc3\xbc",
        "&Start",
        "Start & Stop && more&",
        "<b>not bold</b> &amp; <br>",
        "tab\there",
    };
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::Label& label = window->AddLabel(kInfoLabel);
    ui::PushButton& button = window->AddButton(kStartStop);
    auto* shown = TopLevel().findChild<QLabel*>("txtInfo");
    ASSERT_NE(shown, nullptr);
    for (const std::string& text : texts) {
        label.SetText(text);
        button.SetCaption(text);
        EXPECT_EQ(label.Text(), text);
        EXPECT_EQ(button.Caption(), text);
        // Shown as it is: no markup, LF as the line break.
        EXPECT_EQ(shown->text(), QString::fromUtf8(text.c_str()));
        EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    }
}

// A text change keeps the window's layout: a control whose size could change would have the window
// lay it out anew, a posted event and so one more wake at every refresh.
TEST_F(QtToolkitTest, TextChangesLeaveTheWindowsLayoutAlone) {
    struct LayoutRequests : QObject {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::LayoutRequest) ++seen;
            return false;
        }
    } requests;
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::Label& label = window->AddLabel(kInfoLabel);
    ui::PushButton& button = window->AddButton(kStartStop);
    TopLevel().show();
    QCoreApplication::sendPostedEvents();
    TopLevel().installEventFilter(&requests);
    for (const char* text : {"Unbekanntes System\nIP is 10.0.0.1", "a\nlonger\ntext\nof four"}) {
        label.SetText(text);
        button.SetCaption(text);
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_EQ(requests.seen, 0);
    TopLevel().hide();
}

TEST_F(QtToolkitTest, MessageBoxIsModalWithOneOkButtonAndPlainText) {
    ModalDismisser dismisser([](const testing_support::SeenMessageBox&) {
        EXPECT_NE(QApplication::activeModalWidget(), nullptr);
    });
    toolkit->ShowMessage("Can not open device!", "Error");
    toolkit->ShowMessage("<b>two</b>\nlines \xc3\xa4",
                         "\xc3\x9c"
                         "bersicht");
    // The cause below the message: a path may hold anything that looks like markup.
    const std::string cause = "/dev/<b>usb</b>/iowarrior1: busy; end it\nsecond line";
    toolkit->ShowMessage("Can not open device!", "Error", cause);
    ASSERT_EQ(dismisser.seen.size(), 3u);
    EXPECT_EQ(dismisser.seen[0].title, "Error");
    EXPECT_EQ(dismisser.seen[0].text, "Can not open device!");
    EXPECT_EQ(dismisser.seen[0].buttons, 1);
    EXPECT_TRUE(dismisser.seen[0].plainText);
    EXPECT_EQ(dismisser.seen[0].informativeText, "");
    EXPECT_EQ(dismisser.seen[2].text, "Can not open device!");
    EXPECT_EQ(dismisser.seen[2].informativeText, cause);
    EXPECT_TRUE(dismisser.seen[2].informativePlainText);
    EXPECT_EQ(dismisser.seen[2].buttons, 1);
    EXPECT_EQ(dismisser.seen[1].title,
              "\xc3\x9c"
              "bersicht");
    EXPECT_EQ(dismisser.seen[1].text, "<b>two</b>\nlines \xc3\xa4");
}

// Load runs before the window is shown and before anything else is delivered, even when it shows
// a message box whose own event loop lets a click and a timer expire; they follow after Load.
// Closing delivers Unload once, and Run then returns 0.
TEST_F(QtToolkitTest, LoadFirstOneAtATimeUnloadOnClose) {
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::PushButton& button = window->AddButton(kStartStop);
    ui::Timer& timer = window->AddTimer("myTimer");
    std::vector<std::string> log;
    bool visibleDuringLoad = true;
    bool visibleAfterLoad = false;

    window->OnLoad([&] {
        log.push_back("load");
        visibleDuringLoad = TopLevel().isVisible();
        timer.SetInterval(1);
        timer.SetEnabled(true);
        QTimer::singleShot(0, [&] { TopLevel().findChild<QPushButton*>("btnStartStop")->click(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the timer is due
        toolkit->ShowMessage("during load", "Load");
        log.push_back("load done");
    });
    button.OnClick([&] { log.push_back("click"); });
    timer.OnTick([&] {
        log.push_back("tick");
        visibleAfterLoad = TopLevel().isVisible();
        timer.SetEnabled(false);
        TopLevel().close();
        TopLevel().close();  // a second close request changes nothing
    });
    window->OnUnload([&] { log.push_back("unload"); });

    ModalDismisser dismisser;
    QTimer::singleShot(5000, [&] { TopLevel().close(); });  // in case the tick never comes
    EXPECT_EQ(toolkit->Run(*window), 0);

    ASSERT_EQ(dismisser.seen.size(), 1u);
    EXPECT_FALSE(visibleDuringLoad);
    EXPECT_TRUE(visibleAfterLoad);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "load");
    EXPECT_EQ(log[1], "load done");
    EXPECT_EQ(std::count(log.begin(), log.end(), "click"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "tick"), 1);
    EXPECT_EQ(log.back(), "unload");
    EXPECT_EQ(std::count(log.begin(), log.end(), "unload"), 1);
    EXPECT_FALSE(TopLevel().isVisible());
}

TEST_F(QtToolkitTest, EachClickIsOneNotification) {
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::PushButton& button = window->AddButton(kStartStop);
    int clicks = 0;
    button.OnClick([&] { ++clicks; });
    window->OnLoad([&] {
        QTimer::singleShot(0, [&] {
            auto* shown = TopLevel().findChild<QPushButton*>("btnStartStop");
            shown->click();
            shown->click();
            shown->animateClick();  // pressed, then released a little later
            QTimer::singleShot(500, [&] { TopLevel().close(); });
        });
    });
    EXPECT_EQ(toolkit->Run(*window), 0);
    EXPECT_EQ(clicks, 3);
}

// Each tick comes no earlier than the interval after enabling or after the previous tick, and
// disabling stops them.
TEST_F(QtToolkitTest, TimerTicksNeverEarlyAndStopsWhenDisabled) {
    constexpr auto kInterval = std::chrono::milliseconds(40);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::Timer& timer = window->AddTimer("myTimer");
    std::vector<Clock::time_point> times;
    window->OnLoad([&] {
        timer.SetInterval(static_cast<int>(kInterval.count()));
        times.push_back(Clock::now());
        timer.SetEnabled(true);
    });
    timer.OnTick([&] {
        times.push_back(Clock::now());
        if (times.size() == 4) {
            timer.SetEnabled(false);
            CloseLater(static_cast<int>(4 * kInterval.count()));
        }
    });
    QTimer::singleShot(5000, [&] { TopLevel().close(); });
    EXPECT_EQ(toolkit->Run(*window), 0);

    ASSERT_EQ(times.size(), 4u) << "three ticks, then none after disabling";
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], kInterval) << "tick " << i;
    }
    EXPECT_FALSE(timer.Enabled());
}

// Enabling a running timer leaves its interval going; setting the interval starts it anew; an
// interval of 0 gives no ticks; a negative one is refused.
TEST_F(QtToolkitTest, TimerEnableAndIntervalRules) {
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::Timer& timer = window->AddTimer("myTimer");
    auto* qtTimer = TopLevel().findChild<QTimer*>("myTimer");
    ASSERT_NE(qtTimer, nullptr);

    timer.SetInterval(300);
    EXPECT_FALSE(qtTimer->isActive()) << "disabled at start";
    timer.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_LE(qtTimer->remainingTime(), 200) << "enabling again must not restart the interval";

    timer.SetInterval(300);
    EXPECT_GT(qtTimer->remainingTime(), 250) << "a new interval starts anew";
    EXPECT_EQ(timer.Interval(), 300);

    timer.SetInterval(0);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_FALSE(qtTimer->isActive());

    EXPECT_THROW(timer.SetInterval(-1), std::invalid_argument);
    EXPECT_EQ(timer.Interval(), 0);

    timer.SetInterval(300);
    timer.SetEnabled(false);
    EXPECT_FALSE(qtTimer->isActive());
}

TEST_F(QtToolkitTest, StartsInItsStartState) {
    struct Case {
        ui::StartState state;
        bool minimised;
    };
    for (const Case c : {Case{ui::StartState::Normal, false}, Case{ui::StartState::Minimised, true},
                         Case{ui::StartState::MinimisedWithoutTaskbarButton, true}}) {
        ui::WindowLayout layout = kMainWindow;
        layout.startState = c.state;
        auto window = toolkit->CreateMainWindow(layout);
        bool minimised = !c.minimised;
        window->OnLoad([&] {
            QTimer::singleShot(0, [&] {
                minimised = TopLevel().isMinimized();
                TopLevel().close();
            });
        });
        EXPECT_EQ(toolkit->Run(*window), 0);
        EXPECT_EQ(minimised, c.minimised) << static_cast<int>(c.state);
    }
}

}  // namespace

namespace {

QWidget* MainWindowWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == "LCD-Ausgabe") return widget;
    }
    return nullptr;
}

// A program that has no application object before Run(), as the real one: Load comes before there
// is one, and the widgets are made afterwards from what the program set.
class DeferredWindowTest : public testing::Test {
  protected:
    std::unique_ptr<ui::Toolkit> toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
};

// The timer's interval began when Load enabled it, so a slow Load does not put off its first tick
// by the time the window took to appear.
TEST_F(DeferredWindowTest, LoadRunsFirstAndTheWidgetsShowWhatItSet) {
    using std::chrono::milliseconds;
    constexpr auto kInterval = milliseconds(500);
    constexpr auto kSlowLoad = milliseconds(400);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::Label& label = window->AddLabel(kInfoLabel);
    ui::PushButton& button = window->AddButton(kStartStop);
    ui::Timer& timer = window->AddTimer("myTimer");
    bool applicationDuringLoad = true;
    Clock::time_point enabledAt;
    Clock::time_point tickedAt;
    bool visible = false;
    QString shownText;
    QString shownCaption;
    window->OnLoad([&] {
        applicationDuringLoad = QCoreApplication::instance() != nullptr;
        label.SetText("Linux 6.1\n192.168.1.20");
        button.SetCaption("Stop");
        timer.SetInterval(static_cast<int>(kInterval.count()));
        enabledAt = Clock::now();
        timer.SetEnabled(true);
        std::this_thread::sleep_for(kSlowLoad);
    });
    timer.OnTick([&] {
        tickedAt = Clock::now();
        timer.SetEnabled(false);
        QWidget* top = MainWindowWidget();
        ASSERT_NE(top, nullptr);
        visible = top->isVisible();
        if (auto* shown = top->findChild<QLabel*>("txtInfo")) shownText = shown->text();
        if (auto* shown = top->findChild<QPushButton*>("btnStartStop"))
            shownCaption = shown->text();
        top->close();
    });
    EXPECT_EQ(toolkit->Run(*window), 0);

    EXPECT_FALSE(applicationDuringLoad);
    EXPECT_TRUE(visible);
    EXPECT_EQ(shownText, "Linux 6.1\n192.168.1.20");
    EXPECT_EQ(shownCaption, "Stop");
    EXPECT_EQ(label.Text(), "Linux 6.1\n192.168.1.20");
    EXPECT_EQ(button.Caption(), "Stop");
    EXPECT_GE(tickedAt - enabledAt, kInterval) << "never early";
    // An interval begun anew when the window was made would tick after Load's sleep as well.
    EXPECT_LT(tickedAt - enabledAt, kInterval + kSlowLoad - milliseconds(50));
}

// A window asked to close during Load is never made, so the program never connects to the
// display; Unload still comes.
TEST_F(DeferredWindowTest, TerminationDuringLoadUnloadsWithoutMakingTheWindow) {
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::Timer& timer = window->AddTimer("myTimer");
    int unloads = 0;
    window->OnLoad([&] {
        timer.SetInterval(1);
        timer.SetEnabled(true);
        kill(getpid(), SIGTERM);
    });
    timer.OnTick([] { ADD_FAILURE() << "no tick after a close during Load"; });
    window->OnUnload([&] { ++unloads; });
    EXPECT_EQ(toolkit->Run(*window), 0);
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

}  // namespace
