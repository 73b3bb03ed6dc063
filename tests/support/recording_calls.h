#pragma once
// One call as the recording device library saw it; shared by the library and the tests.

#include <cstddef>
#include <cstdint>

struct RecordedCall {
    enum Kind : int { Open = 1, Write = 2, Close = 3 };
    Kind kind;
    void* handle;
    uint32_t pipe;
    uint32_t length;
    unsigned char bytes[64];
};
