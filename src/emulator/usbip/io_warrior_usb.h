#pragma once
// An IO-Warrior as the USB host sees it: its model, descriptors and endpoints. Two HID
// interfaces with vendor-defined reports; interface 1 is the LCD's.
//
//   model  PID     speed  interface 0                     interface 1 (LCD)
//   IOW40  0x1500  low    interrupt IN 0x81, 4 B, 10 ms   interrupt IN 0x82, 8 B, 10 ms
//   IOW24  0x1501  low    interrupt IN 0x81, 2 B, 10 ms   interrupt IN 0x82, 8 B, 10 ms
//   IOW56  0x1503  full   interrupt IN 0x81, OUT 0x01,    interrupt IN 0x82, OUT 0x02,
//                         8 B, 1 ms                       64 B, 1 ms
//
// IOW24 and IOW40 take their output reports as SET_REPORT on endpoint 0; the IOW56 on its
// interrupt OUT endpoints.
//
// Interface 1's report descriptor comes in two forms that put the same bytes on the bus: with
// report IDs 4 (LCD enable) and 5 (LCD write), each a report of 7 (IOW56: 63) bytes after its ID,
// or without report IDs, one report of 8 (64) bytes whose first byte is 4 or 5. Which one the
// real device declares, public facts do not tell; a HID stack shows the difference (see
// src/iowkit/README.md). Interface 0 declares no report IDs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// Descriptor types (bDescriptorType) of what the device describes, and what a host asks for.
constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorConfiguration = 2;
constexpr std::uint8_t kDescriptorString = 3;
constexpr std::uint8_t kDescriptorInterface = 4;
constexpr std::uint8_t kDescriptorEndpoint = 5;
constexpr std::uint8_t kDescriptorHid = 0x21;
constexpr std::uint8_t kDescriptorReport = 0x22;

enum class IoWarriorModel { Iow24, Iow40, Iow56 };

// "iow24", "iow40" or "iow56" (any case); nothing for another name.
std::optional<IoWarriorModel> ParseIoWarriorModel(std::string_view name);

class IoWarriorUsb {
  public:
    static constexpr std::uint16_t kVendorId = 0x07C0;
    // USB/IP's speed codes.
    static constexpr std::uint32_t kLowSpeed = 1;
    static constexpr std::uint32_t kFullSpeed = 2;

    // lcdReportIds: interface 1's report descriptor declares report IDs 4 and 5.
    explicit IoWarriorUsb(IoWarriorModel model, bool lcdReportIds = true);

    IoWarriorModel Model() const { return model_; }
    bool LcdReportIds() const { return lcdReportIds_; }
    // "IOW40" and so on.
    std::string Name() const;
    std::uint16_t ProductId() const;
    std::uint16_t DeviceRelease() const { return 0x0100; }
    std::uint32_t Speed() const;

    std::vector<std::uint8_t> DeviceDescriptor() const;
    // The configuration with its interface, HID and endpoint descriptors.
    std::vector<std::uint8_t> ConfigurationDescriptor() const;
    // String 0 is the language list; 1 manufacturer, 2 product, 3 serial number.
    std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index) const;
    // The HID report descriptor of an interface (0 or 1).
    std::optional<std::vector<std::uint8_t>> ReportDescriptor(std::uint16_t interface) const;

    std::string Manufacturer() const { return "Kelvora"; }
    std::string Product() const;
    std::string SerialNumber() const;

    static constexpr int kInterfaces = 2;
    // The size of the reports of an interface's IN endpoint.
    std::uint16_t InReportSize(int interface) const;
    // The size of an interface's OUT endpoint; 0 when it has none (IOW24, IOW40).
    std::uint16_t OutReportSize(int interface) const;
    // The interface whose interrupt IN (in) or OUT endpoint this is; nothing for another endpoint.
    std::optional<int> InterfaceOfEndpoint(std::uint32_t endpoint, bool in) const;

  private:
    std::uint8_t Interval() const;

    IoWarriorModel model_;
    bool lcdReportIds_;
};

}  // namespace emulator
