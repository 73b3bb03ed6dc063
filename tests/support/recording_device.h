#pragma once
// Test access to the recording device library, which the program's own loader loads by name.

#include "support/recording_calls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// What the next open returns, and what every write answers (kEchoLength: the length asked for).
inline constexpr uint32_t kEchoLength = UINT32_MAX;
void ResetRecorder(void* handleToOpen = reinterpret_cast<void*>(uintptr_t{0x5A5A1234}),
                   uint32_t writeResult = kEchoLength);

std::vector<RecordedCall> RecordedCalls();

// The recorded calls as text, one a line: "open", "close <handle>", or the written bytes in hex,
// for example "05 01 0C 00 00 00 00 00", with " pipe N length N" appended when pipe is not 1 or
// the length not 8.
std::vector<std::string> RecordedLog();

}  // namespace testing_support
