/*
 * Starts the running executable again with a GoogleTest filter, its standard output sent to NUL,
 * and ends it or waits for it. While running_ is set, handle_ is open and owned here; Wait closes
 * it, and id_ keeps its value afterwards.
 */
#include "own_program.h"

#include <windows.h>

namespace testing_support {
namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

OwnProgram::OwnProgram(const std::string& filter) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::string args = "test --gtest_filter=" + filter;
    // Widens each char on its own, so the filter has to be ASCII. The string is not const because
    // CreateProcessW may write to its command line.
    std::wstring command(args.begin(), args.end());
    // Its test output would only fill the log of the test that started it.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nowhere;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Handle inheritance has to be TRUE for the child to get the standard handles set in startup.
    const BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
    if (!started) return;
    CloseHandle(process.hThread);
    id_ = process.dwProcessId;
    handle_ = reinterpret_cast<std::intptr_t>(process.hProcess);
    running_ = true;
}

OwnProgram::~OwnProgram() { Kill(); }

void OwnProgram::Kill() {
    if (!running_) return;
    TerminateProcess(Native(handle_), 1);
    // TerminateProcess returns before the process has ended, so the wait is needed.
    Wait();
}

void OwnProgram::Wait() {
    if (!running_) return;
    WaitForSingleObject(Native(handle_), INFINITE);
    // With its last handle closed, the process and its ID are gone.
    CloseHandle(Native(handle_));
    running_ = false;
}

}  // namespace testing_support
