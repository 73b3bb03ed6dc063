/*
 * Starts the running executable again through /proc/self/exe with a GoogleTest filter, and ends it
 * or waits for it. While running_ is set there is a child still to be reaped; id_ keeps its value
 * afterwards.
 */
#include "own_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace testing_support {

OwnProgram::OwnProgram(const std::string& filter) {
    std::string program = "/proc/self/exe";
    std::vector<std::string> args = {program, "--gtest_filter=" + filter};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Its test output would only fill the log of the test that started it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return;
    id_ = static_cast<unsigned long>(pid);
    running_ = true;
}

OwnProgram::~OwnProgram() { Kill(); }

void OwnProgram::Kill() {
    if (!running_) return;
    kill(static_cast<pid_t>(id_), SIGKILL);
    // A killed child stays a zombie that holds its process ID until waitpid reaps it.
    Wait();
}

void OwnProgram::Wait() {
    if (!running_) return;
    waitpid(static_cast<pid_t>(id_), nullptr, 0);
    running_ = false;
}

}  // namespace testing_support
