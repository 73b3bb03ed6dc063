// The main window with a device library that is missing, or lacks a function the program calls
// (MISSING names it; empty for the whole library; CASE names the test). The failure comes at the first call of what is
// missing, as an error naming it and the loader's reason, which the toolkit shows before it ends
// the program; the window itself shows nothing and sends nothing more.

#include "faults/window_under_test.h"
#include "lcd/iow.h"
#include "support/loaded_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::kDefaultLabel;
using testing_support::WindowUnderTest;

const std::string kMissing = MISSING;

void ExpectNamesWhatIsMissing(const iow::BindingError& error) {
    const std::string message = error.what();
    if (kMissing.empty()) {
        EXPECT_NE(message.find(testing_support::kLibraryFileName), std::string::npos) << message;
        EXPECT_NE(message.find(testing_support::kMissingLibraryReason), std::string::npos) << message;
    } else {
        EXPECT_NE(message.find(kMissing), std::string::npos) << message;
        EXPECT_NE(message.find(testing_support::kMissingSymbolReason), std::string::npos) << message;
    }
}

TEST(MissingBinding, CASE) {
    // It fails at the first call of what is missing.
    WindowUnderTest window;
    if (kMissing == "IowKitCloseDevice") {
        // Opening and writing work; closing the window is the first call that cannot be made.
        window.Load();
        EXPECT_EQ(window.Label(), kDefaultLabel);
        try {
            window.Close();
            FAIL() << "closed without IowKitCloseDevice";
        } catch (const iow::BindingError& error) {
            ExpectNamesWhatIsMissing(error);
        }
    } else {
        try {
            window.Load();
            FAIL() << "started without " << (kMissing.empty() ? "a device library" : kMissing);
        } catch (const iow::BindingError& error) {
            ExpectNamesWhatIsMissing(error);
        }
        EXPECT_EQ(window.Label(), "");
    }
    EXPECT_TRUE(window.toolkit.messages.empty());
}

}  // namespace
