// iowemu-view: a live view of the emulated LCD on a terminal.
//
//   iowemu-view [--once] SCREEN_FILE
//
// Draws the screen file that the emulated device library writes (IOWEMU_SCREEN) in a box and
// redraws it whenever the file changes; it looks a few times a second. It ends on Ctrl+C, SIGTERM
// or SIGHUP and leaves the cursor visible; standard input is not read. --once prints the box once
// and exits, without any escape sequences.

#include "emulator/view/screen_box.h"
#include "emulator/view/terminal.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
// A screen file is about a hundred bytes; anything much larger is not one, and is not read whole.
constexpr std::streamsize kMaxScreenFile = 4096;

// What a look at the screen file found.
struct ScreenFile {
    // Held for a moment by the writer (on Windows, while it renames the new screen over it).
    bool busy = false;
    // Nothing while there is no such file.
    std::optional<std::string> contents;
};

ScreenFile ReadScreenFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::error_code error;
        return {std::filesystem::exists(path, error), std::nullopt};
    }
    std::string contents(kMaxScreenFile, '\0');
    file.read(contents.data(), kMaxScreenFile);
    contents.resize(static_cast<size_t>(file.gcount()));
    return {false, contents};
}

void Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int Usage() {
    std::fprintf(stderr, "usage: iowemu-view [--once] SCREEN_FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool once = false;
    std::optional<std::filesystem::path> screenFile;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--once") {
            once = true;
        } else if (argument == "--help" || argument == "-h") {
            Usage();
            return 0;
        } else if (argument.starts_with("-") || screenFile) {
            return Usage();
        } else {
            screenFile = std::filesystem::path(argv[i]);
        }
    }
    if (!screenFile) return Usage();

    emulator::PrepareOutput();
    if (once) {
        ScreenFile file = ReadScreenFile(*screenFile);
        for (int attempt = 0; file.busy && attempt < 20; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            file = ReadScreenFile(*screenFile);
        }
        Print(emulator::DrawScreenBox(file.contents));
        return 0;
    }

    emulator::StopOnTermination();
    const bool inPlace = emulator::OutputIsTerminal();
    if (inPlace) Print("\x1b[?25l");  // hide the cursor while drawing
    std::optional<std::string> shown;
    bool drawn = false;
    while (!emulator::StopRequested()) {
        const ScreenFile file = ReadScreenFile(*screenFile);
        const auto& contents = file.contents;
        if (!file.busy && (!drawn || contents != shown)) {
            // In place on a terminal; elsewhere (a pipe, a log) one box after the other.
            Print((inPlace ? "\x1b[H\x1b[2J" : "") + emulator::DrawScreenBox(contents));
            shown = contents;
            drawn = true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (inPlace) Print("\x1b[?25h");
    return 0;
}
