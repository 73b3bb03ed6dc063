/*
 * Reads and changes the process environment through the C library, copying values out so that a
 * later change cannot alter what a caller holds.
 */
#include "emulator/library/environment.h"

#include <cstdlib>

namespace emulator {

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> EnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

void SetEnvironmentValue(const char* name, const std::optional<std::string>& value) {
    if (value) {
        // The 1 lets setenv replace a value already there.
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace emulator
