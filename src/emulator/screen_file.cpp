#include "emulator/screen_file.h"

#include "emulator/file_replace.h"

#include <algorithm>
#include <system_error>

namespace emulator {

std::string ScreenFileText(const IoWarriorLcd& lcd) {
    std::string text;
    for (const std::string& row : lcd.Screen()) text += row + "\n";
    return text;
}

ScreenFile::ScreenFile(std::function<void(const std::string&)> warn) : warn_(std::move(warn)) {}

ScreenFile::~ScreenFile() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    due_.notify_one();
    if (writer_.joinable()) writer_.join();
    std::lock_guard lock(mutex_);
    // The thread is gone, whether it ended here or was ended with the process (Windows ends
    // every other thread before a library's destructors run).
    writing_ = false;
    WriteLocked();
}

void ScreenFile::SetPath(const std::optional<std::filesystem::path>& path) {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return !writing_; });
    WriteLocked();
    path_ = path;
}

void ScreenFile::Show(std::string text) {
    std::unique_lock lock(mutex_);
    if (!path_) return;
    const Clock::time_point now = Clock::now();
    const bool wasIdle = !pending_;
    if (wasIdle) firstPending_ = now;
    pending_ = std::move(text);
    lastShown_ = now;
    if (!writer_.joinable() && !noWriter_) {
        try {
            writer_ = std::thread(&ScreenFile::WriteWhenDue, this);
        } catch (const std::system_error& error) {
            noWriter_ = true;
            warn_(std::string("no thread for the screen file, writing it after every report: ") +
                  error.what());
        }
    }
    if (noWriter_) {
        WriteLocked();
        return;
    }
    lock.unlock();
    // Only the first screen of a burst wakes the writer; it looks at the time of the last one
    // when it is due.
    if (wasIdle) due_.notify_one();
}

void ScreenFile::Flush() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return !writing_; });
    WriteLocked();
}

void ScreenFile::WriteWhenDue() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!pending_) {
            due_.wait(lock);
            continue;
        }
        const Clock::time_point due = std::min(lastShown_ + kQuiet, firstPending_ + kMaxDelay);
        if (Clock::now() < due) {
            due_.wait_until(lock, due);
            continue;
        }
        // Replaced with the lock released, so that a report coming in meanwhile never waits for
        // the file system (on Windows a reader can hold off the rename for a while).
        const std::string text = std::move(*pending_);
        pending_.reset();
        if (!path_) continue;
        const std::filesystem::path path = *path_;
        writing_ = true;
        lock.unlock();
        const std::string failure = ReplaceFileContents(path, text);
        lock.lock();
        writing_ = false;
        Said(path, failure);
        written_.notify_all();
    }
}

void ScreenFile::WriteLocked() {
    if (!pending_) return;
    const std::string text = std::move(*pending_);
    pending_.reset();
    if (path_) Said(*path_, ReplaceFileContents(*path_, text));
}

void ScreenFile::Said(const std::filesystem::path& path, const std::string& failure) {
    // Once per file, not once per report.
    if (!failure.empty() && failedPaths_.insert(path.string()).second) {
        warn_("cannot write the screen " + path.string() + ": " + failure);
    }
}

}  // namespace emulator
