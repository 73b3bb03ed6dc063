#include "emulator/outputs/screen_file.h"

#include "emulator/outputs/file_replace.h"
#include "emulator/outputs/wake_timer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace emulator {
namespace {

using Clock = ScreenFile::Clock;

// A replacement that a reader holds off (Windows: one that opened the file without delete
// sharing) is tried again: by the writer thread, first after kFirstRetry and then twice as long
// each time up to kLongestRetry, so that a reader who keeps the file open costs little; and at
// a Flush, a new file or the end, where it is the last chance to show that screen, for up to
// kLastChance. A reader who holds it off for kBlockedSaid is said, once.
constexpr Clock::duration kFirstRetry = std::chrono::milliseconds(2);
constexpr Clock::duration kLongestRetry = std::chrono::milliseconds(100);
constexpr Clock::duration kLastChance = std::chrono::seconds(2);
constexpr Clock::duration kBlockedSaid = std::chrono::seconds(2);

// replace() until it succeeds, fails otherwise, or has been held off by a reader for kLastChance;
// replace(blocked) returns the failure ("" for none) and sets blocked.
template <typename Replace>
std::string ReplaceAtLastChance(Replace replace) {
    bool blocked = false;
    std::string failure = replace(blocked);
    for (const Clock::time_point giveUp = Clock::now() + kLastChance;
         !failure.empty() && blocked && Clock::now() < giveUp;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        failure = replace(blocked);
    }
    return failure;
}

}  // namespace

// What the screen file and its writer thread share.
struct ScreenFile::State {
    explicit State(std::function<void(const std::string&)> w) : warn(std::move(w)) {}

    // Writes the pending contents; the lock is held throughout.
    void WriteLocked() {
        if (!pending) return;
        const std::string text = std::move(*pending);
        pending.reset();
        blockedSince.reset();
        retryAt.reset();
        if (!path) return;
        Said(*path, ReplaceAtLastChance([&](bool& blocked) {
            std::string failure = replacer->Replace(text);
            blocked = replacer->Blocked();
            return failure;
        }));
    }

    // The writer's replacement of text was held off by a reader at now: it is tried again later,
    // unless a newer screen has come meanwhile, which is then the one tried. The lock is held.
    void RetryLater(std::string text, Clock::time_point now, const std::string& failure) {
        if (!pending) {
            pending = std::move(text);
            firstPending = now;
            lastShown = now;
        }
        if (!blockedSince) {
            blockedSince = now;
            retryDelay = kFirstRetry;
        }
        retryAt = now + retryDelay;
        retryDelay = std::min(2 * retryDelay, kLongestRetry);
        wakeAt = *retryAt;
        due->SetAt(*retryAt);
        if (now - *blockedSince >= kBlockedSaid) Said(*path, failure);
    }

    // Tells warn of a failure to write a file (empty: none), once per file; the lock is held.
    void Said(const std::filesystem::path& file, const std::string& failure) {
        if (!failure.empty() && failedPaths.insert(file.string()).second) {
            warn("cannot write the screen " + file.string() + ": " + failure);
        }
    }

    std::function<void(const std::string&)> warn;
    // Timed, so that a destructor can tell a lock held by a thread that was killed (below).
    std::timed_mutex mutex;
    // Wakes the writer thread when the pending screen is due.
    std::optional<WakeTimer> due;
    // When the timer is set to go off (or went off last).
    std::optional<Clock::time_point> wakeAt;
    // Tells a Flush that the writer thread has finished replacing the file.
    std::condition_variable_any written;
    std::optional<std::filesystem::path> path;
    // Replaces the file at path; used by one thread at a time, the writer only while writing.
    std::optional<FileReplacer> replacer;
    // What the destructor writes the last screen with, made ready by the first screen after a
    // new path or a Flush: at the end of a process on Windows it must take nothing new from the
    // system (PreparedReplacement says why).
    std::optional<PreparedReplacement> last;
    std::optional<std::string> pending;
    Clock::time_point firstPending;
    Clock::time_point lastShown;
    bool writerStarted = false;
    // The writer thread is replacing the file with this text, with the lock released. Atomic,
    // as the destructor reads it without the lock when a killed thread holds that.
    std::atomic<bool> writing = false;
    std::string writingText;
    // The temporary file of that replacement, removed by the destructor if the writer was
    // killed in the middle of it.
    std::filesystem::path writingTemporary;
    // The screen file is gone: anything left is written at once.
    bool stopping = false;
    // Without a thread (none could be started) every screen is written at once.
    bool noWriter = false;
    std::set<std::string> failedPaths;
    // Since when, and until when, the writer's replacements are held off by a reader.
    std::optional<Clock::time_point> blockedSince;
    std::optional<Clock::time_point> retryAt;
    Clock::duration retryDelay = kFirstRetry;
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
    // Windows ends every other thread before a library's destructors run, wherever it is: a
    // writer killed while it held the lock never gives it back, and no thread is left to race
    // with this one.
    std::unique_lock lock(state.mutex, std::defer_lock);
    const bool locked = lock.try_lock_for(std::chrono::milliseconds(200));
    state.stopping = true;
    // A writer in the middle of a write finishes it soon. One that does not was killed with the
    // process: what it was writing is written here, unless something newer is pending. Without
    // the lock, whoever held it was killed, the writer or not, and the writer was writing only if
    // it says so: otherwise its text is the screen it wrote last, which a Flush may have replaced
    // since.
    const bool writerDone = locked && state.written.wait_for(lock, std::chrono::milliseconds(200),
                                                             [&] { return !state.writing; });
    const bool writerKilledWriting = !writerDone && state.writing;
    const std::string* text = state.pending ? &*state.pending : nullptr;
    if (!text && writerKilledWriting) text = &state.writingText;
    if (state.path && text) {
        if (!state.last) state.last.emplace(*state.path);
        state.Said(*state.path, ReplaceAtLastChance([&](bool& blocked) {
            return state.last->Commit(*text, &blocked);
        }));
    }
    state.pending.reset();
    state.last.reset();
    if (!writerDone) {
        // Its replacer is left alone, as the writer may still be in it; the temporary file of
        // a replacement it was killed in is not.
        if (writerKilledWriting && !state.writingTemporary.empty()) {
            RemoveByName(state.writingTemporary);
        }
        return;
    }
    if (state.replacer) state.replacer->Release();
}

