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

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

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
    auto window = toolkit->CreateWindow(kMainWindow);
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
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateWindow(kMainWindow);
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
        AllOf(HasSubstr("Kelvora: unexpected error: " + expected),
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
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateWindow(kMainWindow);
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

// A request during a message box in Load waits for Load to end; the window is never shown.
void SignalledDuringLoad() {
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    auto window = toolkit->CreateWindow(kMainWindow);
    window->OnLoad([&] {
        kill(getpid(), SIGTERM);
        toolkit->ShowMessage("waiting", "Load");
        std::fputs("load ended;", stderr);
    });
    window->OnUnload(
        [] { std::fprintf(stderr, "%s; shown: %d", kUnloadRan, TopLevel().isVisible() ? 1 : 0); });
    // Dismissed only after the request has had time to arrive.
    std::optional<testing_support::ModalDismisser> dismisser;
    QTimer::singleShot(200, [&] { dismisser.emplace(); });
    QTimer::singleShot(5000, [] { std::_Exit(101); });
    std::exit(toolkit->Run(*window));
}

TEST_F(ProgramEndTest, TerminationDuringLoadWaitsForLoadToEnd) {
    EXPECT_EXIT(SignalledDuringLoad(), testing::ExitedWithCode(0),
                HasSubstr("load ended;unload ran; shown: 0"));
}

}  // namespace
