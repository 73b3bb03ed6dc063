#pragma once
// The screen file: what the emulated LCD shows, for tests and the live view to read. It is
// replaced whole, so a reader sees the old screen or the new one, never a part.
//
// A refresh is a burst of some twenty reports, and replacing the file after each of them costs
// the program that drives the emulator more than everything else the emulator does. So the file
// is replaced once a burst has ended (no new screen for kQuiet), during a longer burst at most
// every kMaxDelay, and at once on Flush, SetPath and destruction. A writer thread does the
// waiting, because after the last report of a refresh the caller may make no call for a minute
// and a reader must still see the final screen within milliseconds.
//
// The writer lives for one burst: the first screen of a burst starts it, it sleeps until the
// file is due and ends when nothing is left to write. It is detached and shares the state it
// needs, so that nothing ever waits for it to end or has to wake it: on Windows the end of the
// process kills it wherever it is before the library's destructors run, and joining or waking
// a killed thread there can hang the process.

#include "emulator/io_warrior_lcd.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
    // Writes what is pending.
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
    struct State;

    // The writer thread: writes the pending screen when it is due, until none is pending.
    static void WriteWhenDue(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace emulator
