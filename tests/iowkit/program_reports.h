#pragma once
// The LCD reports the program sends: when it opens the display, and for a refresh of its lines.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace iowkit_testing {

using Report = std::vector<std::uint8_t>;

// Enable, then function set / clear / display on, display control, entry mode.
inline const std::vector<Report> kOpenReports = {
    {0x04, 0x01, 0, 0, 0, 0, 0, 0},
    {0x05, 0x03, 0x38, 0x01, 0x0C, 0, 0, 0},
    {0x05, 0x01, 0x0C, 0, 0, 0, 0, 0},
    {0x05, 0x01, 0x06, 0, 0, 0, 0, 0},
};

// A set-address report, then the text six characters to a report (the buffer kept across chunks).
inline std::vector<Report> LineReports(std::uint8_t address, const std::string& text) {
    std::vector<Report> reports{
        {0x05, 0x01, static_cast<std::uint8_t>(address | 0x80), 0, 0, 0, 0, 0}};
    Report data(8, 0);
    data[0] = 0x05;
    for (std::size_t pos = 0; pos < text.size(); pos += 6) {
        const std::size_t n = std::min<std::size_t>(6, text.size() - pos);
        data[1] = static_cast<std::uint8_t>(0x80 | n);
        for (std::size_t i = 0; i < n; ++i) data[2 + i] = static_cast<std::uint8_t>(text[pos + i]);
        reports.push_back(data);
    }
    return reports;
}

// Lines 1 to 4 (as many as given), each written whole.
inline std::vector<Report> Refresh(const std::vector<std::string>& lines) {
    const std::uint8_t addresses[] = {0x00, 0x40, 0x14, 0x54};
    std::vector<Report> reports;
    for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
        for (auto& report : LineReports(addresses[i], lines[i])) reports.push_back(report);
    }
    return reports;
}

}  // namespace iowkit_testing
