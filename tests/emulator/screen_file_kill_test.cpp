// Writers of a screen file killed in the middle of their bursts (kill -9, TerminateProcess) leave
// temporary and shadow files beside it; the next process that writes the screen file removes them.

#include "file_replace_folder.h"
#include "own_program.h"

#include "emulator/library/environment.h"
#include "emulator/outputs/file_replace.h"
#include "emulator/outputs/screen_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing_support::ReplaceFolder;

constexpr const char* kScreenVariable = "SCREEN_FILE_KILL_TEST_SCREEN";

// Run by the test below in a process of its own, until it is killed: bursts of screens, the
// device closed now and then (which drops the shadow, so that the next burst makes a new one).
// Registered only there, where the screen file's path is set, so no run of the suite has it.
class WritesBurstsUntilKilled : public ::testing::Test {
  public:
    void TestBody() override {
        emulator::ScreenFile screen([](const std::string&) {});
        screen.SetPath(emulator::EnvironmentPath(kScreenVariable));
        for (unsigned n = 0;; ++n) {
            for (int report = 0; report < 20; ++report) {
                screen.Show("screen " + std::to_string(n) + " " + std::to_string(report) + "\n");
            }
            if (n % 4 == 3) {
                screen.Flush();
            } else {
                std::this_thread::sleep_for(3ms);
            }
        }
    }
};

const bool kWriterRegistered = [] {
    if (!emulator::EnvironmentPath(kScreenVariable)) return false;
    ::testing::RegisterTest("ScreenFileWriter", "WritesBurstsUntilKilled", nullptr, nullptr,
                            __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new WritesBurstsUntilKilled; });
    return true;
}();

TEST_F(ReplaceFolder, NothingIsLeftOfWritersKilledInTheMiddleOnceTheFileIsWrittenAgain) {
    emulator::SetEnvironmentValue(kScreenVariable, File().string());
    std::mt19937 random(std::random_device{}());
    int killed = 0;
    std::size_t mostLeft = 0;
    // 200 kills, or as many as fit in 15 s where starting a process is slow (under wine).
    for (const auto end = std::chrono::steady_clock::now() + 15s;
         killed < 200 && std::chrono::steady_clock::now() < end; ++killed) {
        std::error_code ignored;
        std::filesystem::remove(File(), ignored);
        testing_support::OwnProgram writer("ScreenFileWriter.WritesBurstsUntilKilled");
        ASSERT_NE(writer.Id(), 0u);
        // Once it writes, somewhere in a burst.
        for (const auto started = std::chrono::steady_clock::now();
             !std::filesystem::exists(File()) &&
             std::chrono::steady_clock::now() - started < 10s;) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        writer.Kill();
        mostLeft = std::max(mostLeft, Names().size());
    }
    emulator::SetEnvironmentValue(kScreenVariable, std::nullopt);
    std::printf("%d writers killed, at most %zu files in the folder\n", killed, mostLeft);

    emulator::FileReplacer replacer(File());
    ASSERT_EQ(replacer.Replace("LCD off\n"), "");
    replacer.Release();
    EXPECT_EQ(Names(), std::vector<std::string>{"screen.txt"});
}

}  // namespace
