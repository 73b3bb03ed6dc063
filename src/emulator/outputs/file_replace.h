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

// Removes the temporary files of this process's replacements of path that are still there. Only
// a replacement cut off in the middle leaves one: on Windows the end of the process kills every
// other thread wherever it is, a writer in a replacement too.
void RemoveTemporaryFiles(const std::filesystem::path& path);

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

    // The shadow file in use, or nothing: path + "." + process ID + "." + 16 random hex digits +
    // ".shadow", named afresh for every new shadow.
    std::filesystem::path ShadowPath() const;

  private:
    struct Files;
    std::unique_ptr<Files> files_;
};

}  // namespace emulator
