#pragma once
// A file that is only ever written at its end: each piece lands whole after everything any writer
// put there before, even with other processes appending to the same file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace emulator {

class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens path for appending, and creates it when it is missing; false when it cannot
    // (Failure says why). An open file is closed first.
    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const { return handle_ != kClosed; }
    // Appends text in one write, which the system puts at the file's end as one piece; false
    // when it did not take all of it (Failure says why).
    bool Append(std::string_view text);
    // Why the last Open or Append that failed did.
    const std::string& Failure() const { return failure_; }

  private:
    // The file descriptor, or the file's HANDLE on Windows; both systems' closed value is -1.
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;
    std::string failure_;
};

}  // namespace emulator
