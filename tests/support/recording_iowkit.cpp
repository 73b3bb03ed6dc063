// A device library for tests: it exports only the three functions the program calls, records every
// call, and answers what the test asked for. Tests read the record through Recorder* functions.

#include "support/recording_calls.h"

#include <cstring>
#include <vector>

#define EXPORT extern "C" IOWKIT_API

namespace {

std::vector<RecordedCall> calls;
void* openResult = reinterpret_cast<void*>(static_cast<uintptr_t>(0x123456789ABCull & UINTPTR_MAX));
uint32_t writeResult = UINT32_MAX;  // UINT32_MAX: answer the length asked for

}  // namespace

EXPORT void* IowKitOpenDevice() {
    calls.push_back({RecordedCall::Open, openResult, 0, 0, {}});
    return openResult;
}

EXPORT void IowKitCloseDevice(void* handle) { calls.push_back({RecordedCall::Close, handle, 0, 0, {}}); }

EXPORT uint32_t IowKitWrite(void* handle, uint32_t pipe, const char* buffer, uint32_t length) {
    RecordedCall call{RecordedCall::Write, handle, pipe, length, {}};
    std::memcpy(call.bytes, buffer, length < sizeof call.bytes ? length : sizeof call.bytes);
    calls.push_back(call);
    return writeResult == UINT32_MAX ? length : writeResult;
}

EXPORT void RecorderReset(void* handleToOpen, uint32_t resultOfWrites) {
    calls.clear();
    openResult = handleToOpen;
    writeResult = resultOfWrites;
}

EXPORT size_t RecorderCount() { return calls.size(); }

EXPORT void RecorderGet(size_t index, RecordedCall* call) { *call = calls.at(index); }
