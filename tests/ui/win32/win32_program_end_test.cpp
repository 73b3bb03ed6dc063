// How the program ends: at once on request, on a failure no handler caught, on a close from
// another program and when the session ends. Each case runs this program again as a child with
// a scenario name, and looks at the child's exit status and output from outside.

#include "lcd/iow.h"
#include "platform/utf.h"
#include "test_windows.h"
#include "ui/native_toolkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace {

// ---- The child's side: one small program per scenario -------------------------------------

void Say(const char* line) { std::printf("%s\n", line); }

// Speaks up when static objects are destroyed in an ordinary exit, so its silence shows that the
// process ended without one.
struct StaticReporter {
    ~StaticReporter() { Say("static destructor"); }
};

// The program's window with a button and a timer; Unload says so on standard output.
struct ScenarioWindow {
    // The window is the first member because button and timer are references obtained from it
    // while the members are being initialised.
    explicit ScenarioWindow(ui::Toolkit& toolkit)
        : window(toolkit.CreateMainWindow(
              {"program end scenario", 4380, 2655, false, ui::StartState::Normal})),
          button(window->AddButton({"btnStartStop", {3240, 2040, 855, 375}, "Start"})),
          timer(window->AddTimer("myTimer")) {
        window->OnUnload([] { Say("unload"); });
        // This sets the interval but does not start the timer; scenarios that need ticks enable it
        // in their Load handler.
        timer.SetInterval(20);
    }
    // The button control, to click it as a user would.
    HWND ButtonControl() const {
        return win32_testing::ChildControls(
                   win32_testing::FindToolkitWindow("program end scenario"), L"Button")
            .at(0);
    }
    std::unique_ptr<ui::Window> window;
    ui::PushButton& button;
    ui::Timer& timer;
};

using Scenario = std::function<void(ui::Toolkit&, ScenarioWindow&)>;

