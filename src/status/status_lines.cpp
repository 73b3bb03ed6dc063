/*
 * Composes the address and memory lines and, for the LCD, shortens them step by step until they
 * fit. The label's form is tried first, and each later form gives up a word, a decimal, a blank or
 * a finer unit. Lengths are measured on decoded text, and the separator is replaced beforehand
 * where the LCD cannot show it.
 */
#include "status/status_lines.h"

#include "lcd/utf8.h"
#include "platform/charset.h"
#include "status/memory_figures.h"

#include <initializer_list>

namespace status {
namespace {

// Counts characters, not bytes: a separator such as U+066B takes two bytes in UTF-8 but one place
// on the LCD.
bool FitsLcdLine(std::string_view text) { return lcd::DecodeUtf8(text).size() <= kLcdLineLength; }

// The first of the forms that fits, or the last, shortest one.
std::string FirstThatFits(std::initializer_list<std::string> forms) {
    for (const std::string& form : forms) {
        if (FitsLcdLine(form)) return form;
    }
    // Needs at least one form in the list; an empty one has no last element.
    return *(forms.end() - 1);
}

// The units of the LCD's short form, smallest first, in MiB each.
struct Unit {
    const char* symbol;
    double mib;
};
constexpr Unit kUnits[] = {
    {"M", 1.0}, {"G", 1024.0}, {"T", 1024.0 * 1024}, {"P", 1024.0 * 1024 * 1024}};

}  // namespace

std::string AddressLine(std::string_view address) { return "IP is " + std::string(address); }

std::string AddressLcdLine(std::string_view address) {
    return FirstThatFits({AddressLine(address), "IP " + std::string(address)});
}

std::string MemoryLine(std::string_view caption, double figure, std::string_view decimalSeparator) {
    return std::string(caption) + " " + FigureText(figure, decimalSeparator) + "M";
}

std::string MemoryLcdLine(std::string_view caption, double figure,
                          std::string_view decimalSeparator) {
    std::string form = MemoryLine(caption, figure, LcdDecimalSeparator(decimalSeparator));
    // The first check sees the full line on the first turn and the previous unit's form without
    // the blank on later ones. For 10000000 MiB, "Memory free:10000000M" has 21 characters, so the
    // next turn divides by 1024 and gives "Memory free: 9766G".
    for (const Unit& unit : kUnits) {
        if (FitsLcdLine(form)) break;
        const std::string whole = WholeFigureText(figure, unit.mib) + unit.symbol;
        form = std::string(caption) + " " + whole;
        if (FitsLcdLine(form)) break;
        form = std::string(caption) + whole;
    }
    return form;
}

std::string LcdDecimalSeparator(std::string_view decimalSeparator) {
    const std::u32string characters = lcd::DecodeUtf8(decimalSeparator);
    // A separator of several characters is kept only if the LCD has every one of them; a single
    // Arabic one among them is enough to choose the comma.
    bool shown = true;
    bool arabic = false;
    for (char32_t character : characters) {
        // '?' is what the character set gives for a character it lacks.
        shown = shown && (character == U'?' || platform::SingleByteCode(character) != '?');
        arabic = arabic || character == U'\u066B' || character == U'\u060C';
    }
    if (shown) return std::string(decimalSeparator);
    return arabic ? "," : ".";
}

}  // namespace status
