/*
 * Appends lines to a log file and builds the text that goes into them. Open picks the file and
 * rearms the warning, which Line gives at the first failed append. UsbWriteText decides how much
 * of a report is spelled out and leaves the formatting to WriteText and HexBytes.
 */
#include "emulator/outputs/report_log.h"

#include <algorithm>

namespace emulator {

bool ReportLog::Open(const std::optional<std::filesystem::path>& path) {
    // Closed before path is looked at, so that without one Line drops what it is given.
    file_.Close();
    failed_ = false;
    if (!path) return true;
    path_ = *path;
    if (file_.Open(*path)) return true;
    warn_("cannot open the log " + path_.string() + ": " + file_.Failure());
    return false;
}

void ReportLog::Line(const std::string& line) {
    if (!file_.IsOpen()) return;
    // The line and its end in one write, so that no other writer's line comes between them.
    std::string whole;
    whole.reserve(line.size() + 1);
    whole += line;
    whole += '\n';
    if (!file_.Append(whole) && !failed_) {
        failed_ = true;
        warn_("cannot write the log " + path_.string() + ": " + file_.Failure() +
              "; lines may be missing from here on");
    }
}

std::string LogText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The space is escaped too, as it separates fields: "a b" becomes a\x20b.
        if (byte > 0x20 && byte < 0x7F && byte != '\\') {
            escaped += c;
        } else {
            escaped += "\\x";
            escaped += kDigits[byte >> 4];
            escaped += kDigits[byte & 0x0F];
        }
    }
    return escaped;
}

std::string HexBytes(const unsigned char* bytes, std::size_t length) {
    // By table rather than by printf: a refresh logs 20 reports of 8 bytes each, and the C
    // runtime's formatting of a byte costs more than the rest of logging it.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Two digits and a separator for each byte, one character more than is used.
    text.reserve(3 * length);
    for (std::size_t i = 0; i < length; ++i) {
        if (i) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string WriteText(std::uint32_t pipe, const unsigned char* bytes, std::size_t length,
                      std::size_t shown) {
    std::string text = "write " + std::to_string(pipe);
    if (!bytes) return text + " NULL";
    // Without this check an empty report would end in a stray space.
    if (length > 0) text += " " + HexBytes(bytes, std::min(length, shown));
    if (length > shown) text += " ...";
    return text;
}

std::string UsbWriteText(std::uint32_t pipe, const unsigned char* bytes, std::size_t length) {
    constexpr std::size_t kHead = 8;
    if (length <= kHead) return WriteText(pipe, bytes, length, kHead);
    const bool zeroTail = std::all_of(bytes + kHead, bytes + length, [](auto b) { return !b; });
    if (!zeroTail) return WriteText(pipe, bytes, length, length);
    // Passing kHead as the length too keeps WriteText from adding " ...". A 64-byte report with
    // only zeros after the first 8 bytes ends in "+56 00".
    return WriteText(pipe, bytes, kHead, kHead) + " +" + std::to_string(length - kHead) + " 00";
}

}  // namespace emulator
