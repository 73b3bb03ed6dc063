/*
 * Turns the bytes a peer sends into answers queued on the same connection. Receive cuts whole
 * messages off the input and gives them to HandshakeMessage until an import succeeds, then to
 * UrbMessage, which passes cancellations to Unlink and transfers to Submit, and from there to
 * Control for endpoint 0. A transfer is answered at once or put by Hold into held_, with
 * heldBySeqnum_ as its index; Forget and ForgetAll keep the two in step. imported_ names the one
 * connection that owns the device and its held transfers, so Disconnected and Unplug clear it
 * together with them.
 */
#include "emulator/usbip/usbip_device.h"

#include <algorithm>
#include <cstdio>

namespace emulator {
namespace {

using usbip::Bytes;

// Standard and HID class requests, as (bmRequestType, bRequest).
constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetAddress = 0x05;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
constexpr std::uint8_t kGetInterface = 0x0A;
constexpr std::uint8_t kSetInterface = 0x0B;
// The class codes overlap the standard ones: 0x09 is Set_Configuration with request type 0x00 but
// Set_Report with 0x21, so a request can be told apart only by both bytes together.
constexpr std::uint8_t kHidGetIdle = 0x02;
constexpr std::uint8_t kHidSetReport = 0x09;
constexpr std::uint8_t kHidSetIdle = 0x0A;

// Bit 7 is the direction (set: device to host), bits 5 and 6 the kind (0x20: class), the low bits
// the recipient. 0xA1 is thus 0x80 | 0x20 | 0x01, a class request that reads from an interface.
constexpr std::uint8_t kToDevice = 0x00;
constexpr std::uint8_t kToInterface = 0x01;
constexpr std::uint8_t kToEndpoint = 0x02;
constexpr std::uint8_t kFromDevice = 0x80;
constexpr std::uint8_t kFromInterface = 0x81;
constexpr std::uint8_t kFromEndpoint = 0x82;
constexpr std::uint8_t kClassToInterface = 0x21;
constexpr std::uint8_t kClassFromInterface = 0xA1;

// Nothing a device with 64-byte endpoints is sent comes near this; a larger length is not a
// transfer for it but a broken or hostile peer.
constexpr std::uint32_t kMaxTransfer = 4096;
// Likewise for isochronous packet descriptors (16 bytes each after the data), which no transfer
// to this device has: it has no isochronous endpoint.
constexpr std::uint32_t kMaxIsoPackets = 1024;
constexpr std::size_t kIsoPacketSize = 16;
// The number of packets of a transfer that is not isochronous: 0, or all ones from some hosts.
constexpr std::uint32_t kNoIsoPackets = 0xFFFFFFFF;

// The fields come out in setup order, as in "control 80 06 0100 0000 0012" for the first 18 bytes
// of the device descriptor. That is 28 characters and the terminator, so the buffer has room to
// spare.
std::string ControlText(const usbip::SetupPacket& setup) {
    char text[48];
    std::snprintf(text, sizeof text, "control %02X %02X %04X %04X %04X", setup.requestType,
                  setup.request, setup.value, setup.index, setup.length);
    return text;
}

// Ends the log line of a transfer that gets no answer yet, as in "read 0 -> held #7"; the number
// lets a later "answer #7" or "unlink #7" line be matched to it.
std::string Held(std::uint32_t seqnum) { return " -> held #" + std::to_string(seqnum); }

// The HID descriptor of an interface, as it stands in the configuration descriptor.
std::optional<Bytes> HidDescriptor(const Bytes& configuration, std::uint16_t interface) {
    // No interface descriptor met yet. -1 equals no 16-bit interface number, so a HID descriptor
    // standing before the first interface cannot match.
    int seen = -1;
    // Each descriptor starts with its length and its type, so adding the length leads to the next
    // one: after a 9-byte configuration header and a 9-byte interface descriptor, at goes 0, 9,
    // 18. A length of 0 ends the walk, which would otherwise stay at the same place for ever.
    for (std::size_t at = 0; at + 1 < configuration.size() && configuration[at] > 0;
         at += configuration[at]) {
        // Type 4 is an interface descriptor, with the interface number in its third byte. The
        // descriptors that follow belong to it until the next one of type 4.
        if (configuration[at + 1] == 4) seen = configuration[at + 2];
        if (configuration[at + 1] == kDescriptorHid && seen == interface) {
            // A HID descriptor that names a single report descriptor is 9 bytes long.
            return Bytes(configuration.begin() + static_cast<std::ptrdiff_t>(at),
                         configuration.begin() + static_cast<std::ptrdiff_t>(at + 9));
        }
    }
    return std::nullopt;
}

}  // namespace

// The log and the screen are kept by reference, so both must outlive the device.
UsbIpDevice::UsbIpDevice(IoWarriorModel model, std::string busId, ReportLog& log,
                         ScreenFile& screen, bool lcdReportIds)
    : usb_(model, lcdReportIds), busId_(std::move(busId)), log_(log), screen_(screen) {
    // Shows the display in its power-on state at once, so the screen agrees with lcd_ before any
    // report arrives.
    screen_.Show(ScreenFileText(lcd_));
}

// The conditions are tested again before each message, as handling one can change them all. The
// output bound is therefore a threshold and not a hard limit: the answer that crosses it is still
// queued whole, and the messages behind it wait for a later call.
void UsbIpDevice::Receive(UsbIpConnection& connection) {
    while (!connection.closeNow && !connection.closeWhenSent && !connection.input.empty() &&
           connection.output.size() < UsbIpConnection::kOutputBound) {
        // Chosen anew for each message: a successful import sets the flag, so bytes that came in
        // the same read right behind the import request are already parsed as URBs.
        const std::size_t taken =
            connection.imported ? UrbMessage(connection) : HandshakeMessage(connection);
        if (taken == 0) break;
        // Removed only after the handler has returned, since it works on a reference to this
        // buffer.
        connection.input.erase(connection.input.begin(),
                               connection.input.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    // Drops the answers that earlier messages of the same call have queued as well.
    if (connection.closeNow) connection.output.clear();
}

// The record has no field tags, so the order and the fixed sizes are the format. The device list
// and the import reply share it; the per-interface entries follow it in the list alone and are
// added there.
Bytes UsbIpDevice::DeviceRecord() const {
    Bytes out;
    usbip::PutText(out, "/sys/devices/iowemu/usb1/" + busId_, usbip::kPathSize);
    usbip::PutText(out, busId_, usbip::kBusIdSize);
    usbip::Put32(out, 1);  // bus
    usbip::Put32(out, 2);  // device
    usbip::Put32(out, usb_.Speed());
    usbip::Put16(out, IoWarriorUsb::kVendorId);
    usbip::Put16(out, usb_.ProductId());
    usbip::Put16(out, usb_.DeviceRelease());
    // device class, subclass and protocol (per interface), configuration, configurations,
    // interfaces
    out.insert(out.end(), {0, 0, 0, configuration_, 1, IoWarriorUsb::kInterfaces});
    return out;
}

// Nothing is consumed while a request is incomplete, so its header is parsed again from the start
// on the next call. A refused request returns the whole input size: with closeNow set, nothing
// behind it is to be read.
std::size_t UsbIpDevice::HandshakeMessage(UsbIpConnection& connection) {
    const Bytes& in = connection.input;
    if (in.size() < usbip::kOperationHeaderSize) return 0;
    const std::uint16_t version = usbip::Get16(in.data());
    const std::uint16_t code = usbip::Get16(in.data() + 2);
    // Checked before the code, which has a known meaning only in this protocol version.
    if (version != usbip::kVersion) {
        char text[64];
        std::snprintf(text, sizeof text, "version %04X -> refused", version);
        log_.Line(text);
        connection.closeNow = true;
        return in.size();
    }
    if (code == usbip::kRequestDeviceList) {
        // Being imported does not hide the device from the list; only being unplugged does.
        const bool listed = plugged_;
        Bytes& out = connection.output;
        const Bytes header = usbip::OperationHeader(usbip::kReplyDeviceList, usbip::kStatusOk);
        out.insert(out.end(), header.begin(), header.end());
        usbip::Put32(out, listed ? 1 : 0);
        if (listed) {
            const Bytes record = DeviceRecord();
            out.insert(out.end(), record.begin(), record.end());
            for (int interface = 0; interface < IoWarriorUsb::kInterfaces; ++interface) {
                out.insert(out.end(), {3, 0, 0, 0});  // HID, no subclass, no protocol
            }
        }
        log_.Line("devlist -> " + std::to_string(listed ? 1 : 0));
        // A connection that asked for the list is finished with it: Receive handles no further
        // message on it.
        connection.closeWhenSent = true;
        return usbip::kOperationHeaderSize;
    }
    if (code == usbip::kRequestImport) {
        const std::size_t size = usbip::kOperationHeaderSize + usbip::kBusIdSize;
        // An import request carries a bus id of fixed size after the header, so it needs a second
        // wait for bytes.
        if (in.size() < size) return 0;
        const std::string busId =
            usbip::GetText(in.data() + usbip::kOperationHeaderSize, usbip::kBusIdSize);
        // The first test that fails decides the answer. imported_ is tested last, so busy is
        // reported only for the right bus id on a plugged device.
        std::uint32_t status = usbip::kStatusOk;
        std::string outcome = "ok";
        if (busId != busId_) {
            status = usbip::kStatusNoDevice;
            outcome = "no such device";
        } else if (!plugged_) {
            status = usbip::kStatusNoDevice;
            outcome = "unplugged";
        } else if (imported_) {
            status = usbip::kStatusBusy;
            outcome = "busy";
        }
        Bytes& out = connection.output;
        const Bytes header = usbip::OperationHeader(usbip::kReplyImport, status);
        out.insert(out.end(), header.begin(), header.end());
        if (status == usbip::kStatusOk) {
            const Bytes record = DeviceRecord();
            out.insert(out.end(), record.begin(), record.end());
            // The two are set together: the flag switches this connection to URBs, the pointer
            // makes later imports busy and tells Disconnected and SetStalled whose transfers are
            // held.
            connection.imported = true;
            imported_ = &connection;
        } else {
            connection.closeWhenSent = true;
        }
        log_.Line("import " + LogText(busId) + " -> " + outcome);
        return size;
    }
    char text[64];
    std::snprintf(text, sizeof text, "request %04X -> refused", code);
    log_.Line(text);
    connection.closeNow = true;
    return in.size();
}

// Finds the message's full size from its header before acting on it, and returns 0 until that much
// is there, so a transfer is never handled twice or in part. The limits are tested before the
// wait, which keeps a message that is waited for to at most 48 + 4096 + 1024 * 16 = 20528 bytes.
std::size_t UsbIpDevice::UrbMessage(UsbIpConnection& connection) {
    const Bytes& in = connection.input;
    if (in.size() < usbip::kUrbHeaderSize) return 0;
    const usbip::UrbHeader header = usbip::ParseUrbHeader(in.data());
    if (header.command == usbip::kCommandUnlink) {
        Unlink(connection, header);
        return usbip::kUrbHeaderSize;
    }
    if (header.command != usbip::kCommandSubmit) {
        log_.Line("command " + std::to_string(header.command) + " -> refused");
        connection.closeNow = true;
        return in.size();
    }
    const bool out = header.direction == usbip::kDirectionOut;
    // Only OUT data is limited, as only it follows the header and must be buffered. The length of
    // an IN request is just a cap on the answer.
    if (out && header.bufferLength > kMaxTransfer) {
        log_.Line("submit #" + std::to_string(header.seqnum) + " of " +
                  std::to_string(header.bufferLength) + " bytes -> refused");
        connection.closeNow = true;
        return in.size();
    }
    // Without this, the all-ones value would exceed kMaxIsoPackets below and end the connection
    // over an ordinary transfer.
    const std::uint32_t packets =
        header.numberOfPackets == kNoIsoPackets ? 0 : header.numberOfPackets;
    if (packets > kMaxIsoPackets) {
        log_.Line("submit #" + std::to_string(header.seqnum) + " of " + std::to_string(packets) +
                  " packets -> refused");
        connection.closeNow = true;
        return in.size();
    }
    const std::size_t dataSize = out ? header.bufferLength : 0;
    // For an 8-byte OUT transfer this is 48 + 8 = 56. An IN request adds nothing for its length,
    // since its data travels in the reply.
    const std::size_t size = usbip::kUrbHeaderSize + dataSize + packets * kIsoPacketSize;
    if (in.size() < size) return 0;
    if (packets > 0) {
        // The packet descriptors are taken with the transfer, so the next message is read from
        // where it starts; the transfer itself is stalled, as an endpoint that has none.
        log_.Line("submit #" + std::to_string(header.seqnum) + " of " + std::to_string(packets) +
                  " packets -> stall");
        const Bytes reply = usbip::ReplySubmit(header.seqnum, usbip::kStatusStall, {}, 0);
        connection.output.insert(connection.output.end(), reply.begin(), reply.end());
        return size;
    }
    // A copy, because a held transfer must outlive the input bytes that Receive erases after this
    // call.
    const Bytes data(in.begin() + usbip::kUrbHeaderSize,
                     in.begin() + static_cast<std::ptrdiff_t>(usbip::kUrbHeaderSize + dataSize));
    Submit(connection, header, data);
    return size;
}

// Sends endpoint 0 to Control and settles the rest here: answered with a stall when no interface
// has the endpoint, held, or delivered and answered with the length taken.
void UsbIpDevice::Submit(UsbIpConnection& connection, const usbip::UrbHeader& header,
                         const Bytes& data) {
    if (header.endpoint == 0) {
        Control(connection, header, data);
        return;
    }
    Bytes& out = connection.output;
    const bool in = header.direction == usbip::kDirectionIn;
    // The direction is part of the lookup, since one endpoint number can stand for two endpoints,
    // one each way.
    const std::optional<int> interface = usb_.InterfaceOfEndpoint(header.endpoint, in);
    if (!interface) {
        log_.Line(std::string(in ? "read" : "write") + " endpoint " +
                  std::to_string(header.endpoint) + " -> stall");
        const Bytes reply = usbip::ReplySubmit(header.seqnum, usbip::kStatusStall, {}, 0);
        out.insert(out.end(), reply.begin(), reply.end());
        return;
    }
    if (in) {
        // The device has nothing to report: the request waits until it is unlinked.
        log_.Line("read " + std::to_string(*interface) + Held(header.seqnum));
        // Marked as IN and without data, so SetStalled passes over it when it releases the held
        // writes.
        Hold(connection, {header.seqnum, true, *interface, {}});
        return;
    }
    const std::string text =
        UsbWriteText(static_cast<std::uint32_t>(*interface), data.data(), data.size());
    // Logged before Hold, so this line precedes the one Hold writes if it must give up the oldest
    // transfer.
    if (stalled_) {
        log_.Line(text + Held(header.seqnum));
        Hold(connection, {header.seqnum, false, *interface, data});
        return;
    }
    const std::uint32_t taken = Deliver(*interface, data);
    log_.Line(text + " -> " + std::to_string(taken));
    const Bytes reply = usbip::ReplySubmit(header.seqnum, 0, {}, taken);
    out.insert(out.end(), reply.begin(), reply.end());
}

// Answers the setup request, mostly through the answer lambda. Only Set_Report looks at stalled_;
// the other requests are answered even while the device is stalled, so a host can still enumerate
// it.
void UsbIpDevice::Control(UsbIpConnection& connection, const usbip::UrbHeader& header,
                          const Bytes& data) {
    const usbip::SetupPacket setup = usbip::ParseSetup(header.setup);
    Bytes& out = connection.output;
    // Nothing in the optional means stall, while empty Bytes means success without data. Each path
    // through the switch must call this exactly once, or the request goes without a reply or gets
    // two.
    const auto answer = [&](std::optional<Bytes> in) {
        if (!in) {
            log_.Line(ControlText(setup) + " -> stall");
            const Bytes reply = usbip::ReplySubmit(header.seqnum, usbip::kStatusStall, {}, 0);
            out.insert(out.end(), reply.begin(), reply.end());
            return;
        }
        // A host may ask for less than there is, or more: an 18-byte descriptor asked for with
        // length 8 gives 8 bytes, with length 255 it gives 18. The data is cut to match, as the
        // peer reads exactly the length stated in the reply.
        const std::size_t length =
            std::min<std::size_t>({in->size(), setup.length, header.bufferLength});
        in->resize(length);
        log_.Line(ControlText(setup) + " -> " + std::to_string(length));
        const Bytes reply =
            usbip::ReplySubmit(header.seqnum, 0, *in, static_cast<std::uint32_t>(length));
        out.insert(out.end(), reply.begin(), reply.end());
    };
    // Must hold before setup.index is used as an index into idleRate_.
    const bool toInterface = setup.index < IoWarriorUsb::kInterfaces;
    // For a descriptor request the value holds type and index: 0x0302 is type 3, a string, with
    // index 2. For Set_Idle the same high byte is the idle duration.
    const std::uint8_t type = static_cast<std::uint8_t>(setup.value >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(setup.value);

    // A report sent over endpoint 0 takes the same course as one written to an interrupt endpoint.
    // It is kept apart from the switch because it can be held, and because its reply gives a
    // length taken but carries no data.
    if (setup.requestType == kClassToInterface && setup.request == kHidSetReport && toInterface) {
        const int interface = setup.index;
        const std::string text =
            UsbWriteText(static_cast<std::uint32_t>(interface), data.data(), data.size());
        if (stalled_) {
            log_.Line(text + Held(header.seqnum));
            Hold(connection, {header.seqnum, false, interface, data});
            return;
        }
        const std::uint32_t taken = Deliver(interface, data);
        log_.Line(text + " -> " + std::to_string(taken));
        const Bytes reply = usbip::ReplySubmit(header.seqnum, 0, {}, taken);
        out.insert(out.end(), reply.begin(), reply.end());
        return;
    }

    // Joins both bytes into one case label, so Get_Descriptor from the device is 0x80 << 8 | 0x06
    // = 0x8006. The bytes are promoted to int first, so the shift loses nothing.
    switch (setup.requestType << 8 | setup.request) {
        case kFromDevice << 8 | kGetDescriptor:
            if (type == kDescriptorDevice) return answer(usb_.DeviceDescriptor());
            if (type == kDescriptorConfiguration && index == 0) {
                return answer(usb_.ConfigurationDescriptor());
            }
            if (type == kDescriptorString) return answer(usb_.StringDescriptor(index));
            return answer(std::nullopt);
        case kFromInterface << 8 | kGetDescriptor:
            if (type == kDescriptorReport) return answer(usb_.ReportDescriptor(setup.index));
            if (type == kDescriptorHid) {
                return answer(HidDescriptor(usb_.ConfigurationDescriptor(), setup.index));
            }
            return answer(std::nullopt);
        case kToDevice << 8 | kSetAddress:
            // Accepted without effect: no address is kept, and DeviceRecord states a fixed device
            // number.
            return answer(Bytes{});
        case kToDevice << 8 | kSetConfiguration:
            // 0 takes the device back to unconfigured and 1 is its single configuration, as
            // DeviceRecord announces. Any other value stalls and leaves the current one in place.
            if (setup.value > 1) return answer(std::nullopt);
            configuration_ = static_cast<std::uint8_t>(setup.value);
            return answer(Bytes{});
        case kFromDevice << 8 | kGetConfiguration:
            // The braces make this one byte holding the value; parentheses would make that many
            // zero bytes.
            return answer(Bytes{configuration_});
        case kFromDevice << 8 | kGetStatus:
        case kFromInterface << 8 | kGetStatus:
        case kFromEndpoint << 8 | kGetStatus:
            // bus powered, no remote wakeup; no interface or endpoint halted
            return answer(Bytes{0, 0});
        case kToInterface << 8 | kSetInterface:
            // Alternate setting 0 is the only one accepted, and Get_Interface below reports the
            // same.
            return answer(setup.value == 0 && toInterface ? std::optional(Bytes{}) : std::nullopt);
        case kFromInterface << 8 | kGetInterface:
            return answer(toInterface ? std::optional(Bytes{0}) : std::nullopt);
        case kToEndpoint << 8 | kClearFeature:
            // No halt state is kept for endpoints, so there is nothing to reset.
            return answer(Bytes{});
        case kClassToInterface << 8 | kHidSetIdle:
            if (!toInterface) return answer(std::nullopt);
            // One rate is kept per interface; the report id in the low byte of the value is
            // ignored. The rate is only stored for Get_Idle to read back, as no reports are sent
            // that it could pace.
            idleRate_[setup.index] = type;
            return answer(Bytes{});
        case kClassFromInterface << 8 | kHidGetIdle:
            if (!toInterface) return answer(std::nullopt);
            return answer(Bytes{idleRate_[setup.index]});
        default:
            return answer(std::nullopt);
    }
}

// A cancelled transfer gets no submit reply of its own: the reset status in the unlink reply is
// what tells the peer it is over.
void UsbIpDevice::Unlink(UsbIpConnection& connection, const usbip::UrbHeader& header) {
    const std::uint32_t target = header.UnlinkSeqnum();
    const auto held = heldBySeqnum_.find(target);
    // Cancelled while pending; otherwise it has been answered already (or never was ours).
    const std::int32_t status = held != heldBySeqnum_.end() ? usbip::kStatusConnReset : 0;
    if (held != heldBySeqnum_.end()) Forget(held->second);
    log_.Line("unlink #" + std::to_string(target) + " -> " + std::to_string(status));
    const Bytes reply = usbip::ReplyUnlink(header.seqnum, status);
    connection.output.insert(connection.output.end(), reply.begin(), reply.end());
}

// Makes room first, so held_ does not grow past kMaxHeld: with 256 waiting, the next one has the
// oldest answered and removed, and the count is 256 again. Held transfers all belong to the
// imported connection, so the error reply for the oldest goes out on the one passed in.
void UsbIpDevice::Hold(UsbIpConnection& connection, HeldUrb urb) {
    if (held_.size() >= kMaxHeld) {
        const HeldList::iterator oldest = held_.begin();
        log_.Line("answer #" + std::to_string(oldest->seqnum) + " -> " +
                  std::to_string(usbip::kStatusNoAnswer));
        const Bytes reply = usbip::ReplySubmit(oldest->seqnum, usbip::kStatusNoAnswer, {}, 0);
        connection.output.insert(connection.output.end(), reply.begin(), reply.end());
        Forget(oldest);
    }
    // Copied out before urb is moved into the list.
    const std::uint32_t seqnum = urb.seqnum;
    // A seqnum in use again overwrites its index entry while both transfers stay in the list.
    // Storing iterators works because those of a std::list stay valid when other elements come and
    // go.
    heldBySeqnum_[seqnum] = held_.insert(held_.end(), std::move(urb));
}

void UsbIpDevice::Forget(HeldList::iterator urb) {
    const auto indexed = heldBySeqnum_.find(urb->seqnum);
    // The entry may belong to a later transfer with the same seqnum: if #7 is held twice, dropping
    // the first must leave the index pointing at the second.
    if (indexed != heldBySeqnum_.end() && indexed->second == urb) heldBySeqnum_.erase(indexed);
    held_.erase(urb);
}

// Sends no replies; it is for when the connection that waited for them is gone or being dropped.
void UsbIpDevice::ForgetAll() {
    held_.clear();
    heldBySeqnum_.clear();
}

// Whether the device is stalled is for the caller to test first. The full length is reported as
// taken even where the LCD reads less: a 64-byte report gives it 8 bytes and returns 64, so the
// host sees no short write.
std::uint32_t UsbIpDevice::Deliver(int interface, const Bytes& data) {
    if (interface == 1) {
        // The LCD function reads a report's first 8 bytes; the IOW56's 64-byte report is padding
        // after them.
        lcd_.Accept(data.data(), std::min<std::size_t>(data.size(), 8));
        screen_.Show(ScreenFileText(lcd_));
    }
    return static_cast<std::uint32_t>(data.size());
}

void UsbIpDevice::Disconnected(UsbIpConnection& connection) {
    // Connections that never imported, or that Unplug has already let go, have nothing to give
    // back. Without this test, the end of a mere list request would drop another peer's transfers.
    if (&connection != imported_) return;
    imported_ = nullptr;
    ForgetAll();
    log_.Line("disconnected");
    screen_.Flush();
}

// Lets go of the connection itself, so the later call of Disconnected for it finds nothing to do.
// The stalled state is not touched and still holds after Replug.
void UsbIpDevice::Unplug() {
    if (!plugged_) return;
    plugged_ = false;
    log_.Line("unplug");
    if (imported_) {
        imported_->closeNow = true;
        // Cleared here too, since Receive may not run again for this connection before it is
        // closed.
        imported_->output.clear();
        imported_->imported = false;
        imported_ = nullptr;
    }
    ForgetAll();
    // Unplugged, the module loses power: plugged in again, it starts as at power-on.
    lcd_ = IoWarriorLcd();
    configuration_ = 0;
    std::fill(std::begin(idleRate_), std::end(idleRate_), 0);
    screen_.Show(ScreenFileText(lcd_));
}

// Unplug has already reset the device state, so only the flag changes; the peer must import the
// device anew.
void UsbIpDevice::Replug() {
    if (plugged_) return;
    plugged_ = true;
    log_.Line("replug");
}

// Setting the state it already has does nothing, not even a log line. With read #5 and writes #6
// and #7 held, unstalling delivers and answers #6, then #7, and leaves #5 waiting.
void UsbIpDevice::SetStalled(bool stalled) {
    if (stalled == stalled_) return;
    stalled_ = stalled;
    log_.Line(stalled ? "stall" : "unstall");
    if (stalled) return;
    // Answering again, the device takes what waited, in the order it came.
    for (auto urb = held_.begin(); urb != held_.end();) {
        if (urb->in) {
            ++urb;
            continue;
        }
        const std::uint32_t taken = Deliver(urb->interface, urb->data);
        log_.Line("answer #" + std::to_string(urb->seqnum) + " -> " + std::to_string(taken));
        // This runs outside Receive, so answers can appear in the output without any new input
        // from the peer.
        if (imported_) {
            const Bytes reply = usbip::ReplySubmit(urb->seqnum, 0, {}, taken);
            imported_->output.insert(imported_->output.end(), reply.begin(), reply.end());
        }
        // The iterator steps on before Forget erases the element it stood on; stepping on
        // afterwards would use an invalid iterator.
        Forget(urb++);
    }
}

}  // namespace emulator
