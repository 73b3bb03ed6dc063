#include "iowkit/lcd_setup_log.h"

namespace iowkit {
namespace {

constexpr std::uint8_t kLcdEnableReport = 0x04;
constexpr std::uint8_t kLcdWriteReport = 0x05;
constexpr std::uint8_t kDisplayCharacters = 0x80;
// An initialisation is a handful of commands; a caller that sends nothing but commands must not
// make the log grow without end.
constexpr std::size_t kMostReports = 16;

}  // namespace

void LcdSetupLog::Note(const std::uint8_t* report, std::size_t length) {
    if (length < 2) return;
    if (report[0] == kLcdEnableReport) {
        reports_.assign(1, std::vector<std::uint8_t>(report, report + length));
        takingCommands_ = true;
    } else if (report[0] == kLcdWriteReport) {
        if (report[1] & kDisplayCharacters) {
            takingCommands_ = false;
        } else if (takingCommands_ && reports_.size() < kMostReports) {
            reports_.emplace_back(report, report + length);
        }
    }
}

}  // namespace iowkit
