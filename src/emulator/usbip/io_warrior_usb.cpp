#include "emulator/usbip/io_warrior_usb.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kClassHid = 3;
constexpr std::uint8_t kTransferInterrupt = 3;

void PutLittle16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutEndpoint(Bytes& out, std::uint8_t address, std::uint16_t size, std::uint8_t interval) {
    out.insert(out.end(), {7, kDescriptorEndpoint, address, kTransferInterrupt});
    PutLittle16(out, size);
    out.push_back(interval);
}

}  // namespace

std::optional<IoWarriorModel> ParseIoWarriorModel(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "iow24") return IoWarriorModel::Iow24;
    if (lower == "iow40") return IoWarriorModel::Iow40;
    if (lower == "iow56") return IoWarriorModel::Iow56;
    return std::nullopt;
}

IoWarriorUsb::IoWarriorUsb(IoWarriorModel model, bool lcdReportIds)
    : model_(model), lcdReportIds_(lcdReportIds) {}

std::string IoWarriorUsb::Name() const {
    switch (model_) {
        case IoWarriorModel::Iow24:
            return "IOW24";
        case IoWarriorModel::Iow40:
            return "IOW40";
        case IoWarriorModel::Iow56:
            return "IOW56";
    }
    return {};
}

std::uint16_t IoWarriorUsb::ProductId() const {
    switch (model_) {
        case IoWarriorModel::Iow24:
            return 0x1501;
        case IoWarriorModel::Iow40:
            return 0x1500;
        case IoWarriorModel::Iow56:
            return 0x1503;
    }
    return 0;
}

std::uint32_t IoWarriorUsb::Speed() const {
    return model_ == IoWarriorModel::Iow56 ? kFullSpeed : kLowSpeed;
}

std::uint8_t IoWarriorUsb::Interval() const { return model_ == IoWarriorModel::Iow56 ? 1 : 10; }

std::string IoWarriorUsb::Product() const {
    return "IO-Warrior " + Name().substr(3) + " (emulated)";
}

std::string IoWarriorUsb::SerialNumber() const {
    // Eight hex digits like the hardware's, in a range of our own, one per model.
    char serial[9];
    std::snprintf(serial, sizeof serial, "1E0A%04X", ProductId());
    return serial;
}

std::uint16_t IoWarriorUsb::InReportSize(int interface) const {
    switch (model_) {
        case IoWarriorModel::Iow24:
            return interface == 0 ? 2 : 8;
        case IoWarriorModel::Iow40:
            return interface == 0 ? 4 : 8;
        case IoWarriorModel::Iow56:
            return interface == 0 ? 8 : 64;
    }
    return 0;
}

std::uint16_t IoWarriorUsb::OutReportSize(int interface) const {
    return model_ == IoWarriorModel::Iow56 ? InReportSize(interface) : 0;
}

std::optional<int> IoWarriorUsb::InterfaceOfEndpoint(std::uint32_t endpoint, bool in) const {
    if (endpoint != 1 && endpoint != 2) return std::nullopt;
    const int interface = static_cast<int>(endpoint) - 1;
    if (!in && OutReportSize(interface) == 0) return std::nullopt;
    return interface;
}

Bytes IoWarriorUsb::DeviceDescriptor() const {
    Bytes out = {18, kDescriptorDevice};
    PutLittle16(out, 0x0110);             // USB 1.1
    out.insert(out.end(), {0, 0, 0, 8});  // class per interface; 8-byte endpoint 0
    PutLittle16(out, kVendorId);
    PutLittle16(out, ProductId());
    PutLittle16(out, DeviceRelease());
    out.insert(out.end(), {1, 2, 3, 1});  // the strings; one configuration
    return out;
}

std::optional<Bytes> IoWarriorUsb::ReportDescriptor(std::uint16_t interface) const {
    if (interface >= kInterfaces) return std::nullopt;
    const auto in = static_cast<std::uint8_t>(InReportSize(interface));
    // The output report is the one SET_REPORT or the OUT endpoint carries; the IOW24 and IOW40
    // take 8-byte reports on interface 1 as on interface 0 their pin reports.
    const std::uint8_t outSize =
        OutReportSize(interface) ? static_cast<std::uint8_t>(OutReportSize(interface)) : in;
    Bytes out{
        0x06, 0x00, 0xFF,  // usage page: vendor defined 0xFF00
        0x09, 0x01,        // usage 1
        0xA1, 0x01,        // collection: application
        0x15, 0x00,        //   logical minimum 0
        0x26, 0xFF, 0x00,  //   logical maximum 255
        0x75, 0x08,        //   report size: 8 bits
    };
    if (interface == 1 && lcdReportIds_) {
        // Report IDs 4 (LCD enable) and 5 (LCD write): each report's ID is its first byte, and
        // the rest of its 8 (64) bytes follows, both ways.
        for (const std::uint8_t id : {0x04, 0x05}) {
            out.insert(out.end(), {0x85, id,                                 // report ID
                                   0x95, static_cast<std::uint8_t>(in - 1),  // report count
                                   0x09, 0x01, 0x81, 0x02,    // usage 1, input: data, variable
                                   0x09, 0x01, 0x91, 0x02});  // usage 1, output: data, variable
        }
    } else {
        out.insert(out.end(), {0x95, in,                  // report count
                               0x09, 0x01, 0x81, 0x02,    // usage 1, input: data, variable
                               0x95, outSize,             // report count
                               0x09, 0x01, 0x91, 0x02});  // usage 1, output: data, variable
    }
    out.push_back(0xC0);  // end collection
    return out;
}

Bytes IoWarriorUsb::ConfigurationDescriptor() const {
    Bytes body;
    for (int interface = 0; interface < kInterfaces; ++interface) {
        const bool hasOut = OutReportSize(interface) != 0;
        const auto number = static_cast<std::uint8_t>(interface);
        body.insert(body.end(), {9, kDescriptorInterface, number, 0,
                                 static_cast<std::uint8_t>(hasOut ? 2 : 1), kClassHid, 0, 0, 0});
        body.insert(body.end(), {9, kDescriptorHid, 0x11, 0x01, 0, 1, kDescriptorReport});
        PutLittle16(body, static_cast<std::uint16_t>(ReportDescriptor(interface)->size()));
        PutEndpoint(body, static_cast<std::uint8_t>(0x81 + interface), InReportSize(interface),
                    Interval());
        if (hasOut) {
            PutEndpoint(body, static_cast<std::uint8_t>(0x01 + interface), OutReportSize(interface),
                        Interval());
        }
    }
    Bytes out = {9, kDescriptorConfiguration};
    PutLittle16(out, static_cast<std::uint16_t>(9 + body.size()));
    // two interfaces, configuration 1, no string, bus powered, 100 mA
    out.insert(out.end(), {kInterfaces, 1, 0, 0x80, 50});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::optional<Bytes> IoWarriorUsb::StringDescriptor(std::uint8_t index) const {
    if (index == 0) return Bytes{4, kDescriptorString, 0x09, 0x04};  // English (US)
    std::string text;
    switch (index) {
        case 1:
            text = Manufacturer();
            break;
        case 2:
            text = Product();
            break;
        case 3:
            text = SerialNumber();
            break;
        default:
            return std::nullopt;
    }
    // ASCII only, so UTF-16LE is each character and a zero.
    Bytes out = {static_cast<std::uint8_t>(2 + 2 * text.size()), kDescriptorString};
    for (char c : text) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
    return out;
}

}  // namespace emulator
