#pragma once
// The screen file: what the emulated LCD shows, for tests and the live view to read. It is
// replaced whole, so a reader sees the old screen or the new one, never a part.
//
// A refresh is a burst of some twenty reports, and replacing the file after each of them costs
// the program that drives the emulator more than everything else the emulator does. So the file
// is replaced once a burst has ended (no new screen for kQuiet; it is written between kQuiet and
// twice that after the last screen), during a longer burst at most every kMaxDelay, and at once on
// Flush, SetPath and destruction. A writer thread does the waiting, because after the last report
// of a refresh the caller may make no call for a minute and a reader must still see the final
// screen within milliseconds. The file is replaced through a FileReplacer, which on Linux keeps a
// shadow file beside it while in use (file_replace.h); Flush, SetPath and destruction remove it.
// Destruction writes the last screen through a PreparedReplacement instead, which takes nothing
// new from the system (at the end of a process on Windows the other threads were killed wherever
// they were; file_replace.h says what that breaks): the first screen after a new path or a Flush
// makes it ready, and its temporary file is beside the screen file until the next Flush.
// A replacement that a reader holds off (Windows) is tried again, always with the newest screen:
// by the writer a little later each time, and by Flush, SetPath and destruction for up to 2 s, so
// that the last screen is in the file once they return.
//
// The writer is started by the first screen shown and lives as long as the process: it sleeps
// on a timer that the screens of a burst keep set past the burst's end, and wakes once per burst
// to write it (once per kMaxDelay in a longer one). It is detached and shares the state it
// needs, so that nothing ever waits for it to end or wakes it from a destructor: on Windows the
// end of the process kills it wherever it is before the library's destructors run, and joining
// or waking a killed thread there can hang the process. One thread per screen file, for the life
// of the process: a program has one (the emulated library's, the server's).

#include "emulator/model/io_warrior_lcd.h"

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
    // Returns once the last contents shown are in the file, and nothing but the file is left of
    // it (no shadow file) until the next screen.
    void Flush();

  private:
    struct State;

    // The writer thread: writes the pending screen of each burst when it is due.
    static void WriteWhenDue(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace emulator
