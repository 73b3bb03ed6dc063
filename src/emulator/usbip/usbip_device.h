#pragma once
// The emulated IO-Warrior behind a USB/IP server: answers the handshake (list, import) and the
// URBs of the imported device, drives the LCD model with the reports of interface 1, and logs
// every request and transfer it receives. No sockets here: the server moves the bytes of each
// connection in and out.
//
// An interrupt IN request is held until it is unlinked: the device never has anything to report.
// While stalled, OUT transfers are held too, as a device that has stopped answering; unstalled,
// it answers the held ones in order. At most kMaxHeld are held: past that the oldest is answered
// with an error (-ETIME, the device did not answer), as a host controller gives up on it.
// Unplugged, the imported connection is dropped and the device is neither listed nor importable
// until it is plugged in again, with its LCD reset as a module that lost power.

#include "emulator/model/io_warrior_lcd.h"
#include "emulator/outputs/report_log.h"
#include "emulator/outputs/screen_file.h"
#include "emulator/usbip/io_warrior_usb.h"
#include "emulator/usbip/usbip_protocol.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace emulator {

// One TCP connection's traffic as the device sees it.
struct UsbIpConnection {
    // Answers waiting beyond this many bytes stop the handling of more requests (and the server
    // reads no more) until the peer has taken them: a peer that never reads holds no more.
    static constexpr std::size_t kOutputBound = 64 * 1024;

    // Received and not yet handled: an incomplete message waits here for the rest.
    usbip::Bytes input;
    // Answers to send, in order.
    usbip::Bytes output;
    // The device is imported over this connection: URBs follow.
    bool imported = false;
    // To be closed once the output is sent (a list answered, an import refused).
    bool closeWhenSent = false;
    // To be closed at once, unsent output dropped (a protocol error, an unplug).
    bool closeNow = false;
};

class UsbIpDevice {
  public:
    // lcdReportIds: as IoWarriorUsb's.
    UsbIpDevice(IoWarriorModel model, std::string busId, ReportLog& log, ScreenFile& screen,
                bool lcdReportIds = true);

    const IoWarriorUsb& Usb() const { return usb_; }
    const std::string& BusId() const { return busId_; }
    const IoWarriorLcd& Lcd() const { return lcd_; }
    bool Plugged() const { return plugged_; }
    bool Stalled() const { return stalled_; }

    // The most transfers held at once; the kernel's drivers keep a handful in flight.
    static constexpr std::size_t kMaxHeld = 256;

    // Handles the whole messages in connection.input until its output reaches kOutputBound; a
    // partial message, and what is left unhandled, stays there.
    void Receive(UsbIpConnection& connection);
    // The connection is gone (closed by either side); must be called before it is destroyed.
    void Disconnected(UsbIpConnection& connection);

    void Unplug();
    void Replug();
    void SetStalled(bool stalled);

  private:
    // A URB that has no answer yet.
    struct HeldUrb {
        std::uint32_t seqnum;
        bool in;
        int interface;
        usbip::Bytes data;
    };
    using HeldList = std::list<HeldUrb>;

    // How many bytes the next whole message takes; 0 while more must arrive first.
    std::size_t HandshakeMessage(UsbIpConnection& connection);
    std::size_t UrbMessage(UsbIpConnection& connection);
    void Submit(UsbIpConnection& connection, const usbip::UrbHeader& header,
                const usbip::Bytes& data);
    void Control(UsbIpConnection& connection, const usbip::UrbHeader& header,
                 const usbip::Bytes& data);
    void Unlink(UsbIpConnection& connection, const usbip::UrbHeader& header);
    // Holds urb of connection, answering the oldest held one with an error when kMaxHeld are.
    void Hold(UsbIpConnection& connection, HeldUrb urb);
    void Forget(HeldList::iterator urb);
    void ForgetAll();
    // A report that reached the device: the LCD's when on interface 1. Returns the length taken.
    std::uint32_t Deliver(int interface, const usbip::Bytes& data);
    usbip::Bytes DeviceRecord() const;

    IoWarriorUsb usb_;
    std::string busId_;
    ReportLog& log_;
    ScreenFile& screen_;
    IoWarriorLcd lcd_;
    bool plugged_ = true;
    bool stalled_ = false;
    std::uint8_t configuration_ = 0;
    std::uint8_t idleRate_[IoWarriorUsb::kInterfaces] = {};
    UsbIpConnection* imported_ = nullptr;
    // In the order they came, and by seqnum for an unlink (a peer that reuses a seqnum finds the
    // latest).
    HeldList held_;
    std::unordered_map<std::uint32_t, HeldList::iterator> heldBySeqnum_;
};

}  // namespace emulator
