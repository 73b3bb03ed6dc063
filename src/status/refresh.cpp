/*
 * Builds one status refresh and sends it to two places: first the label, line by line, then the
 * LCD. The sources are passed in and read in a fixed order, and OsText is the one text both places
 * share unchanged. The memory and address texts come from the line helpers, with separate forms
 * for the label and the LCD.
 */
#include "status/refresh.h"

#include "lcd/display.h"
#include "status/memory_figures.h"
#include "status/status_lines.h"
#include "ui/toolkit.h"

namespace status {

std::string OsText(std::int16_t platformCode, float version, std::uint32_t build,
                   std::string_view decimalSeparator) {
    const std::string buildText = std::to_string(build);
    switch (platformCode) {
        case 0:
            return "Unbekanntes System";
        case 1:
            // With a comma as separator, version 4.1 and build 2222 give "Windows 9x/ME, Version
            // 4,1, Build 2222".
            return "Windows 9x/ME, Version " + ShortestFixedText(version, decimalSeparator) +
                   ", Build " + buildText;
        case 2:
            // A comparison of text: 5.0 and 5.1 begin with "5", 10.0 begins with "1".
            if (ShortestFixedText(version, decimalSeparator).starts_with('5')) {
                return "Win XP, Build " + buildText;
            }
            return "Win NT, Build " + buildText;
        default:
            return "";
    }
}

void RefreshStatus(ui::Label& txtInfo, SystemInfo& mySysinfo, LocalAddress& mySocket,
                   MemoryStatus& MemStatus, std::string_view decimalSeparator,
                   iow::Handle DeviceHandle) {
    const std::int16_t platformCode = mySysinfo.PlatformCode();
    float version = 0;
    std::uint32_t build = 0;
    // Version and build are read only for the codes whose texts use them; for the others they stay
    // 0 and OsText ignores them.
    if (platformCode == 1 || platformCode == 2) {
        version = mySysinfo.Version();
        build = mySysinfo.Build();
    }
    const std::string osText = OsText(platformCode, version, build, decimalSeparator);

    // Replaces the previous text, and the steps below append to it. A source that throws midway
    // therefore leaves the label with the lines finished so far.
    txtInfo.SetText(osText + "\n");
    txtInfo.SetText(txtInfo.Text() + AddressLine(mySocket.LocalIP()) + "\n");
    // UsedMemory and FreeMemory each make their own query, so the two figures come from slightly
    // different moments and need not add up to the total.
    txtInfo.SetText(txtInfo.Text() +
                    MemoryLine(kMemoryUsedCaption, UsedMemory(MemStatus), decimalSeparator) + "\n");
    txtInfo.SetText(txtInfo.Text() +
                    MemoryLine(kMemoryFreeCaption, FreeMemory(MemStatus), decimalSeparator));

    // The LCD gets fresh readings of the address and the memory, in the forms that fit its lines;
    // the OS text stays and is cut at the end of the line.
    lcd::WriteLine(DeviceHandle, 1, osText);
    // A second reading, so the LCD may differ from the label if the address has changed in
    // between.
    lcd::WriteLine(DeviceHandle, 2, AddressLcdLine(mySocket.LocalIP()));
    lcd::WriteLine(DeviceHandle, 3,
                   MemoryLcdLine(kMemoryUsedCaption, UsedMemory(MemStatus), decimalSeparator));
    lcd::WriteLine(DeviceHandle, 4,
                   MemoryLcdLine(kMemoryFreeCaption, FreeMemory(MemStatus), decimalSeparator));
}

}  // namespace status
