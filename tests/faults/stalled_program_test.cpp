// The real program on our own device library over a fake device tree whose device stops answering
// in the middle of the first refresh, each write then waiting its second for real as the driver's
// do: a termination request still ends the program soon, the normal way, after at most one more
// wait for the device.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a bound on a hang, not a measure of speed.
constexpr auto kDeadline = 60s;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t LinesIn(const fs::path& file) {
    const std::string text = ReadFile(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class StalledProgram : public ::testing::Test {
  protected:
    StalledProgram() {
        std::string pattern = (fs::temp_directory_path() / "stalled-program-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
    }
    ~StalledProgram() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        std::error_code error;
        fs::remove_all(dir, error);
    }

    // Starts the program; the device stops answering once stallAfter reports have reached it.
    void Start(int stallAfter) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child != 0) return;
        setenv("LD_LIBRARY_PATH", FAKE_TREE_DIR, 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("FAKE_TREE_STALL_AFTER", std::to_string(stallAfter).c_str(), 1);
        setenv("FAKE_TREE_WAITS", waits().c_str(), 1);
        if (const char* asan = getenv("ASAN_OPTIONS")) {
            // As in the end-to-end tests: the stacks of allocations in Qt's libraries.
            setenv("ASAN_OPTIONS", (std::string(asan) + ":fast_unwind_on_malloc=0").c_str(), 1);
        }
        const std::string output = (dir / "stderr.txt").string();
        if (!freopen(output.c_str(), "w", stderr)) _exit(126);
        execl(KELVORA_PROGRAM, KELVORA_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }

    // Waits for the program to end; its wait status, or -1 when it did not end by the deadline.
    int WaitForTheEnd() {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

    // Waits until a write has waited out the driver's timeout; false when the program ended first.
    bool WaitForTheFirstWait() {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < end) {
            if (LinesIn(waits()) > 0) return true;
            if (waitpid(child, nullptr, WNOHANG) == child) {
                child = -1;
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    fs::path waits() const { return dir / "waits.txt"; }
    std::string Stderr() const { return ReadFile(dir / "stderr.txt"); }

    fs::path dir;
    pid_t child = -1;
};

TEST_F(StalledProgram, ATerminationRequestEndsItAfterAtMostOneMoreWaitForTheDevice) {
    ASSERT_FALSE(dir.empty());
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        fs::remove(waits());
        // The open reports and the first line's address go through; its text does not.
        Start(5);
        ASSERT_TRUE(WaitForTheFirstWait()) << Stderr();
        ASSERT_EQ(kill(child, number), 0);
        const int status = WaitForTheEnd();
        ASSERT_NE(status, -1) << "still running " << kDeadline.count() << " s after the request";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Stderr();
        // One wait in the refresh it was in; at most one more for switching the LCD off.
        EXPECT_LE(LinesIn(waits()), 2u) << Stderr();
    }
}

}  // namespace
