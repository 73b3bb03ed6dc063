// A program with no device library where the loader looks. It runs with a device library in its
// current directory, which must not be loaded from there.

#include "lcd/iow.h"

#include <gtest/gtest.h>

#include "support/loaded_library.h"

namespace {

TEST(IowMissingLibrary, NamesTheFileAndTheLoadersReason) {
    for (int attempt = 0; attempt < 2; ++attempt) {  // it stays a clear failure on every call
        try {
            iow::IowKitOpenDevice();
            FAIL() << "expected a binding error";
        } catch (const iow::BindingError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(testing_support::kLibraryFileName), std::string::npos) << message;
            EXPECT_NE(message.find(testing_support::kMissingLibraryReason), std::string::npos) << message;
        }
    }
    EXPECT_FALSE(testing_support::DeviceLibraryIsLoaded());
}

}  // namespace
