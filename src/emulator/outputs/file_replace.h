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
std::string ReplaceFileContents(const std::filesystem::path& path, std::string_view contents);

// The temporary file of one replacement of path: path + "." + process ID + "." + a number that
// counts this process's calls + ".tmp", so two writers of the same file never share one.
std::filesystem::path TemporaryPath(const std::filesystem::path& path);

// Removes the temporary files of this process's replacements of path that are still there. Only
// a replacement cut off in the middle leaves one: on Windows the end of the process kills every
// other thread wherever it is, a writer in a replacement too.
void RemoveTemporaryFiles(const std::filesystem::path& path);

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
// ReplaceFileContents does. Not for use by two threads at once.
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

    // The shadow file of path for this process: path + "." + process ID + ".shadow".
    static std::filesystem::path ShadowPath(const std::filesystem::path& path);

  private:
    struct Files;
    std::unique_ptr<Files> files_;
};

}  // namespace emulator
