#pragma once
// The emulator's view of the process environment, where all of its configuration comes from.
// Values are UTF-8 on every OS.

#include <filesystem>
#include <optional>
#include <string>

namespace emulator {

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// The value of an environment variable as a path; nothing when it is unset or empty.
std::optional<std::filesystem::path> EnvironmentPath(const char* name);

// Sets an environment variable of this process, or removes it when value is nothing; for tests
// that configure the emulated device in their own process.
void SetEnvironmentValue(const char* name, const std::optional<std::string>& value);

}  // namespace emulator
