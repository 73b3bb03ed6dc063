#pragma once
// The screen file: what the emulated LCD shows, for tests and the live view to read. It is
// replaced whole, so a reader sees the old screen or the new one, never a part.
//
// A refresh is a burst of some twenty reports, and replacing the file after each of them costs
// the program that drives the emulator more than everything else the emulator does. So the file
// is replaced once a burst has ended (no new screen for kQuiet), during a longer burst at most
// every kMaxDelay, and at once on Flush, SetPath and destruction. A writer thread of its own
// does the waiting, because after the last report of a refresh the caller may make no call for
// a minute and a reader must still see the final screen within milliseconds.

#include "emulator/io_warrior_lcd.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace emulator {

// The text of the screen file for an LCD: one row a line, each ending in "\n".
std::string ScreenFileText(const IoWarriorLcd& lcd);

class ScreenFile {
  public:
    using Clock = std::chrono::steady_clock;
    // A burst has ended when no new screen came for this long.
    static constexpr Clock::duration kQuiet = std::chrono::milliseconds(2);
    // The longest a shown screen waits for its file, however long the burst.
    static constexpr Clock::duration kMaxDelay = std::chrono::milliseconds(10);

    // warn is told, once per file, that a file could not be written.
    explicit ScreenFile(std::function<void(const std::string&)> warn);
    // Writes what is pending and stops the writer thread.
    ~ScreenFile();
    ScreenFile(const ScreenFile&) = delete;
    ScreenFile& operator=(const ScreenFile&) = delete;

    // Where the screen goes from now on, or nowhere; what was pending for the old file is
    // written there first.
    void SetPath(const std::optional<std::filesystem::path>& path);
    // New contents, written when the burst they belong to has ended.
    void Show(std::string text);
    // Returns once the last contents shown are in the file.
    void Flush();

  private:
    void WriteWhenDue();
    // Writes the pending contents; the lock is held throughout.
    void WriteLocked();
    // Tells warn of a failure to write path (empty: none), once per file; the lock is held.
    void Said(const std::filesystem::path& path, const std::string& failure);

    std::function<void(const std::string&)> warn_;
    std::mutex mutex_;
    // Tells the writer thread that there is something to write, or that it is to stop.
    std::condition_variable due_;
    // Tells a Flush that the writer thread has finished replacing the file.
    std::condition_variable written_;
    std::optional<std::filesystem::path> path_;
    std::optional<std::string> pending_;
    Clock::time_point firstPending_;
    Clock::time_point lastShown_;
    // The writer thread is replacing the file, with the lock released.
    bool writing_ = false;
    bool stopping_ = false;
    // Without a thread (none could be started) every screen is written at once.
    bool noWriter_ = false;
    std::set<std::string> failedPaths_;
    std::thread writer_;
};

}  // namespace emulator
