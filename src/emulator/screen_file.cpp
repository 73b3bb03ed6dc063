#include "emulator/screen_file.h"

#include "emulator/file_replace.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace emulator {

// What the screen file and its writer thread share.
struct ScreenFile::State {
    explicit State(std::function<void(const std::string&)> w) : warn(std::move(w)) {}

    // Writes the pending contents; the lock is held throughout.
    void WriteLocked() {
        if (!pending) return;
        const std::string text = std::move(*pending);
        pending.reset();
        if (path) Said(*path, ReplaceFileContents(*path, text));
    }

    // Tells warn of a failure to write a file (empty: none), once per file; the lock is held.
    void Said(const std::filesystem::path& file, const std::string& failure) {
        if (!failure.empty() && failedPaths.insert(file.string()).second) {
            warn("cannot write the screen " + file.string() + ": " + failure);
        }
    }

    std::function<void(const std::string&)> warn;
    std::mutex mutex;
    // Tells a Flush that the writer thread has finished replacing the file.
    std::condition_variable written;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> pending;
    Clock::time_point firstPending;
    Clock::time_point lastShown;
    bool writerRunning = false;
    // The writer thread is replacing the file, with the lock released.
    bool writing = false;
    // The screen file is gone: the writer writes what is left at once and ends.
    bool stopping = false;
    // Without a thread (none could be started) every screen is written at once.
    bool noWriter = false;
    std::set<std::string> failedPaths;
};

std::string ScreenFileText(const IoWarriorLcd& lcd) {
    std::string text;
    for (const std::string& row : lcd.Screen()) text += row + "\n";
    return text;
}

ScreenFile::ScreenFile(std::function<void(const std::string&)> warn)
    : state_(std::make_shared<State>(std::move(warn))) {}

ScreenFile::~ScreenFile() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.stopping = true;
    // A writer in the middle of a write finishes it soon; one killed with the process (Windows)
    // never does, so the wait is bounded and the pending screen is then left to nobody.
    state.written.wait_for(lock, std::chrono::milliseconds(200), [&] { return !state.writing; });
    if (!state.writing) state.WriteLocked();
}

void ScreenFile::SetPath(const std::optional<std::filesystem::path>& path) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.written.wait(lock, [&] { return !state.writing; });
    state.WriteLocked();
    state.path = path;
}

void ScreenFile::Show(std::string text) {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    if (!state.path) return;
    const Clock::time_point now = Clock::now();
    if (!state.pending) state.firstPending = now;
    state.pending = std::move(text);
    state.lastShown = now;
    if (state.writerRunning) return;
    if (!state.noWriter) {
        try {
            std::thread(&ScreenFile::WriteWhenDue, state_).detach();
            state.writerRunning = true;
            return;
        } catch (const std::system_error& error) {
            state.noWriter = true;
            state.warn(std::string("no thread for the screen file, writing it after every "
                                   "report: ") +
                       error.what());
        }
    }
    state.WriteLocked();
}

void ScreenFile::Flush() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.written.wait(lock, [&] { return !state.writing; });
    state.WriteLocked();
}

void ScreenFile::WriteWhenDue(std::shared_ptr<State> shared) {
    State& state = *shared;
    std::unique_lock lock(state.mutex);
    while (state.pending) {
        const Clock::time_point due =
            std::min(state.lastShown + kQuiet, state.firstPending + kMaxDelay);
        if (!state.stopping && Clock::now() < due) {
            lock.unlock();
            std::this_thread::sleep_until(due);
            lock.lock();
            continue;
        }
        // Replaced with the lock released, so that a report coming in meanwhile never waits for
        // the file system (on Windows a reader can hold off the rename for a while).
        const std::string text = std::move(*state.pending);
        state.pending.reset();
        if (!state.path) continue;
        const std::filesystem::path path = *state.path;
        state.writing = true;
        lock.unlock();
        const std::string failure = ReplaceFileContents(path, text);
        lock.lock();
        state.writing = false;
        state.Said(path, failure);
        state.written.notify_all();
    }
    state.writerRunning = false;
}

}  // namespace emulator
