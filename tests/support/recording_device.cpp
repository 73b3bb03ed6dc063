/*
 * Reaches the recording device library through the program's own loader and turns its record into
 * values that tests can compare. ResetRecorder empties the record and sets the answers, so it
 * comes before the calls under test. RecordedCalls then copies the record out one call at a time,
 * and RecordedLog turns such a copy into text.
 */
#include "support/recording_device.h"

#include "lcd/iow.h"

#include <cstdio>

namespace testing_support {
void ResetRecorder(void* handleToOpen, uint32_t writeResult) {
    iow::ResolveFunction<void(void*, uint32_t)>("RecorderReset")(handleToOpen, writeResult);
}

std::vector<RecordedCall> RecordedCalls() {
    std::vector<RecordedCall> calls(iow::ResolveFunction<size_t()>("RecorderCount")());
    for (size_t i = 0; i < calls.size(); ++i)
        iow::ResolveFunction<void(size_t, RecordedCall*)>("RecorderGet")(i, &calls[i]);
    return calls;
}

std::vector<std::string> RecordedLog() {
    std::vector<std::string> log;
    for (const RecordedCall& call : RecordedCalls()) {
        switch (call.kind) {
            case RecordedCall::Open:
                log.push_back("open");
                break;
            case RecordedCall::Close: {
                char text[32];
                // How %p looks depends on the C library, so an expected line has to be formatted
                // the same way.
                std::snprintf(text, sizeof text, "close %p", call.handle);
                log.push_back(text);
                break;
            }
            case RecordedCall::Write: {
                std::string line;
                // A record keeps at most 64 bytes of a write, even when its length is greater.
                for (uint32_t i = 0; i < call.length && i < sizeof call.bytes; ++i) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", call.bytes[i]);
                    line += hex;
                }
                if (call.pipe != 1 || call.length != 8) {
                    line += " pipe " + std::to_string(call.pipe) + " length " +
                            std::to_string(call.length);
                }
                log.push_back(line);
                break;
            }
        }
    }
    return log;
}

}  // namespace testing_support
