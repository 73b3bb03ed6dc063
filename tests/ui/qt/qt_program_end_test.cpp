// How the program ends, each case in a child process of its own: ending at once, an uncaught
// failure in any handler, and a termination request.

#include "ui/native_toolkit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ui/qt/modal_dismisser.h"

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

char programName[] = "qt_program_end_test";
char* arguments[] = {programName, nullptr};
int argumentCount = 1;

const ui::WindowLayout kMainWindow{"LCD-Ausgabe", 4380, 2655, false, ui::StartState::Normal};
const ui::ButtonLayout kStartStop{"btnStartStop", {3240, 2040, 855, 375}, "Start"};

constexpr const char* kUnloadRan = "unload ran";
constexpr const char* kFailureHandlerRan = "failure handler ran;";

QWidget& TopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == "LCD-Ausgabe") return *widget;
    }
    throw std::runtime_error("no main window");
}

// Message boxes are noted on stderr, so the parent sees what was shown.
void NoteOnStderr(const testing_support::SeenMessageBox& box) {
    std::fprintf(stderr, "message box [%s]: %s\n", box.title.c_str(), box.text.c_str());
}

class ProgramEndTest : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Text written to a fully buffered stream just before the end still comes out; Unload does not.
void EndInLoad() {
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    window->OnLoad([&] {
        FILE* buffered = fdopen(dup(STDERR_FILENO), "w");
        std::setvbuf(buffered, nullptr, _IOFBF, 4096);
        std::fputs("written just before the end\n", buffered);
        toolkit->EndProgram(3);
    });
    window->OnUnload([] { std::fputs(kUnloadRan, stderr); });
    std::exit(toolkit->Run(*window) + 100);
}

TEST_F(ProgramEndTest, EndsAtOnceWithoutUnloadAndFlushesOutput) {
    EXPECT_EXIT(EndInLoad(), testing::ExitedWithCode(3),
                AllOf(HasSubstr("written just before the end"), Not(HasSubstr(kUnloadRan))));
}

enum class Handler { Load, Click, Tick, Unload };

struct FailureCase {
    const char* name;
    Handler where;
    bool standardException;
    const char* expectedText;
};

class UncaughtFailureTest : public ProgramEndTest,
                            public testing::WithParamInterface<FailureCase> {};

constexpr const char* kLoaderFailure =
    "Cannot load the device library libiowkit.so.1:\n  libiowkit.so.1: cannot open shared "
    "object file: No such file or directory";

[[noreturn]] void Fail(const FailureCase& c) {
    if (c.standardException) throw std::runtime_error(kLoaderFailure);
    throw 42;
}

void RunWithFailure(const FailureCase& c) {
    QApplication application(argumentCount, arguments);  // for the test's own timers
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::PushButton& button = window->AddButton(kStartStop);
    ui::Timer& timer = window->AddTimer("myTimer");
    window->OnLoad([&] {
        if (c.where == Handler::Load) Fail(c);
        timer.SetInterval(10);
        timer.SetEnabled(c.where == Handler::Tick);
        QTimer::singleShot(0, [&] {
            if (c.where == Handler::Click) TopLevel().findChild<QPushButton*>()->click();
            if (c.where == Handler::Unload) TopLevel().close();
        });
    });
    button.OnClick([&] { Fail(c); });
    timer.OnTick([&] { Fail(c); });
    // A failure of the failure handler's own does not keep the program from ending as it should.
    toolkit->OnUncaughtFailure([] {
        std::fputs(kFailureHandlerRan, stderr);
        throw std::runtime_error("in the failure handler");
    });
    window->OnUnload([&] {
        std::fputs(kUnloadRan, stderr);
        if (c.where == Handler::Unload) Fail(c);
    });
    testing_support::ModalDismisser dismisser(NoteOnStderr);
    QTimer::singleShot(5000, [] { TopLevel().close(); });
    std::exit(toolkit->Run(*window) + 100);
}

