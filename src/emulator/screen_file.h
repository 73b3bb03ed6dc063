#pragma once
// The screen file: what the emulated LCD shows, for tests and the live view to read. It is
// replaced whole, so a reader sees the old screen or the new one, never a part.

#include "emulator/io_warrior_lcd.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace emulator {

// The text of the screen file for an LCD: one row a line, each ending in "\n".
std::string ScreenFileText(const IoWarriorLcd& lcd);

class ScreenFile {
  public:
    // warn is told, once per file, that a file could not be written.
    explicit ScreenFile(std::function<void(const std::string&)> warn);
    ~ScreenFile();
    ScreenFile(const ScreenFile&) = delete;
    ScreenFile& operator=(const ScreenFile&) = delete;

    // Where the screen goes from now on, or nowhere; what was pending for the old file is
    // written first.
    void SetPath(const std::optional<std::filesystem::path>& path);
    // New contents, written when the burst of reports they came from has ended.
    void Show(std::string text);
    // Writes pending contents now.
    void Flush();
    // Shows and writes at once.
    void ShowNow(std::string text);

  private:
    void FlushLocked();

    std::function<void(const std::string&)> warn_;
    std::mutex mutex_;
    std::optional<std::filesystem::path> path_;
    std::optional<std::string> pending_;
    std::set<std::string> failedPaths_;
};

}  // namespace emulator
