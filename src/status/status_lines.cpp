#include "status/status_lines.h"

#include "lcd/utf8.h"
#include "status/memory_figures.h"

#include <initializer_list>

namespace status {
namespace {

bool FitsLcdLine(std::string_view text) { return lcd::DecodeUtf8(text).size() <= kLcdLineLength; }

// The first of the forms that fits, or the last, shortest one.
std::string FirstThatFits(std::initializer_list<std::string> forms) {
    for (const std::string& form : forms) {
        if (FitsLcdLine(form)) return form;
    }
    return *(forms.end() - 1);
}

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
    const std::string whole = WholeFigureText(figure);
    return FirstThatFits({MemoryLine(caption, figure, decimalSeparator),
                          std::string(caption) + " " + whole + "M",
                          std::string(caption) + whole + "M"});
}

}  // namespace status