// Maps the name given on the command line to a function that registers handlers before Run is
// called. The handlers fire later, during Run, and keep references to the toolkit and the
// ScenarioWindow; both are locals of RunScenario and outlive that call.
const std::map<std::string, Scenario>& Scenarios() {
    static const std::map<std::string, Scenario> scenarios{
        {"end-program",
         [](ui::Toolkit& toolkit, ScenarioWindow& w) {
             // This handler and the static object below would each write a line in an ordinary
             // exit. The test expects neither line.
             std::atexit([] { Say("atexit handler"); });
             static StaticReporter reporter;
             w.window->OnLoad([&toolkit] {
                 Say("load");
                 // No other scenario ends with 7, so this status can only have come from this
                 // call.
                 toolkit.EndProgram(7);
             });
         }},
        {"throw-in-load",
         [](ui::Toolkit&, ScenarioWindow& w) {
             w.window->OnLoad([] { throw std::runtime_error("failure in Load"); });
         }},
        {"throw-in-click",
         [](ui::Toolkit&, ScenarioWindow& w) {
             w.button.OnClick([] { throw std::runtime_error("failure in Click"); });
             // The click is made from a tick because by then Run is handling messages.
             // SendMessageW to a window of the same thread calls its procedure directly, so the
             // Click handler throws while this tick handler is still on the stack.
             w.timer.OnTick([&w] {
                 // The timer goes off first, so that no further tick clicks the button again while
                 // the failure's message box is up.
                 w.timer.SetEnabled(false);
                 SendMessageW(w.ButtonControl(), BM_CLICK, 0, 0);
             });
             w.window->OnLoad([&w] { w.timer.SetEnabled(true); });
         }},
        {"throw-in-tick",
         [](ui::Toolkit&, ScenarioWindow& w) {
             // Unlike the click scenario, this handler does not turn the timer off before it
             // throws.
             w.timer.OnTick([] { throw std::runtime_error("failure in tick"); });
             w.window->OnLoad([&w] { w.timer.SetEnabled(true); });
         }},
        {"throw-in-unload",
         [](ui::Toolkit&, ScenarioWindow& w) {
             w.window->OnUnload([] {
                 Say("unload");
                 throw std::runtime_error("failure in Unload");
             });
             w.window->OnLoad([] {
                 // The message is posted, not sent, so Load returns first and the close is handled
                 // afterwards from the message queue.
                 PostMessageW(win32_testing::FindToolkitWindow("program end scenario"), WM_CLOSE, 0,
                              0);
             });
         }},
        {"throw-non-standard",
         [](ui::Toolkit&, ScenarioWindow& w) { w.window->OnLoad([] { throw 42; }); }},
        {"missing-library",
         [](ui::Toolkit&, ScenarioWindow& w) {
             // This scenario counts on iowkit.dll not being found on the machine that runs the
             // tests; the call then fails with an exception.
             w.window->OnLoad([] { iow::IowKitOpenDevice(); });
         }},
        {"run", [](ui::Toolkit&, ScenarioWindow& w) { w.window->OnLoad([] { Say("load"); }); }},
        {"message-in-load",
         [](ui::Toolkit& toolkit, ScenarioWindow& w) {
             w.window->OnLoad([&toolkit] {
                 toolkit.ShowMessage("waiting in Load", "Scenario");
                 // This line appears only once ShowMessage has come back, which tells the test
                 // that the caller went on after the box was gone.
                 Say("message returned");
             });
         }},
        {"open-failure-in-load",
         [](ui::Toolkit& toolkit, ScenarioWindow& w) {
             w.window->OnLoad([&toolkit] {
                 toolkit.ShowMessage("Can not open device!", "Error");
                 Say("message returned");
                 // Ending here, inside Load, is why the expected output of this scenario has no
                 // "unload".
                 toolkit.EndProgram(1);
             });
         }},
        {"message-in-tick",
         [](ui::Toolkit& toolkit, ScenarioWindow& w) {
             w.timer.OnTick([&toolkit, &w] {
                 // With the timer off, the messages handled while the box is up cannot start this
                 // handler a second time.
                 w.timer.SetEnabled(false);
                 toolkit.ShowMessage("waiting in a tick", "Scenario");
                 Say("message returned");
                 // Once the session is ending a second box is not shown at all.
                 toolkit.ShowMessage("once more", "Scenario");
                 Say("second message returned");
             });
             w.window->OnLoad([&w] { w.timer.SetEnabled(true); });
         }},
    };
    return scenarios;
}

// The child's whole life: create the toolkit and window, install the failure handler, let the
// scenario register its handlers, then run. The order matters because Load already fires during
// Run. The result becomes the child's exit status.
int RunScenario(const std::string& name) {
    auto scenario = Scenarios().find(name);
    if (scenario == Scenarios().end()) {
        std::fprintf(stderr, "no scenario %s\n", name.c_str());
        // The same number that a child killed for running too long gets. No test expects it, so a
        // mistyped scenario name fails.
        return 99;
    }
    // The toolkit gets an argument list of its own, without the --scenario option.
    int argc = 1;
    char program[] = "scenario";
    char* argv[] = {program, nullptr};
    auto toolkit = ui::CreateNativeToolkit(argc, argv);
    // Declared after the toolkit, so the window is destroyed before the toolkit that created it.
    ScenarioWindow window(*toolkit);
    // A failure of the failure handler's own does not keep the program from ending as it should.
    toolkit->OnUncaughtFailure([] {
        Say("failure handler");
        throw std::runtime_error("in the failure handler");
    });
    scenario->second(*toolkit, window);
    const int status = toolkit->Run(*window.window);
    // Reached only if Run returns. Tests look for this line to tell a normal close from an end
    // inside Run.
    Say("run returned");
    return status;
}

// ---- The test's side -----------------------------------------------------------------------

