#include "status/refresh.h"

#include "lcd/display.h"
#include "status/memory_figures.h"
#include "ui/toolkit.h"

namespace status {

std::string OsText(std::int16_t platformCode, float version, std::uint32_t build,
                   std::string_view decimalSeparator) {
    const std::string buildText = std::to_string(build);
    switch (platformCode) {
        case 0:
            return "Unbekanntes System";
        case 1:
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
    if (platformCode == 1 || platformCode == 2) {
        version = mySysinfo.Version();
        build = mySysinfo.Build();
    }
    const std::string osText = OsText(platformCode, version, build, decimalSeparator);

    txtInfo.SetText(osText + "\n");
    txtInfo.SetText(txtInfo.Text() + "IP is " + mySocket.LocalIP() + "\n");
    txtInfo.SetText(txtInfo.Text() +
                    "Memory used: " + FigureText(UsedMemory(MemStatus), decimalSeparator) + "M\n");
    txtInfo.SetText(txtInfo.Text() +
                    "Memory free: " + FigureText(FreeMemory(MemStatus), decimalSeparator) + "M");

    // The LCD gets fresh readings of the address and the memory; the OS text stays.
    lcd::WriteLine(DeviceHandle, 1, osText);
    lcd::WriteLine(DeviceHandle, 2, "IP is " + mySocket.LocalIP());
    lcd::WriteLine(DeviceHandle, 3,
                   "Memory used: " + FigureText(UsedMemory(MemStatus), decimalSeparator) + "M");
    lcd::WriteLine(DeviceHandle, 4,
                   "Memory free: " + FigureText(FreeMemory(MemStatus), decimalSeparator) + "M");
}

}  // namespace status
