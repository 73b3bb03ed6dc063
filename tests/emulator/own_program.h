#pragma once
// This test program started again as a process of its own, to run one of its tests there: for
// tests of what a process that is killed, or has ended, leaves behind.

#include <cstdint>
#include <string>

namespace testing_support {

class OwnProgram {
  public:
    // Runs the tests that filter names (a GoogleTest filter).
    explicit OwnProgram(const std::string& filter);
    // Kills it if it still runs.
    ~OwnProgram();
    OwnProgram(const OwnProgram&) = delete;
    OwnProgram& operator=(const OwnProgram&) = delete;

    // Its process ID; 0 when it could not be started.
    unsigned long Id() const { return id_; }
    // Ends it at once, wherever it is (SIGKILL, TerminateProcess), and waits until it is gone.
    void Kill();
    // Waits until it has ended.
    void Wait();

  private:
    unsigned long id_ = 0;
    // The process's HANDLE on Windows.
    std::intptr_t handle_ = 0;
    bool running_ = false;
};

// The ID of a process that has ended and been reaped: no process has it until the system hands it
// out again.
inline unsigned long EndedProcessId() {
    OwnProgram ended("-*");
    ended.Wait();
    return ended.Id();
}

}  // namespace testing_support
