// A reader on Windows that opens the screen file without delete sharing (as the C runtime's
// fopen and std::ifstream do) holds off its replacement while it has it open. The screen shown
// meanwhile is written once the reader lets go, and a Flush waits for it. And at the end of a
// process, where Windows kills every other thread wherever it is, the screen file keeps the
// screen written last.

#include "file_replace_folder.h"

#include "emulator/outputs/screen_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ReplaceFolder;

// Whether the file comes to hold text within a bound that only turns a fault into a failure.
bool Holds(const std::filesystem::path& file, const std::string& text) {
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms)) {
        if (testing_support::FileContents(file) == text) return true;
    }
    return false;
}

class ScreenFileBehindAReader : public ReplaceFolder {
  protected:
    // The screen file written with "one\n", then opened by a reader that does not share it for
    // deletion.
    HANDLE WrittenAndHeldByAReader() {
        screen_.SetPath(File());
        screen_.Show("one\n");
        screen_.Flush();
        return CreateFileW(File().wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // A thread that closes the reader after 500 ms: longer than the writer tried before it gave
    // up on a screen.
    static std::thread LetGoLater(HANDLE reader) {
        return std::thread([reader] {
            std::this_thread::sleep_for(500ms);
            CloseHandle(reader);
        });
    }

    std::vector<std::string> warnings_;
    emulator::ScreenFile screen_{[this](const std::string& text) { warnings_.push_back(text); }};
};

TEST_F(ScreenFileBehindAReader, TheScreenShownMeanwhileIsWrittenOnceTheReaderLetsGo) {
    const HANDLE reader = WrittenAndHeldByAReader();
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    screen_.Show("two\n");
    // Longer than the writer tried before it gave up on a screen.
    std::this_thread::sleep_for(500ms);
    CloseHandle(reader);
    EXPECT_TRUE(Holds(File(), "two\n")) << Contents(File());
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

TEST_F(ScreenFileBehindAReader, AFlushWaitsForTheReader) {
    const HANDLE reader = WrittenAndHeldByAReader();
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread letGo = LetGoLater(reader);
    screen_.Show("two\n");
    screen_.Flush();
    letGo.join();
    EXPECT_EQ(Contents(File()), "two\n");
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

// The last screen, written as the screen file goes (at the end of the process, the library's
// unloading), waits for the reader too, and leaves nothing beside the file.
TEST_F(ScreenFileBehindAReader, TheLastScreenAtTheEndWaitsForTheReader) {
    const HANDLE reader = WrittenAndHeldByAReader();
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread letGo = LetGoLater(reader);
    {
        emulator::ScreenFile last([this](const std::string& text) { warnings_.push_back(text); });
        last.SetPath(File());
        last.Show("two\n");
    }
    letGo.join();
    EXPECT_EQ(Contents(File()), "two\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"screen.txt"});
    EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

// A thread killed while it holds the screen file's lock (as the end of a process kills them) leaves
// the destructor nothing to go by but what is pending: with nothing pending, the file keeps the
// screen the last Flush wrote, not the older one the writer thread wrote before it. The killed
// thread flushes again and again, so that it holds the lock nearly all the time; a few rounds.
TEST_F(ReplaceFolder, AThreadKilledHoldingTheLockLeavesTheLastScreenInTheFile) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> warnings;
        {
            emulator::ScreenFile screen([&](const std::string& text) { warnings.push_back(text); });
            screen.SetPath(File());
            screen.Show("by the writer\n");
            ASSERT_TRUE(Holds(File(), "by the writer\n")) << Contents(File());
            screen.Show("flushed last\n");
            screen.Flush();
            struct Flusher {
                emulator::ScreenFile* screen;
                std::atomic<bool> running{false};
            } flusher{&screen};
            const HANDLE thread = CreateThread(
                nullptr, 0,
                [](void* argument) -> DWORD {
                    auto* self = static_cast<Flusher*>(argument);
                    self->running = true;
                    for (;;) self->screen->Flush();
                },
                &flusher, 0, nullptr);
            ASSERT_NE(thread, nullptr);
            while (!flusher.running) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(TerminateThread(thread, 0));
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        EXPECT_EQ(Contents(File()), "flushed last\n");
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
}

}  // namespace
