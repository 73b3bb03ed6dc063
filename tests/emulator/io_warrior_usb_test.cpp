// The emulated IO-Warrior's report descriptors as a HID stack reads them: the size of each report
// a host writes, with and without report IDs on the LCD interface.

#include "emulator/usbip/io_warrior_usb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

using emulator::IoWarriorModel;
using emulator::IoWarriorUsb;

// The output reports a descriptor declares: bytes of data by report ID (0: none declared).
std::map<int, int> OutputReportBytes(const std::vector<std::uint8_t>& descriptor) {
    std::map<int, int> bytes;
    int size = 0, count = 0, id = 0;
    for (std::size_t at = 0; at < descriptor.size();) {
        const std::uint8_t prefix = descriptor[at];
        const std::size_t length = (prefix & 3) == 3 ? 4 : prefix & 3;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i) value |= descriptor[at + 1 + i] << (8 * i);
        const int number = static_cast<int>(value);
        const std::uint8_t item = prefix & 0xFC;
        if (item == 0x74) size = number;                  // report size
        if (item == 0x94) count = number;                 // report count
        if (item == 0x84) id = number;                    // report ID
        if (item == 0x90) bytes[id] += size * count / 8;  // output
        at += 1 + length;
    }
    return bytes;
}

TEST(IoWarriorUsbDescriptors, TheLcdReportsAreTheirSizeWithOrWithoutReportIds) {
    struct Case {
        IoWarriorModel model;
        int lcd;
        int pins;
    };
    for (const Case& c : {Case{IoWarriorModel::Iow24, 8, 2}, Case{IoWarriorModel::Iow40, 8, 4},
                          Case{IoWarriorModel::Iow56, 64, 8}}) {
        SCOPED_TRACE(IoWarriorUsb(c.model).Name());
        const IoWarriorUsb numbered(c.model), plain(c.model, false);
        // With IDs 4 and 5, each report's ID is its first byte: 8 (64) bytes with it.
        EXPECT_EQ(OutputReportBytes(*numbered.ReportDescriptor(1)),
                  (std::map<int, int>{{4, c.lcd - 1}, {5, c.lcd - 1}}));
        EXPECT_EQ(OutputReportBytes(*plain.ReportDescriptor(1)), (std::map<int, int>{{0, c.lcd}}));
        for (const IoWarriorUsb& usb : {numbered, plain}) {
            EXPECT_EQ(OutputReportBytes(*usb.ReportDescriptor(0)),
                      (std::map<int, int>{{0, c.pins}}));
        }
    }
}

}  // namespace
