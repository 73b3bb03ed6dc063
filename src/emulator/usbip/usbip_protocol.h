#pragma once
// The USB/IP protocol as a server speaks it: the requests of the handshake (list the devices,
// import one), then the URB messages of an imported device. Every field is big-endian on the
// wire; setup packets keep USB's own little-endian order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emulator::usbip {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVersion = 0x0111;

// Handshake codes (requests have the top bit set) and answers.
constexpr std::uint16_t kRequestDeviceList = 0x8005;
constexpr std::uint16_t kReplyDeviceList = 0x0005;
constexpr std::uint16_t kRequestImport = 0x8003;
constexpr std::uint16_t kReplyImport = 0x0003;
// version, code, status
constexpr std::size_t kOperationHeaderSize = 8;
constexpr std::size_t kBusIdSize = 32;
constexpr std::size_t kPathSize = 256;
// path, busid, busnum, devnum, speed, idVendor, idProduct, bcdDevice, six one-byte fields
constexpr std::size_t kDeviceRecordSize = 312;

// Status of a handshake answer.
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusBusy = 2;
constexpr std::uint32_t kStatusNoDevice = 4;
constexpr std::uint32_t kStatusError = 5;

// URB messages.
constexpr std::uint32_t kCommandSubmit = 1;
constexpr std::uint32_t kCommandUnlink = 2;
constexpr std::uint32_t kReplySubmit = 3;
constexpr std::uint32_t kReplyUnlink = 4;
constexpr std::size_t kUrbHeaderSize = 48;
constexpr std::uint32_t kDirectionOut = 0;
constexpr std::uint32_t kDirectionIn = 1;

// URB status values (negative errno, as Linux has them on every architecture we serve).
constexpr std::int32_t kStatusStall = -32;       // -EPIPE
constexpr std::int32_t kStatusConnReset = -104;  // -ECONNRESET
// What a held transfer is answered with when newer ones push it out: the device did not answer.
constexpr std::int32_t kStatusNoAnswer = -62;  // -ETIME

// The 48-byte header of a URB message. For a submit, the command-specific words are
// transfer_flags, transfer_buffer_length, start_frame, number_of_packets, interval, setup[8];
// for an unlink the first of them is the seqnum to unlink.
struct UrbHeader {
    std::uint32_t command = 0;
    std::uint32_t seqnum = 0;
    std::uint32_t devid = 0;
    std::uint32_t direction = 0;
    std::uint32_t endpoint = 0;
    std::uint32_t transferFlags = 0;  // for an unlink: the seqnum to unlink
    std::uint32_t bufferLength = 0;
    std::uint32_t startFrame = 0;
    std::uint32_t numberOfPackets = 0;
    std::uint32_t interval = 0;
    std::array<std::uint8_t, 8> setup{};

    std::uint32_t UnlinkSeqnum() const { return transferFlags; }
};

// A USB setup packet, decoded.
struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

std::uint16_t Get16(const std::uint8_t* bytes);
std::uint32_t Get32(const std::uint8_t* bytes);
void Put16(Bytes& out, std::uint16_t value);
void Put32(Bytes& out, std::uint32_t value);
// A text in a zero-padded field of size bytes (cut to size - 1, so it stays terminated).
void PutText(Bytes& out, const std::string& text, std::size_t size);
// A zero-terminated text from a field of size bytes.
std::string GetText(const std::uint8_t* bytes, std::size_t size);

// Reads a header from kUrbHeaderSize bytes; writes one to kUrbHeaderSize bytes.
UrbHeader ParseUrbHeader(const std::uint8_t* bytes);
Bytes EncodeUrbHeader(const UrbHeader& header);
SetupPacket ParseSetup(const std::array<std::uint8_t, 8>& setup);
std::array<std::uint8_t, 8> EncodeSetup(const SetupPacket& setup);

// version, code, status
Bytes OperationHeader(std::uint16_t code, std::uint32_t status);
// The answer to a submit: status, actual length, and for an IN transfer its data.
Bytes ReplySubmit(std::uint32_t seqnum, std::int32_t status, const Bytes& inData,
                  std::uint32_t actualLength);
// The answer to an unlink: -ECONNRESET when the URB was still pending, 0 otherwise.
Bytes ReplyUnlink(std::uint32_t seqnum, std::int32_t status);

}  // namespace emulator::usbip
