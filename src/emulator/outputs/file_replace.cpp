#include "emulator/outputs/file_replace.h"

#include "emulator/outputs/process.h"
#include "emulator/outputs/random.h"

#include <cstdint>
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

// 16 hex digits from the system's source of random numbers.
std::string RandomHex() {
    std::uint64_t value = RandomNumber();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (char& digit : text) {
        digit = kDigits[value & 0x0F];
        value >>= 4;
    }
    return text;
}

bool EndsWith(const Name& name, const char* suffix) {
    return name.ends_with(std::filesystem::path(suffix).native());
}

// Calls remove(entry, owner) for each file beside path named path + "." + a process ID + "." +
// something that ends as a temporary or shadow file does.
template <typename Remove>
void ForEachFileOfAProcess(const std::filesystem::path& path, Remove remove) {
    const Name prefix = path.filename().native() + std::filesystem::path(".").native();
    std::error_code error;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // Never throws: it runs from a destructor at the end of the process.
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const Name name = entries->path().filename().native();
        if (!name.starts_with(prefix)) continue;
        std::size_t at = prefix.size();
        unsigned long owner = 0;
        for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
            owner = owner * 10 + static_cast<unsigned long>(name[at] - '0');
        }
        // Process IDs have at most 10 digits.
        const std::size_t digits = at - prefix.size();
        if (digits == 0 || digits > 10 || at >= name.size() || name[at] != '.') continue;
        const Name rest = name.substr(at);
        if (EndsWith(rest, ".tmp") || EndsWith(rest, ".shadow")) remove(entries->path(), owner);
    }
}

}  // namespace

std::filesystem::path TemporaryPath(const std::filesystem::path& path) {
    std::filesystem::path temporary = OwnPrefix(path);
    temporary += RandomHex() + ".tmp";
    return temporary;
}

std::filesystem::path NewShadowPath(const std::filesystem::path& path) {
    std::filesystem::path shadow = OwnPrefix(path);
    shadow += RandomHex() + ".shadow";
    return shadow;
}

void RemoveLeftoverFiles(const std::filesystem::path& path) {
    const unsigned long self = CurrentProcessId();
    ForEachFileOfAProcess(path, [&](const std::filesystem::path& file, unsigned long owner) {
        if (owner == self || ProcessRuns(owner)) return;
        // Another user's leftover in a shared folder may not be ours to remove: it stays.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    });
}

}  // namespace emulator
