#include "emulator/outputs/file_replace.h"

#include "emulator/outputs/process.h"

#include <atomic>
#include <string>

namespace emulator {
namespace {

using Name = std::filesystem::path::string_type;

// The name beside path of this process's own files: path + "." + process ID + ".".
std::filesystem::path OwnPrefix(const std::filesystem::path& path) {
    std::filesystem::path prefix = path;
    prefix += "." + std::to_string(CurrentProcessId()) + ".";
    return prefix;
}

}  // namespace

std::filesystem::path TemporaryPath(const std::filesystem::path& path) {
    static std::atomic<unsigned> calls{0};
    std::filesystem::path temporary = OwnPrefix(path);
    temporary += std::to_string(++calls) + ".tmp";
    return temporary;
}

void RemoveTemporaryFiles(const std::filesystem::path& path) {
    const Name prefix = OwnPrefix(path.filename()).native();
    const Name suffix = std::filesystem::path(".tmp").native();
    std::error_code error;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // Never throws: it runs from a destructor at the end of the process.
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        const Name name = entry.path().filename().native();
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix)) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

std::filesystem::path FileReplacer::ShadowPath(const std::filesystem::path& path) {
    std::filesystem::path shadow = OwnPrefix(path);
    shadow += "shadow";
    return shadow;
}

}  // namespace emulator
