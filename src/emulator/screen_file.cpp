#include "emulator/screen_file.h"

#include "emulator/file_replace.h"

namespace emulator {

std::string ScreenFileText(const IoWarriorLcd& lcd) {
    std::string text;
    for (const std::string& row : lcd.Screen()) text += row + "\n";
    return text;
}

ScreenFile::ScreenFile(std::function<void(const std::string&)> warn) : warn_(std::move(warn)) {}

ScreenFile::~ScreenFile() { Flush(); }

void ScreenFile::SetPath(const std::optional<std::filesystem::path>& path) {
    std::lock_guard lock(mutex_);
    FlushLocked();
    path_ = path;
}

void ScreenFile::Show(std::string text) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(text);
    FlushLocked();
}

void ScreenFile::Flush() {
    std::lock_guard lock(mutex_);
    FlushLocked();
}

void ScreenFile::ShowNow(std::string text) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(text);
    FlushLocked();
}

void ScreenFile::FlushLocked() {
    if (!pending_) return;
    const std::string text = std::move(*pending_);
    pending_.reset();
    if (!path_) return;
    const std::string failure = ReplaceFileContents(*path_, text);
    // Said once per file, not once per report.
    if (!failure.empty() && failedPaths_.insert(path_->string()).second) {
        warn_("cannot write the screen " + path_->string() + ": " + failure);
    }
}

}  // namespace emulator
