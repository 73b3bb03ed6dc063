#include "emulator/view/screen_box.h"

#include "emulator/model/hd44780.h"

#include <string_view>
#include <vector>

namespace emulator {
namespace {

constexpr size_t kColumns = Hd44780::kColumns;
constexpr size_t kRows = Hd44780::kRows;

// The byte length of the UTF-8 character at text[at]; a malformed byte counts as one.
size_t CharacterLength(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) return 1;
    for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

// A row of exactly 20 characters: cut or padded with spaces. Control bytes and malformed bytes,
// which would upset the terminal or the box, become U+FFFD.
std::string FitRow(std::string_view line) {
    std::string row;
    size_t characters = 0;
    for (size_t at = 0; at < line.size() && characters < kColumns; ++characters) {
        const size_t length = CharacterLength(line, at);
        const auto lead = static_cast<unsigned char>(line[at]);
        if ((length == 1 && (lead < 0x20 || lead >= 0x7F))) {
            row += "\xEF\xBF\xBD";
        } else {
            row.append(line.substr(at, length));
        }
        at += length;
    }
    row.append(kColumns - characters, ' ');
    return row;
}

std::string Centred(std::string_view message) {
    const size_t left = (kColumns - message.size()) / 2;
    return std::string(left, ' ') + std::string(message) +
           std::string(kColumns - left - message.size(), ' ');
}

std::string Border(const char* left, const char* right) {
    std::string border = left;
    for (size_t i = 0; i < kColumns; ++i) border += "\xE2\x94\x80";  // ─
    return border + right + "\n";
}

}  // namespace

std::string DrawScreenBox(const std::optional<std::string>& screenFile) {
    std::vector<std::string> rows(kRows, std::string(kColumns, ' '));
    if (!screenFile) {
        rows[1] = Centred("no device");
    } else if (*screenFile == "LCD off\n" || *screenFile == "LCD off") {
        rows[1] = Centred("LCD off");
    } else {
        std::string_view rest(*screenFile);
        for (size_t row = 0; row < kRows && !rest.empty(); ++row) {
            const size_t end = rest.find('\n');
            rows[row] = FitRow(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    std::string box = Border("\xE2\x94\x8C", "\xE2\x94\x90");                            // ┌ ┐
    for (const std::string& row : rows) box += "\xE2\x94\x82" + row + "\xE2\x94\x82\n";  // │
    return box + Border("\xE2\x94\x94", "\xE2\x94\x98");                                 // └ ┘
}

}  // namespace emulator
