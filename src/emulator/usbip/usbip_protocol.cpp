/*
 * Converts between USB/IP messages as bytes and the values the device works with. The Get and Put
 * functions handle big-endian numbers and fixed-size text, and the header functions build on them,
 * while the 8 setup bytes inside a URB header keep USB's little-endian order and have their own
 * pair, ParseSetup and EncodeSetup. The readers check no lengths: a caller must have the whole
 * field or header in hand first.
 */
#include "emulator/usbip/usbip_protocol.h"

#include <algorithm>

namespace emulator::usbip {

std::uint16_t Get16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t Get32(const std::uint8_t* bytes) {
    // Widened before the shift: a byte of 0x80 or more moved up 24 bits would not fit in an int.
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

void Put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void Put32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Writes exactly size bytes, with at least one closing zero: "1-1" in a field of 32 is 3
// characters and 29 zeros, and longer text is cut to 31. size must not be 0, or size - 1 wraps
// round.
void PutText(Bytes& out, const std::string& text, std::size_t size) {
    const std::size_t n = std::min(text.size(), size - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), size - n, 0);
}

// Text that fills its field without a zero is taken whole, so the read stays inside the field.
std::string GetText(const std::uint8_t* bytes, std::size_t size) {
    const auto* end = std::find(bytes, bytes + size, 0);
    return std::string(bytes, end);
}

// Reads 48 bytes: ten 32-bit words, then the setup packet, copied as it is because its byte order
// differs.
UrbHeader ParseUrbHeader(const std::uint8_t* bytes) {
    UrbHeader header;
    header.command = Get32(bytes);
    header.seqnum = Get32(bytes + 4);
    header.devid = Get32(bytes + 8);
    header.direction = Get32(bytes + 12);
    header.endpoint = Get32(bytes + 16);
    header.transferFlags = Get32(bytes + 20);
    header.bufferLength = Get32(bytes + 24);
    header.startFrame = Get32(bytes + 28);
    header.numberOfPackets = Get32(bytes + 32);
    header.interval = Get32(bytes + 36);
    std::copy(bytes + 40, bytes + 48, header.setup.begin());
    return header;
}

Bytes EncodeUrbHeader(const UrbHeader& header) {
    Bytes out;
    out.reserve(kUrbHeaderSize);
    // The order must match the offsets in ParseUrbHeader.
    for (std::uint32_t word : {header.command, header.seqnum, header.devid, header.direction,
                               header.endpoint, header.transferFlags, header.bufferLength,
                               header.startFrame, header.numberOfPackets, header.interval}) {
        Put32(out, word);
    }
    out.insert(out.end(), header.setup.begin(), header.setup.end());
    return out;
}

// The bytes 80 06 00 01 00 00 12 00 give value 0x0100, index 0 and length 0x0012, which is 18.
SetupPacket ParseSetup(const std::array<std::uint8_t, 8>& setup) {
    const auto little = [&](int at) {
        return static_cast<std::uint16_t>(setup[at] | setup[at + 1] << 8);
    };
    return {setup[0], setup[1], little(2), little(4), little(6)};
}

std::array<std::uint8_t, 8> EncodeSetup(const SetupPacket& setup) {
    const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v); };
    const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    return {setup.requestType, setup.request,     low(setup.value),  high(setup.value),
            low(setup.index),  high(setup.index), low(setup.length), high(setup.length)};
}

Bytes OperationHeader(std::uint16_t code, std::uint32_t status) {
    Bytes out;
    Put16(out, kVersion);
    Put16(out, code);
    Put32(out, status);
    return out;
}

// A reply has the size of a request header, so UrbHeader is reused with its words in other roles.
// actualLength is separate from inData because a write reports a length but returns no bytes.
Bytes ReplySubmit(std::uint32_t seqnum, std::int32_t status, const Bytes& inData,
                  std::uint32_t actualLength) {
    UrbHeader header;
    header.command = kReplySubmit;
    header.seqnum = seqnum;
    // status, actual_length, start_frame, number_of_packets, error_count, then padding
    header.transferFlags = static_cast<std::uint32_t>(status);
    header.bufferLength = actualLength;
    Bytes out = EncodeUrbHeader(header);
    out.insert(out.end(), inData.begin(), inData.end());
    return out;
}

Bytes ReplyUnlink(std::uint32_t seqnum, std::int32_t status) {
    UrbHeader header;
    header.command = kReplyUnlink;
    header.seqnum = seqnum;
    // The status takes the first word after the basic header, as in ReplySubmit; a negative one
    // goes out in two's complement, -1 as FF FF FF FF.
    header.transferFlags = static_cast<std::uint32_t>(status);
    return EncodeUrbHeader(header);
}

}  // namespace emulator::usbip