struct ChildResult {
    DWORD status = 0;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// An inheritable temporary file for one of the child's standard streams.
class CapturedStream {
  public:
    // A file needs nobody to read it while the child runs, whereas a full pipe would block the
    // child until the test emptied it.
    CapturedStream() {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        // With 0 as the number, GetTempFileNameW picks an unused name and creates an empty file
        // under it to reserve it. That is why CREATE_ALWAYS is used below: the file already
        // exists.
        GetTempFileNameW(folder, L"k32", 0, path_);
        // TRUE marks the handle as inheritable; without it the child could not use the handle put
        // into its startup information.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        // Sharing is needed because Read opens the same file by its path while this handle is
        // still open.
        handle_ = CreateFileW(path_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    }
    // The handle has to be closed first: it was opened without FILE_SHARE_DELETE, so deleting the
    // file would fail while it is open.
    ~CapturedStream() {
        CloseHandle(handle_);
        DeleteFileW(path_);
    }
    HANDLE Handle() const { return handle_; }
    // Opens the file afresh, so reading begins at the start whatever the position of the child's
    // handle. Wait calls this after the child has ended, when its output is complete. A file that
    // cannot be opened gives an empty text.
    std::string Read() const {
        std::string text;
        if (FILE* file = _wfopen(path_, L"rb")) {
            char buffer[4096];
            while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
            std::fclose(file);
        }
        // Standard output is in text mode: lines end in CR LF.
        std::erase(text, '\r');
        return text;
    }

  private:
    wchar_t path_[MAX_PATH] = {};
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// This program, started again with a scenario.
class Child {
  public:
    // The path is quoted because it may contain spaces. The scenario names contain none, so the
    // child's main sees exactly three arguments.
    explicit Child(const std::string& scenario) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command =
            L"\"" + std::wstring(self) + L"\" --scenario " + platform::ToWide(scenario);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // The two handles count only with this flag, and the child receives them only because
        // CreateProcessW is also told to inherit handles.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output_.Handle();
        startup.hStdError = errors_.Handle();
        // CreateProcessW may write into the command line, so it gets the string's own modifiable
        // buffer.
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process_);
        // The thread handle is not needed. The process handle stays open for Wait and the
        // destructor.
        if (started_) CloseHandle(process_.hThread);
    }
    // A failed assertion leaves the test before Wait, perhaps with the child sitting at a message
    // box. The wait of 0 only asks whether it still runs; if so it is ended here.
    ~Child() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hProcess);
    }
    bool Started() const { return started_; }
    DWORD Id() const { return process_.dwProcessId; }
    // Waits for the child to end; one that does not is ended with 99.
    ChildResult Wait(int timeoutMs = 30000) {
        ChildResult result;
        if (WaitForSingleObject(process_.hProcess, timeoutMs) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            // TerminateProcess returns before the process is gone. Without this second wait
            // GetExitCodeProcess could still report STILL_ACTIVE.
            WaitForSingleObject(process_.hProcess, INFINITE);
        }
        GetExitCodeProcess(process_.hProcess, &result.status);
        result.output = output_.Read();
        result.errors = errors_.Read();
        return result;
    }

  private:
    // The streams are members declared first, so they exist before the constructor's body hands
    // out their handles, and their files are deleted after the destructor's body has dealt with
    // the process.
    CapturedStream output_;
    CapturedStream errors_;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ProgramEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!win32_testing::HaveDisplay()) GTEST_SKIP() << "no X display for wine";
    }
};

TEST_F(ProgramEnd, EndsAtOnceWithItsStatusAndRunsNothingOfOursAfterwards) {
    Child child("end-program");
    ASSERT_TRUE(child.Started());
    const ChildResult result = child.Wait();
    EXPECT_EQ(result.status, 7u);
    // The C runtime buffers output to a file by default, so this also shows that "load" was
    // written out although no exit handlers ran.
    EXPECT_EQ(result.output, "load\n")
        << "written before the end, and nothing after it: no Unload, no "
           "atexit handler, no static destructor, Run did not return";
}

