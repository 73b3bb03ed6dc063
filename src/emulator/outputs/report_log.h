#pragma once
// The emulator's report log: one line per call or transfer, appended and flushed at once, so a
// test or a person reading it sees every line as soon as the call has been answered.

#include "emulator/outputs/append_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

class ReportLog {
  public:
    // warn is told why the file cannot be opened, and why it cannot be written, once for each
    // file opened.
    explicit ReportLog(std::function<void(const std::string&)> warn) : warn_(std::move(warn)) {}

    // Appends to path from now on, or logs nothing when there is no path; false when the file
    // cannot be opened (then nothing is logged either).
    bool Open(const std::optional<std::filesystem::path>& path);
    void Close() { file_.Close(); }
    // Whether lines go anywhere, so that a caller can leave out making one that would not.
    bool IsOpen() const { return file_.IsOpen(); }
    void Line(const std::string& line);

  private:
    std::function<void(const std::string&)> warn_;
    AppendFile file_;
    std::filesystem::path path_;
    // A line could not be written since the file was opened, and that has been said.
    bool failed_ = false;
};

// "write PIPE B0 B1 ..." for a report on a pipe (interface), without the answer: at most the
// first shown bytes of length, then " ..." when there are more; " NULL" without a buffer.
std::string WriteText(std::uint32_t pipe, const unsigned char* bytes, std::size_t length,
                      std::size_t shown);

// "write PIPE B0 ... B7 +56 00" for a report that reached the device over USB: the first 8 bytes,
// then the rest either as "+N 00" when it is all zero (the padding of a short report) or byte
// by byte.
std::string UsbWriteText(std::uint32_t pipe, const unsigned char* bytes, std::size_t length);

// Text from outside (a peer, a caller) for a log line: printable ASCII but the backslash as it
// is, every other byte as \xNN, so that it can neither end the line nor pass for another field.
std::string LogText(std::string_view text);

// Bytes as upper-case hex pairs separated by spaces.
std::string HexBytes(const unsigned char* bytes, std::size_t length);

}  // namespace emulator
