/*
 * Looks up the emulator's extra functions by name through the program's own loader, so that tests
 * reset and read the same library the program drives.
 */
#include "support/emulated_device.h"

#include "emulator/library/environment.h"
#include "lcd/iow.h"

namespace testing_support {
void ResetEmulator() { iow::ResolveFunction<void()>("IowEmuReset")(); }

std::vector<std::string> EmulatorScreen() {
    auto* screen = iow::ResolveFunction<size_t(char*, size_t)>("IowEmuScreen");
    // Without a buffer the call gives the length of the text, not counting the closing null that
    // the second call makes room for.
    std::string text(screen(nullptr, 0), '\0');
    screen(text.data(), text.size() + 1);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

void SetEmulatorVariable(const char* name, const std::optional<std::string>& value) {
    emulator::SetEnvironmentValue(name, value);
}

}  // namespace testing_support
