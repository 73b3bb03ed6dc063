/*
 * Decodes LCD reports into controller calls and renders the controller's visible cells as UTF-8
 * rows. Accept checks a whole report before passing on its payload in order; Screen reads the same
 * controller back. Both depend on enabled_, which only an enable report changes.
 */
#include "emulator/model/io_warrior_lcd.h"

namespace emulator {
namespace {

constexpr unsigned char kEnableReport = 0x04;
constexpr unsigned char kWriteReport = 0x05;
constexpr unsigned char kDataBit = 0x80;
constexpr size_t kMaxPayload = 6;

void AppendCell(std::string& text, unsigned char code) {
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
        text += IoWarriorLcd::kStandIn;
    } else if (code < 0x80) {
        text += static_cast<char>(code);
    } else {
        // Codes from 0xA0 up become two bytes: 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 =
        // 0xA9.
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

bool IoWarriorLcd::Reject() {
    ++rejected_;
    return false;
}

bool IoWarriorLcd::Accept(const unsigned char* report, size_t length) {
    if (!report || length < 2) return Reject();
    if (report[0] == kEnableReport) {
        if (report[1] > 1) return Reject();
        enabled_ = report[1] == 1;
        return true;
    }
    if (report[0] != kWriteReport || !enabled_) return Reject();
    // 0x83 means three data bytes, so length must be at least 5.
    const size_t count = report[1] & ~kDataBit;
    if (count < 1 || count > kMaxPayload || length < 2 + count) return Reject();
    const bool data = report[1] & kDataBit;
    for (size_t i = 0; i < count; ++i) {
        if (data) {
            controller_.Data(report[2 + i]);
        } else {
            controller_.Command(report[2 + i]);
        }
    }
    return true;
}

std::vector<std::string> IoWarriorLcd::Screen() const {
    // A caller gets one row here, so it must not index four unconditionally.
    if (!enabled_) return {"LCD off"};
    std::vector<std::string> rows;
    for (const auto& cells : controller_.Visible()) {
        std::string row;
        for (unsigned char code : cells) AppendCell(row, code);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace emulator