TEST_P(UncaughtFailureTest, ShowsTheFailurePrintsItAndEndsWithStatus2) {
    const FailureCase& c = GetParam();
    const std::string expected = c.expectedText;
    const testing::Matcher<const std::string&> unload =
        c.where == Handler::Unload ? testing::Matcher<const std::string&>(HasSubstr(kUnloadRan))
                                   : Not(HasSubstr(kUnloadRan));
    EXPECT_EXIT(
        RunWithFailure(c), testing::ExitedWithCode(2),
        AllOf(HasSubstr("Kelvora: unexpected error: " + expected), HasSubstr(kFailureHandlerRan),
              HasSubstr("message box [Kelvora]: "), HasSubstr("error:\n\n" + expected), unload));
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, UncaughtFailureTest,
    testing::Values(
        FailureCase{"Load", Handler::Load, true, kLoaderFailure},
        FailureCase{"Click", Handler::Click, true, kLoaderFailure},
        FailureCase{"Tick", Handler::Tick, true, kLoaderFailure},
        FailureCase{"Unload", Handler::Unload, true, kLoaderFailure},
        FailureCase{"LoadNotStd", Handler::Load, false, "a failure that is not a std::exception"},
        FailureCase{"TickNotStd", Handler::Tick, false, "a failure that is not a std::exception"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

class TerminationRequestTest : public ProgramEndTest, public testing::WithParamInterface<int> {};

// The request comes from outside while the event loop runs.
void RunUntilSignalled(int signalNumber) {
    QApplication application(argumentCount, arguments);  // for the test's own timers
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    window->OnLoad([&] { QTimer::singleShot(20, [=] { kill(getpid(), signalNumber); }); });
    window->OnUnload([] { std::fputs(kUnloadRan, stderr); });
    QTimer::singleShot(5000, [] { std::_Exit(101); });
    std::exit(toolkit->Run(*window));
}

TEST_P(TerminationRequestTest, ClosesTheWindowWithUnloadAndStatus0) {
    EXPECT_EXIT(RunUntilSignalled(GetParam()), testing::ExitedWithCode(0), HasSubstr(kUnloadRan));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationRequestTest, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A request during a message box in Load dismisses the box; the close waits for Load to end, and
// the window is never shown.
void SignalledDuringLoad() {
    QApplication application(argumentCount, arguments);  // for the test's own timers
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    window->OnLoad([&] {
        kill(getpid(), SIGTERM);
        toolkit->ShowMessage("waiting", "Load");
        std::fputs("load ended;", stderr);
    });
    window->OnUnload(
        [] { std::fprintf(stderr, "%s; shown: %d", kUnloadRan, TopLevel().isVisible() ? 1 : 0); });
    QTimer::singleShot(5000, [] { std::_Exit(101); });
    std::exit(toolkit->Run(*window));
}

TEST_F(ProgramEndTest, TerminationDuringLoadDismissesItsMessageAndClosesAfterLoad) {
    EXPECT_EXIT(SignalledDuringLoad(), testing::ExitedWithCode(0),
                HasSubstr("load ended;unload ran; shown: 0"));
}

// What shows a message box when the request comes, and how it goes on once the box has gone.
enum class BoxShower {
    OpenFailure,      // Load: the open failure's message, then the program ends with status 1
    UncaughtFailure,  // Load: a failure nobody catches, then the toolkit's own message
    TickThatGoesOn,   // a tick: a message, then the handler goes on and shows another
};

struct BoxCase {
    const char* name;
    BoxShower shower;
    int signalNumber;
    int status;
    const char* output;  // in this order on stderr
    bool unloads;
};

class RequestDuringMessageBoxTest : public ProgramEndTest,
                                    public testing::WithParamInterface<BoxCase> {};

// The request comes from outside once the box is on screen, and nobody presses OK.
void SignalWhenTheBoxIsUp(int signalNumber) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, signalNumber] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        std::fprintf(stderr, "box up [%s];", box->windowTitle().toStdString().c_str());
        poll->deleteLater();
        poll->stop();
        kill(getpid(), signalNumber);
    });
    poll->start(10);
}

void RunUntilSignalledDuringABox(const BoxCase& c) {
    QApplication application(argumentCount, arguments);  // for the test's own timers
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    ui::Timer& timer = window->AddTimer("myTimer");
    window->OnLoad([&] {
        SignalWhenTheBoxIsUp(c.signalNumber);
        switch (c.shower) {
            case BoxShower::OpenFailure:
                toolkit->ShowMessage("Can not open device!", "Error");
                std::fputs("message returned;", stderr);
                toolkit->EndProgram(1);
                break;  // not reached
            case BoxShower::UncaughtFailure:
                throw std::runtime_error("failure in Load");
            case BoxShower::TickThatGoesOn:
                timer.SetInterval(10);
                timer.SetEnabled(true);
                break;
        }
    });
    timer.OnTick([&] {
        timer.SetEnabled(false);
        toolkit->ShowMessage("waiting in a tick", "Tick");
        std::fputs("message returned;", stderr);
        // The program is being ended: a second box is not shown at all.
        toolkit->ShowMessage("once more", "Tick");
        std::fputs("second message returned;", stderr);
    });
    window->OnUnload([] { std::fputs(kUnloadRan, stderr); });
    toolkit->OnUncaughtFailure([] { std::fputs(kFailureHandlerRan, stderr); });
    QTimer::singleShot(5000, [] { std::_Exit(101); });
    std::exit(toolkit->Run(*window));
}

