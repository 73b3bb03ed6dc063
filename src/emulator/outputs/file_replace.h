#pragma once
// Replacing a file's contents so that a reader sees the old contents or the new, never a part.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace emulator {

// Writes contents to a temporary file beside path and renames it over path. Returns an empty
// text on success, otherwise the reason it failed; the temporary file is never left behind.
// blocked, when given, tells whether it failed only because a reader had the file open in a way
// that keeps it from being replaced (Windows): trying again shortly may succeed.
std::string ReplaceFileContents(const std::filesystem::path& path, std::string_view contents,
                                bool* blocked = nullptr);

// The temporary file of one replacement of path: path + "." + process ID + "." + 16 random hex
// digits + ".tmp". Created only where nothing is (exclusively), under a name no one else can
// guess: in a folder others may write to, no one can take it or make it fail beforehand.
std::filesystem::path TemporaryPath(const std::filesystem::path& path);

// A name for a new shadow file of path (FileReplacer::ShadowPath).
std::filesystem::path NewShadowPath(const std::filesystem::path& path);

// Removes the file at path by its name alone: nothing is opened that the system must hand a
// descriptor for (see PreparedReplacement). Returns whether it is gone.
bool RemoveByName(const std::filesystem::path& path);

// Removes what processes that no longer run left beside path: the temporary and shadow files
// that name them (a process killed in the middle of a replacement, or while it used a shadow).
// Files of running processes, and every other file, stay.
void RemoveLeftoverFiles(const std::filesystem::path& path);

struct FileReplacerOptions {
    // Whether the shadow file may be used (below); false replaces as ReplaceFileContents does.
    bool useShadow = true;
    // A file that was the visible one is written again only this long after it was replaced:
    // a reader that opened it before may still be reading it.
    std::chrono::steady_clock::duration reuseAfter = std::chrono::seconds(1);
};

// Replaces one file's contents again and again, with the guarantee of ReplaceFileContents but
// cheaper where the OS allows: on Linux the new contents are written into a shadow file beside
// path (ShadowPath) that is kept open, and the two are swapped in one step; the old contents
// become the shadow, to be written again next time. Elsewhere, on a file system that cannot swap
// two files, and while the shadow was the visible file too recently, it replaces as
// ReplaceFileContents does. Its first replacement removes the leftovers of processes that no
// longer run (RemoveLeftoverFiles). Not for use by two threads at once.
class FileReplacer {
  public:
    explicit FileReplacer(std::filesystem::path path, FileReplacerOptions options = {});
    // Releases.
    ~FileReplacer();
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;

    // As ReplaceFileContents.
    std::string Replace(std::string_view contents);
    // Closes what it holds open and removes the shadow file, leaving only path; the next Replace
    // starts afresh.
    void Release();
    // Whether the last Replace failed only because a reader had the file open in a way that
    // keeps it from being replaced (Windows): trying again shortly may succeed.
    bool Blocked() const;
    // The temporary file the next Replace writes, if it writes one: named beforehand, so that
    // whoever finds a Replace cut off in the middle (on Windows the end of the process kills
    // every other thread wherever it is) can remove what it left by name.
    std::filesystem::path NextTemporaryPath() const;

    // The shadow file in use, or nothing: path + "." + process ID + "." + 16 random hex digits +
    // ".shadow", named afresh for every new shadow.
    std::filesystem::path ShadowPath() const;

  private:
    struct Files;
    std::unique_ptr<Files> files_;
};

// A replacement of path made ready before it is needed, for the last write of a process: its
// temporary file is created, and on Windows its descriptor taken, when it is made, so that Commit
// only writes into the file it holds open and renames that file over path, by its handle.
//
// Why (Windows, under wine): the end of a process kills every other thread wherever it is before
// a library's destructors run. A thread killed while wine's server was handing it a file's
// descriptor leaves that descriptor waiting, and the next thread that asks for one (opens,
// writes, renames by name or lists a folder) is given it instead, on which wine ends the process
// on its own assertion in server_get_unix_fd. A write to a file whose descriptor was taken
// before, a rename by handle and a removal by name ask for none. Any thread of the program can be
// the one killed, not only the screen file's writer, so the last write must not depend on where
// they were.
class PreparedReplacement {
  public:
    // Creates the temporary file beside path (a TemporaryPath); Failure says whether it could.
    explicit PreparedReplacement(const std::filesystem::path& path);
    // Removes the temporary file, unless it was committed.
    ~PreparedReplacement();
    PreparedReplacement(const PreparedReplacement&) = delete;
    PreparedReplacement& operator=(const PreparedReplacement&) = delete;

    // Why the temporary file could not be made ready, or "" if it is.
    const std::string& Failure() const;
    // Puts contents at path as ReplaceFileContents does (blocked as there). A Commit that failed
    // may be tried again; after one that succeeded there is nothing left to commit.
    std::string Commit(std::string_view contents, bool* blocked = nullptr);

  private:
    struct File;
    std::unique_ptr<File> file_;
};

}  // namespace emulator