TEST_F(ProgramEnd, AFailureNoHandlerCaughtIsShownAndEndsTheProgramWithStatus2) {
    struct Case {
        const char* scenario;
        std::string failure;
        // Whether "unload" must appear in the output. It does for the failure in Unload itself,
        // whose handler prints the word before it throws; the other failures end the program
        // without running Unload.
        bool unloads;
    };
    const Case cases[] = {
        {"throw-in-load", "failure in Load", false},
        {"throw-in-click", "failure in Click", false},
        {"throw-in-tick", "failure in tick", false},
        {"throw-in-unload", "failure in Unload", true},
        {"throw-non-standard", "not a std::exception", false},
        {"missing-library", "iowkit.dll", false},
    };
    for (const Case& c : cases) {
        Child child(c.scenario);
        ASSERT_TRUE(child.Started());
        // The box has to be dismissed before Wait. The child stays at it otherwise, and Wait would
        // end it with 99 after 30 seconds.
        const win32_testing::MessageBoxSeen box =
            win32_testing::DismissMessageBox(child.Id(), 20000);
        const ChildResult result = child.Wait();
        // Checked after Wait, so the child has ended by now whether or not a box appeared.
        ASSERT_TRUE(box.found) << c.scenario << " shows no message";
        EXPECT_EQ(box.title, "win32_program_end_test") << "the program's name";
        EXPECT_TRUE(Contains(box.text, c.failure)) << c.scenario << ": " << box.text;
        EXPECT_EQ(box.buttons, 1);
        EXPECT_EQ(result.status, 2u) << c.scenario;
        EXPECT_TRUE(Contains(result.errors, "uncaught failure: ")) << result.errors;
        EXPECT_TRUE(Contains(result.errors, c.failure)) << result.errors;
        EXPECT_EQ(Contains(result.output, "unload"), c.unloads)
            << c.scenario << ": " << result.output;
        // The handler throws after printing this, and the status is still 2.
        EXPECT_TRUE(Contains(result.output, "failure handler\n")) << c.scenario;
        EXPECT_FALSE(Contains(result.output, "run returned")) << c.scenario;
    }
    // A missing library names the file and the loader's reason.
    Child child("missing-library");
    win32_testing::DismissMessageBox(child.Id(), 20000);
    // 126 is ERROR_MOD_NOT_FOUND, the loader's code for a module it cannot find.
    EXPECT_TRUE(Contains(child.Wait().errors, "(error 126)"));
}

TEST_F(ProgramEnd, ACloseFromAnotherProgramIsTheNormalClose) {
    struct Case {
        const char* how;
        // Takes both the process and the window, because taskkill goes by process id while
        // WM_CLOSE needs a window.
        std::function<void(DWORD processId, HWND window)> close;
    };
    const Case cases[] = {
        {"WM_CLOSE", [](DWORD, HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }},
        {"taskkill without /f",
         [](DWORD processId, HWND) {
             // Without /f, taskkill asks the process to close through its windows instead of
             // terminating it, so Unload gets its chance to run.
             std::wstring command = L"taskkill.exe /pid " + std::to_wstring(processId);
             STARTUPINFOW startup{};
             startup.cb = sizeof startup;
             PROCESS_INFORMATION taskkill{};
             // A failure here leaves just this lambda, not the test; the child then gets no close
             // and Wait ends it with 99.
             ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &taskkill));
             WaitForSingleObject(taskkill.hProcess, 20000);
             CloseHandle(taskkill.hThread);
             CloseHandle(taskkill.hProcess);
         }},
    };
    for (const Case& c : cases) {
        Child child("run");
        ASSERT_TRUE(child.Started());
        HWND window = win32_testing::WaitForToolkitWindow(child.Id(), 20000);
        ASSERT_NE(window, nullptr);
        // The window exists before Run shows it. Waiting until it is visible keeps the close from
        // arriving before the program runs.
        for (int waited = 0; waited < 20000 && !IsWindowVisible(window); waited += 20) Sleep(20);
        c.close(child.Id(), window);
        const ChildResult result = child.Wait();
        EXPECT_EQ(result.status, 0u) << c.how;
        EXPECT_EQ(result.output, "load\nunload\nrun returned\n") << c.how;
    }
}

