// The real loader, finding the recording device library by its file name as the programs do.
// CTest runs each case in a process of its own, so "before the first call" means what it says.

#include "lcd/iow.h"
#include "support/loaded_library.h"
#include "support/recording_device.h"

#include <gtest/gtest.h>

namespace {

using testing_support::RecordedLog;

TEST(IowLoader, LoadsNothingBeforeTheFirstCall) {
    EXPECT_FALSE(testing_support::DeviceLibraryIsLoaded());
    const iow::Handle handle = iow::IowKitOpenDevice();
    EXPECT_TRUE(testing_support::DeviceLibraryIsLoaded());
    EXPECT_EQ(handle, reinterpret_cast<iow::Handle>(0x123456789ABCull & UINTPTR_MAX));
}

TEST(IowLoader, CallsTheThreeFunctionsOfALibraryThatExportsOnlyThose) {
    const auto handle = reinterpret_cast<iow::Handle>(~uintptr_t{0} - 7);  // all pointer bits used
    testing_support::ResetRecorder(handle);
    ASSERT_EQ(iow::IowKitOpenDevice(), handle);
    const char report[8] = {0x04, 0x01};
    EXPECT_EQ(iow::IowKitWrite(handle, 1, report, 8), 8u);
    iow::IowKitCloseDevice(handle);

    const auto calls = testing_support::RecordedCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].handle, handle);
    EXPECT_EQ(calls[2].handle, handle);
    EXPECT_EQ(RecordedLog()[1], "04 01 00 00 00 00 00 00");
}

TEST(IowLoader, AFunctionTheLibraryLacksNamesTheSymbolAndTheReason) {
    try {
        iow::IowKitGetNumDevs();
        FAIL() << "expected a binding error";
    } catch (const iow::BindingError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("IowKitGetNumDevs"), std::string::npos) << message;
        EXPECT_NE(message.find(testing_support::kMissingSymbolReason), std::string::npos) << message;
    }
    // The functions it has keep working.
    EXPECT_NE(iow::IowKitOpenDevice(), nullptr);
}

}  // namespace
