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
    std::unique_lock lock(mutex_);
    stopping_ = true;
    // Bounded: on Windows a writer killed with the process never says it has finished.
    written_.wait_for(lock, std::chrono::seconds(1), [&] { return !writing_; });
    WriteLocked();
    lock.unlock();
    // A running writer sees stopping_ when it next wakes, at most kMaxDelay from now; one ended
    // with the process (Windows) is joined at once.
    if (writer_.joinable()) writer_.join();
}

void ScreenFile::SetPath(const std::optional<std::filesystem::path>& path) {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return !writing_; });
    WriteLocked();
    path_ = path;
}

void ScreenFile::Show(std::string text) {
    std::lock_guard lock(mutex_);
    if (!path_) return;
    const Clock::time_point now = Clock::now();
    if (!pending_) firstPending_ = now;
    pending_ = std::move(text);
    lastShown_ = now;
    if (writerRunning_ || stopping_) return;
    if (!noWriter_) {
        // The writer of the last burst has ended or is about to.
        if (writer_.joinable()) writer_.join();
        try {
            writer_ = std::thread(&ScreenFile::WriteWhenDue, this);
            writerRunning_ = true;
            return;
        } catch (const std::system_error& error) {
            noWriter_ = true;
            warn_(std::string("no thread for the screen file, writing it after every report: ") +
                  error.what());
        }
    }
    WriteLocked();
}

void ScreenFile::Flush() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return !writing_; });
    WriteLocked();
}

void ScreenFile::WriteWhenDue() {
    std::unique_lock lock(mutex_);
    while (pending_ && !stopping_) {
        const Clock::time_point due = std::min(lastShown_ + kQuiet, firstPending_ + kMaxDelay);
        if (Clock::now() < due) {
            lock.unlock();
            std::this_thread::sleep_until(due);
            lock.lock();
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
    writerRunning_ = false;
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