TEST_F(ProgramEnd, SessionEndRunsUnloadAndEndsWithStatus0) {
    Child child("run");
    ASSERT_TRUE(child.Started());
    HWND window = win32_testing::WaitForToolkitWindow(child.Id(), 20000);
    ASSERT_NE(window, nullptr);
    for (int waited = 0; waited < 20000 && !IsWindowVisible(window); waited += 20) Sleep(20);
    DWORD_PTR answer = 0;
    // The time limit and SMTO_ABORTIFHUNG keep a child that does not respond from blocking the
    // test. The call's own result says that the message was handled; answer holds what the window
    // procedure returned, where TRUE agrees to the session's end.
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                    SMTO_ABORTIFHUNG, 10000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    // The result is not checked: a child that ends while handling this message does not answer it.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                        &answer);
    const ChildResult result = child.Wait();
    EXPECT_EQ(result.status, 0u);
    // Unlike after a normal close there is no "run returned": the process ends after Unload
    // without coming back from Run.
    EXPECT_EQ(result.output, "load\nunload\n");
}

// The session ends while a handler's message box is up, and nobody presses OK. Windows tells every
// top-level window, the hidden one among them; some senders reach only what is on screen, which
// during Load is the box alone. Either way the box goes as if dismissed and its caller goes on: an
// open failure still ends with 1, an uncaught failure with 2, and any other handler runs to its
// end before the normal close.
TEST_F(ProgramEnd, SessionEndDuringAMessageBoxDismissesItAndTheCallerGoesOn) {
    struct Case {
        const char* scenario;
        DWORD status;
        const char* output;
    };
    // In the tick scenario the first box is dismissed by the session's end and the second call
    // returns without showing one, so both lines come before "unload". The first two scenarios end
    // from within Load and have no "unload".
    const Case cases[] = {
        {"open-failure-in-load", 1, "message returned\n"},
        {"throw-in-load", 2, "failure handler\n"},
        {"message-in-load", 0, "message returned\nunload\n"},
        {"message-in-tick", 0, "message returned\nsecond message returned\nunload\n"},
    };
    for (const bool toTheBox : {false, true}) {
        for (const Case& c : cases) {
            const std::string name =
                std::string(c.scenario) + (toTheBox ? ", told to the box" : ", told to the window");
            Child child(c.scenario);
            ASSERT_TRUE(child.Started());
            HWND window = win32_testing::WaitForToolkitWindow(child.Id(), 20000);
            // Once the box is there, the child is known to be inside the handler or the failure
            // report, which is the moment this test is about.
            HWND box = win32_testing::WaitForMessageBox(child.Id(), 20000);
            ASSERT_NE(window, nullptr) << name;
            ASSERT_NE(box, nullptr) << name;
            HWND told = toTheBox ? box : window;
            DWORD_PTR answer = 0;
            ASSERT_TRUE(SendMessageTimeoutW(told, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                            SMTO_ABORTIFHUNG, 10000, &answer))
                << name;
            EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << name;
            SendMessageTimeoutW(told, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                10000, &answer);
            // Nobody dismisses the box here, so a child that stayed at it would come back with
            // status 99.
            const ChildResult result = child.Wait();
            EXPECT_EQ(result.status, c.status) << name;
            EXPECT_EQ(result.output, c.output) << name;
        }
    }
}

}  // namespace

// Started with --scenario NAME, this program is one of the children above.
int main(int argc, char** argv) {
    // Checked before GoogleTest sees the arguments, so a child plays its scenario and does not run
    // the tests, which would start children of their own.
    if (argc == 3 && std::string(argv[1]) == "--scenario") return RunScenario(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