TEST_P(RequestDuringMessageBoxTest, DismissesTheBoxAndTheCallerGoesOn) {
    const BoxCase& c = GetParam();
    const testing::Matcher<const std::string&> unload =
        c.unloads ? testing::Matcher<const std::string&>(HasSubstr(kUnloadRan))
                  : Not(HasSubstr(kUnloadRan));
    // Only an uncaught failure runs the failure handler, before its box comes up.
    const testing::Matcher<const std::string&> failureHandler =
        c.shower == BoxShower::UncaughtFailure
            ? testing::Matcher<const std::string&>(HasSubstr(kFailureHandlerRan))
            : Not(HasSubstr(kFailureHandlerRan));
    EXPECT_EXIT(RunUntilSignalledDuringABox(c), testing::ExitedWithCode(c.status),
                AllOf(HasSubstr(c.output), unload, failureHandler));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, RequestDuringMessageBoxTest,
    testing::Values(BoxCase{"OpenFailureSIGTERM", BoxShower::OpenFailure, SIGTERM, 1,
                            "box up [Error];message returned;", false},
                    BoxCase{"OpenFailureSIGINT", BoxShower::OpenFailure, SIGINT, 1,
                            "box up [Error];message returned;", false},
                    BoxCase{"OpenFailureSIGHUP", BoxShower::OpenFailure, SIGHUP, 1,
                            "box up [Error];message returned;", false},
                    BoxCase{"UncaughtFailure", BoxShower::UncaughtFailure, SIGTERM, 2,
                            "box up [Kelvora];", false},
                    BoxCase{"TickThatGoesOn", BoxShower::TickThatGoesOn, SIGTERM, 0,
                            "box up [Tick];message returned;second message returned;unload ran",
                            true}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A message box in Load, before the program has an application object: the box makes one, and a
// termination request dismisses it as it does any other.
struct EarlyBoxCase {
    const char* name;
    bool uncaughtFailure;  // else the open failure's message, after which the program ends with 1
    int status;
    const char* output;  // after Load began
};

class EarlyMessageBoxTest : public ProgramEndTest,
                            public testing::WithParamInterface<EarlyBoxCase> {};

void RunWithABoxBeforeTheWindow(const EarlyBoxCase& c) {
    alarm(10);  // no timer of the test's own can run before the application object exists
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateMainWindow(kMainWindow);
    window->OnLoad([&] {
        std::fprintf(stderr, "application before: %d;", QCoreApplication::instance() ? 1 : 0);
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(getpid(), SIGTERM);
        }).detach();
        if (c.uncaughtFailure) throw std::runtime_error("failure in Load");
        toolkit->ShowMessage("Can not open device!", "Error");
        std::fprintf(stderr, "message returned; application after: %d;",
                     QCoreApplication::instance() ? 1 : 0);
        toolkit->EndProgram(1);
    });
    window->OnUnload([] { std::fputs(kUnloadRan, stderr); });
    std::exit(toolkit->Run(*window));
}

TEST_P(EarlyMessageBoxTest, MakesTheApplicationAndIsDismissedByARequest) {
    const EarlyBoxCase& c = GetParam();
    EXPECT_EXIT(RunWithABoxBeforeTheWindow(c), testing::ExitedWithCode(c.status),
                AllOf(HasSubstr("application before: 0;"), HasSubstr(c.output),
                      Not(HasSubstr(kUnloadRan))));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, EarlyMessageBoxTest,
    testing::Values(
        EarlyBoxCase{"OpenFailure", false, 1, "message returned; application after: 1;"},
        EarlyBoxCase{"UncaughtFailure", true, 2, "Kelvora: unexpected error: failure in Load"}),
    [](const testing::TestParamInfo<EarlyBoxCase>& info) { return std::string(info.param.name); });

}  // namespace
