#include "emulator/view/screen_box.h"

#include "emulator/model/hd44780.h"

#include <string_view>
#include <utility>
#include <vector>

namespace emulator {
namespace {

constexpr size_t kColumns = Hd44780::kColumns;
constexpr size_t kRows = Hd44780::kRows;

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The UTF-8 character at text[at]: its code point and byte length. A byte that does not start
// a well-formed character (a stray continuation byte, a cut sequence, an overlong form, a
// surrogate, beyond U+10FFFF) is kInvalid of length 1.
std::pair<char32_t, size_t> Character(std::string_view text, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    const size_t length = lead >= 0xC2 && lead < 0xE0   ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size()) return {kInvalid, 1};
    char32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {kInvalid, 1};
        code = code << 6 | (byte(k) & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
        return {kInvalid, 1};
    }
    return {code, length};
}

// Characters a terminal acts on instead of showing: C0 and C1 controls (U+009B starts an escape
// sequence as ESC [ does) and the marks and overrides that reorder the text after them.
bool ActsOnTheTerminal(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

// A row of exactly 20 characters: cut or padded with spaces. Malformed bytes and characters
// that would act on the terminal or upset the box become U+FFFD.
std::string FitRow(std::string_view line) {
    std::string row;
    size_t characters = 0;
    for (size_t at = 0; at < line.size() && characters < kColumns; ++characters) {
        const auto [code, length] = Character(line, at);
        if (code == kInvalid || ActsOnTheTerminal(code)) {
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
