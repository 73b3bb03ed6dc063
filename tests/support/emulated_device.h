#pragma once
// Test access to the emulated device library, which the program's own loader loads by name.

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh emulated device: new LCD, nothing open, the IOWEMU_* environment read again.
void ResetEmulator();

// The visible screen: {"LCD off"} or the four rows of 20 characters, UTF-8.
std::vector<std::string> EmulatorScreen();

// Sets one of the emulator's environment variables in this process, or removes it when value is
// nothing; takes effect at the next ResetEmulator.
void SetEmulatorVariable(const char* name, const std::optional<std::string>& value);

}  // namespace testing_support