void ScreenFile::SetPath(const std::optional<std::filesystem::path>& path) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.written.wait(lock, [&] { return !state.writing; });
    state.WriteLocked();
    state.replacer.reset();
    state.last.reset();
    state.path = path;
    if (path) state.replacer.emplace(*path);
}

void ScreenFile::Show(std::string text) {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    if (!state.path) return;
    const Clock::time_point now = Clock::now();
    const bool begins = !state.pending;
    if (begins) state.firstPending = now;
    state.pending = std::move(text);
    state.lastShown = now;
    // Once per path and Flush; one that could not be made ready is not tried again until then.
    if (!state.last) state.last.emplace(*state.path);
    if (!state.writerStarted && !state.noWriter) {
        try {
            state.due.emplace();
            std::thread(&ScreenFile::WriteWhenDue, state_).detach();
            state.writerStarted = true;
        } catch (const std::system_error& error) {
            state.noWriter = true;
            state.warn(std::string("no thread for the screen file, writing it after every "
                                   "report: ") +
                       error.what());
        }
    }
    if (state.noWriter) {
        state.WriteLocked();
        return;
    }
    // The writer is to wake once the burst is over (kQuiet after this screen), at the latest
    // kMaxDelay after its first screen. Setting the timer for every screen would cost a call for
    // every report; it is set only when it would go off too soon, and then for kQuiet later
    // still, so that a burst shorter than kQuiet sets it once.
    const Clock::time_point latest = state.firstPending + kMaxDelay;
    if (!state.wakeAt || *state.wakeAt < std::min(now + kQuiet, latest)) {
        state.wakeAt = std::min(now + 2 * kQuiet, latest);
        state.due->SetAt(*state.wakeAt);
    }
}

void ScreenFile::Flush() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.written.wait(lock, [&] { return !state.writing; });
    state.WriteLocked();
    if (state.replacer) state.replacer->Release();
    state.last.reset();
}

void ScreenFile::WriteWhenDue(std::shared_ptr<State> shared) {
    State& state = *shared;
    for (;;) {
        state.due->Wait();
        std::unique_lock lock(state.mutex);
        // Written meanwhile (a Flush, a close): nothing to do until the next burst.
        if (!state.pending) continue;
        Clock::time_point due = std::min(state.lastShown + kQuiet, state.firstPending + kMaxDelay);
        if (state.retryAt) due = std::max(due, *state.retryAt);
        const Clock::time_point now = Clock::now();
        if (!state.stopping && now < due) {
            // Only when no Show has set it again since it went off.
            if (*state.wakeAt <= now) {
                state.wakeAt = due;
                state.due->SetAt(due);
            }
            continue;
        }
        // Replaced with the lock released, so that a report coming in meanwhile never waits for
        // the file system (on Windows a reader can hold off the rename for a while).
        state.writingText = std::move(*state.pending);
        state.pending.reset();
        if (!state.path) continue;
        const std::filesystem::path path = *state.path;
        const std::string text = state.writingText;
        state.writingTemporary = state.replacer->NextTemporaryPath();
        state.writing = true;
        lock.unlock();
        const std::string failure = state.replacer->Replace(text);
        const bool blocked = !failure.empty() && state.replacer->Blocked();
        lock.lock();
        state.writing = false;
        if (blocked && !state.stopping && state.path == path) {
            state.RetryLater(text, Clock::now(), failure);
        } else {
            state.blockedSince.reset();
            state.retryAt.reset();
            state.Said(path, failure);
        }
        state.written.notify_all();
    }
}

}  // namespace emulator
