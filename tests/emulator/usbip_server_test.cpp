// iowemu-usbip as the kernel's vhci-hcd and the usbip tool meet it: the real program on a free
// port, and the USB/IP client of usbip_peer.h over loopback.

#include "usbip_peer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace usbip_test;

// What differs between the models, as the host sees it.
struct Model {
    // Passed to ServerProcess to pick the model and returned by ModelName as the test suffix.
    // Googletest accepts only letters, digits and underscores there, and the names must differ
    // from one another.
    const char* name;
    std::uint16_t productId;
    std::uint32_t speed;  // USB/IP's codes: 1 low, 2 full
    const char* product;
    // Per interface: the interrupt endpoints, as (address, size, interval).
    std::vector<std::array<int, 3>> endpoints[2];
    // How reports reach the LCD: SET_REPORT on interface 1, or interrupt OUT endpoint 2 with
    // reports padded to this size.
    std::uint32_t outReportSize;
};

// Bit 7 of an endpoint address marks the IN direction, so 0x81 is IN endpoint 1 and 0x01 is OUT
// endpoint 1. The order within an interface matters twice: it is compared with the order in the
// configuration descriptor, and the first entry supplies the read length in
// InterruptInIsHeldUntilUnlinked, so the IN endpoint stays in front.
const Model kModels[] = {
    {"iow24", 0x1501, 1, "IO-Warrior 24 (emulated)", {{{0x81, 2, 10}}, {{0x82, 8, 10}}}, 0},
    {"iow40", 0x1500, 1, "IO-Warrior 40 (emulated)", {{{0x81, 4, 10}}, {{0x82, 8, 10}}}, 0},
    {"iow56",
     0x1503,
     2,
     "IO-Warrior 56 (emulated)",
     {{{0x81, 8, 1}, {0x01, 8, 1}}, {{0x82, 64, 1}, {0x02, 64, 1}}},
     64},
};

std::string ModelName(const ::testing::TestParamInfo<Model>& info) { return info.param.name; }

// Reports for the LCD are built eight bytes long, because SendReport gives 8 both as the transfer
// length and in the setup packet when it goes through endpoint 0.
const Bytes kEnable = {0x04, 0x01, 0, 0, 0, 0, 0, 0};
const Bytes kDisplayOn = {0x05, 0x01, 0x0C, 0, 0, 0, 0, 0};

// A write report of up to six characters.
Bytes Text(const std::string& text) {
    // Two header bytes leave room for six characters, and the copy below does not check this, so
    // callers must keep to it. "abc" becomes 05 83 61 62 63 00 00 00: the second byte is 0x80 with
    // the length 3 in its low bits.
    Bytes report(8, 0);
    report[0] = 0x05;
    report[1] = std::uint8_t(0x80 | text.size());
    std::copy(text.begin(), text.end(), report.begin() + 2);
    return report;
}

// The screen file with text at the start of the first row.
std::string ScreenWith(const std::string& text) {
    // Four rows of exactly 20 columns, each ended by a newline. The text must not exceed 20
    // characters, since the unsigned subtraction below would wrap around; "abc" is followed by 17
    // spaces.
    const std::string blank(20, ' ');
    return text + std::string(20 - text.size(), ' ') + "\n" + blank + "\n" + blank + "\n" + blank +
           "\n";
}

class UsbIpServer : public ::testing::TestWithParam<Model> {
  protected:
    // A connection with the device imported and configured.
    std::unique_ptr<UsbIpClient> Attach(ServerProcess& server) {
        // The checks here are EXPECT because the fatal ASSERT macros need a function returning
        // void, so a failed import does not stop the calling test. Sequence number 1 is used up
        // here, and the tests number their own requests from 10.
        auto client = std::make_unique<UsbIpClient>(server.Port());
        EXPECT_TRUE(client->Connected());
        EXPECT_EQ(client->Import("3-1"), 0u);
        EXPECT_EQ(client->Control(1, SetupPacket(0x00, 9, 1, 0, 0)).status,
                  0);  // SET_CONFIGURATION
        return client;
    }

    // A report for the LCD the way this model takes it: its answer is not waited for.
    void SendReport(UsbIpClient& client, std::uint32_t seqnum, Bytes report) {
        if (GetParam().outReportSize) {
            // The report is taken by value so that it can be padded without touching the caller's
            // copy. For the iow56 the 8 bytes grow to 64 with trailing zeros.
            report.resize(GetParam().outReportSize, 0);
            client.Submit(seqnum, false, 2, report, static_cast<std::uint32_t>(report.size()));
        } else {
            // 0x21 is a class request to an interface, 0x09 is SET_REPORT, and 0x0200 means an
            // output report with ID 0. The index 1 picks the interface, and 8 is the length of the
            // data stage.
            client.Submit(seqnum, false, 0, report, 8, SetupPacket(0x21, 0x09, 0x0200, 1, 8));
        }
    }
    // The answer to a report: taken whole.
    void ExpectTaken(const Reply& reply, std::uint32_t seqnum) {
        // 3 is the USB/IP code for the answer to a submitted transfer; an unlink is answered with
        // 4 instead.
        EXPECT_EQ(reply.command, 3u);
        EXPECT_EQ(reply.seqnum, seqnum);
        EXPECT_EQ(reply.status, 0);
        // The padding counts as transferred, so the iow56 has to answer 64 although only 8 bytes
        // carry content.
        EXPECT_EQ(reply.actualLength, GetParam().outReportSize ? GetParam().outReportSize : 8u);
    }
    // Sends and waits, so one report is finished before the next goes out. While the device is
    // stalled the answer is held back, and a test must then use SendReport and collect the answer
    // later.
    void Report(UsbIpClient& client, std::uint32_t seqnum, const Bytes& report) {
        SendReport(client, seqnum, report);
        ExpectTaken(client.Next(), seqnum);
    }
    // The log line of a report, without its answer.
    std::string Logged(const Bytes& report) {
        // Interface 1 is the LCD's. The log shortens the padding to a count, so kEnable on the
        // iow56 reads "write 1 04 01 00 00 00 00 00 00 +56 00", where 56 is 64 - 8.
        std::string line = "write 1";
        for (std::uint8_t b : report) {
            // Room for a space, two hex digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", b);
            line += hex;
        }
        if (GetParam().outReportSize)
            line += " +" + std::to_string(GetParam().outReportSize - 8) + " 00";
        return line;
    }
};

TEST_P(UsbIpServer, ListsAndImportsItsOneDevice) {
    ServerProcess server(GetParam().name);
    // Fatal, because without a port no client below could connect; the output of the program is
    // shown to tell why.
    ASSERT_GT(server.Port(), 0) << server.ListeningLine() << server.Stderr();
    EXPECT_EQ(server.ListeningLine(),
              "listening on 127.0.0.1:" + std::to_string(server.Port()) + " busid 3-1");

    UsbIpClient lister(server.Port());
    const std::vector<DeviceRecord> listed = lister.List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].busId, "3-1");
    EXPECT_EQ(listed[0].vendor, 0x07C0);
    EXPECT_EQ(listed[0].product, GetParam().productId);
    EXPECT_EQ(listed[0].speed, GetParam().speed);
    EXPECT_EQ(listed[0].interfaces, 2);
    // A listing ends its connection, and so does a refused import, which is why a new client is
    // made for the next request.
    EXPECT_TRUE(lister.ClosedByServer());

    UsbIpClient wrong(server.Port());
    EXPECT_NE(wrong.Import("1-1"), 0u);
    EXPECT_TRUE(wrong.ClosedByServer());
    // This client must stay alive to the end of the test: its open connection is what makes the
    // second import fail, and its end on Stop gives the last log line, "disconnected".
    UsbIpClient importer(server.Port());
    DeviceRecord imported;
    EXPECT_EQ(importer.Import("3-1", &imported), 0u);
    EXPECT_EQ(imported.busId, "3-1");
    EXPECT_EQ(imported.product, GetParam().productId);
    UsbIpClient second(server.Port());
    EXPECT_NE(second.Import("3-1"), 0u);  // busy: one host at a time

    EXPECT_EQ(server.Stop(), 0);
    // The whole log is compared here, not just its tail, so an extra line would fail the test too.
    EXPECT_EQ(server.LogLines(),
              (std::vector<std::string>{"devlist -> 1", "import 1-1 -> no such device",
                                        "import 3-1 -> ok", "import 3-1 -> busy", "disconnected"}));
}

TEST_P(UsbIpServer, EnumeratesWithTheDescriptorsOfItsModel) {
    const Model& model = GetParam();
    ServerProcess server(model.name);
    UsbIpClient client(server.Port());
    ASSERT_EQ(client.Import("3-1"), 0u);

    // As the kernel asks: 64 bytes of the device descriptor first, then what it says it has.
    const Bytes device = client.GetDescriptor(1, 1, 0, 64);
    // Asking for 64 bytes yields only the 18 that exist. The check is fatal because bytes up to
    // index 17 are read below.
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(Little16(&device[2]), 0x0110);  // USB 1.1
    EXPECT_EQ(device[7], 8);                  // endpoint 0
    EXPECT_EQ(Little16(&device[8]), 0x07C0);
    EXPECT_EQ(Little16(&device[10]), model.productId);
    EXPECT_EQ(device[17], 1);  // configurations

    const Bytes head = client.GetDescriptor(2, 2, 0, 9);
    ASSERT_EQ(head.size(), 9u);
    // Bytes 2 and 3 of the nine-byte head hold the total length of the configuration with its
    // interface, HID and endpoint descriptors, so the second request can ask for exactly that
    // much.
    const Bytes configuration = client.GetDescriptor(3, 2, 0, Little16(&head[2]));
    ASSERT_EQ(configuration.size(), Little16(&head[2]));
    EXPECT_EQ(configuration[4], 2);  // interfaces
    std::vector<std::array<int, 3>> endpoints[2];
    std::uint16_t reportLength[2] = {};
    int interface = -1;
    // Walks the chained descriptors: byte 0 is the length and the step to the next one, byte 1 the
    // type. A zero length ends the walk, as it would otherwise stay on the same spot for ever.
    for (std::size_t at = 0; at + 1 < configuration.size() && configuration[at];
         at += configuration[at]) {
        const std::uint8_t* d = &configuration[at];
        if (d[1] == 4) {
            // HID and endpoint descriptors belong to the interface descriptor before them, so its
            // number is remembered. The initial -1 keeps the branches below from indexing the
            // arrays before an interface has been seen.
            interface = d[2];
            EXPECT_EQ(d[5], 3) << "HID class";
        } else if (d[1] == 0x21 && interface >= 0) {
            // Offset 7 of the HID descriptor holds the length of the report descriptor, which the
            // loop further down requests and compares.
            reportLength[interface] = Little16(d + 7);
        } else if (d[1] == 5 && interface >= 0) {
            EXPECT_EQ(d[3], 3) << "interrupt";
            endpoints[interface].push_back({d[2], Little16(d + 4), d[6]});
        }
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(endpoints[i], model.endpoints[i]);
        // A report descriptor belongs to an interface, not to the device: hence request type 0x81
        // and the interface number as the index.
        const Bytes report =
            client.GetDescriptor(10 + i, 0x22, 0, reportLength[i], 0x81, std::uint16_t(i));
        EXPECT_EQ(report.size(), reportLength[i]);
        ASSERT_GE(report.size(), 3u);
        // 06 introduces a usage page of two bytes, low byte first, so these three bytes select
        // page 0xFF00, in the vendor-defined range.
        EXPECT_EQ(Bytes(report.begin(), report.begin() + 3), (Bytes{0x06, 0x00, 0xFF}))
            << "vendor page";
    }

    // String descriptors are UTF-16 with the low byte first, after a two-byte header. Only the low
    // bytes are kept, which is enough for ASCII text.
    const auto text = [](const Bytes& descriptor) {
        std::string s;
        for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) s += char(descriptor[i]);
        return s;
    };
    // String index 0 is the language table: length 4, type 3, and the one language 0x0409, US
    // English.
    EXPECT_EQ(client.GetDescriptor(20, 3, 0, 255), (Bytes{4, 3, 0x09, 0x04}));
    // Bytes 14, 15 and 16 of the device descriptor are the string indexes of manufacturer, product
    // and serial number.
    EXPECT_EQ(text(client.GetDescriptor(21, 3, device[15], 255)), model.product);
    EXPECT_FALSE(text(client.GetDescriptor(22, 3, device[16], 255)).empty()) << "serial number";
    EXPECT_FALSE(text(client.GetDescriptor(23, 3, device[14], 255)).empty()) << "manufacturer";

    EXPECT_EQ(client.Control(30, SetupPacket(0x00, 9, 1, 0, 0)).status, 0);  // SET_CONFIGURATION 1
    // GET_CONFIGURATION has to return the value set by the request just before.
    EXPECT_EQ(client.Control(31, SetupPacket(0x80, 8, 0, 0, 1)).data, Bytes{1});
    // The driver's probe: SET_IDLE on interface 0.
    EXPECT_EQ(client.Control(32, SetupPacket(0x21, 0x0A, 0, 0, 0)).status, 0);
    // What the device does not have, it stalls: a descriptor type, an interface.
    EXPECT_EQ(client.Control(33, SetupPacket(0x80, 6, 0x0F00, 0, 5)).status, kStall);
    // The interfaces are numbered 0 and 1, so index 2 is the first that does not exist.
    EXPECT_EQ(client.Control(34, SetupPacket(0x21, 0x0A, 0, 2, 0)).status, kStall);

    const std::vector<std::string> log = server.LogLines();
    ASSERT_GE(log.size(), 2u);
    // Entry 0 is the import. The fields are request type, request, value, index and length in hex,
    // then the decimal count returned: 0040 is the 64 asked for, 18 what came back.
    EXPECT_EQ(log[1], "control 80 06 0100 0000 0040 -> 18");
    EXPECT_NE(std::find(log.begin(), log.end(), "control 21 0A 0000 0000 0000 -> 0"), log.end());
    EXPECT_EQ(log.back(), "control 21 0A 0000 0002 0000 -> stall");
}

TEST_P(UsbIpServer, ReportsReachTheLcdAndTheLogInOrder) {
    ServerProcess server(GetParam().name);
    const auto client = Attach(server);
    const Bytes abc = Text("abc");
    Report(*client, 10, kEnable);
    Report(*client, 11, kDisplayOn);
    Report(*client, 12, abc);
    // The I/O interface takes its own reports, without effect on the LCD.
    if (GetParam().outReportSize) {
        // Endpoint 1 is interface 0's. Its report is sent at its own size, 8 bytes here and 4 on
        // the other models, and gets no padding.
        client->Submit(13, false, 1, Bytes(8, 0xFF), 8);
    } else {
        client->Submit(13, false, 0, Bytes(4, 0xFF), 4, SetupPacket(0x21, 0x09, 0x0200, 0, 4));
    }
    EXPECT_EQ(client->Next().status, 0);
    // Stopped right after the burst: the final screen is in the file by the time it ends.
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(Contents(server.Screen()), ScreenWith("abc"));
    EXPECT_FALSE(fs::exists(server.Control())) << "the FIFO it created is removed";

    const std::string taken =
        " -> " + std::to_string(GetParam().outReportSize ? GetParam().outReportSize : 8);
    const std::vector<std::string> log = server.LogLines();
    // Guards the iterator arithmetic below; the last five lines are compared, and the import and
    // configuration lines come before them.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()),
              (std::vector<std::string>{
                  Logged(kEnable) + taken, Logged(kDisplayOn) + taken, Logged(abc) + taken,
                  GetParam().outReportSize ? "write 0 FF FF FF FF FF FF FF FF -> 8"
                                           : "write 0 FF FF FF FF -> 4",
                  "disconnected"}));
}

TEST_P(UsbIpServer, InterruptInIsHeldUntilUnlinked) {
    ServerProcess server(GetParam().name);
    const auto client = Attach(server);
    client->Submit(10, true, 1, {}, GetParam().endpoints[0][0][1]);
    client->Submit(11, true, 2, {}, GetParam().endpoints[1][0][1]);
    // Answered in order of arrival, so this answer coming first shows the reads are held.
    EXPECT_EQ(client->Control(12, SetupPacket(0x80, 0, 0, 0, 2)).data, (Bytes{0, 0}));
    // The first number is the unlink's own sequence number, the second that of the request to
    // cancel. The next reply is the one to the unlink; the cancelled read gets no separate answer.
    client->Unlink(13, 10);
    const Reply cancelled = client->Next();
    EXPECT_EQ(cancelled.command, 4u);
    EXPECT_EQ(cancelled.seqnum, 13u);
    EXPECT_EQ(cancelled.status, kConnectionReset);
    // Already answered, or already cancelled: nothing pending to cancel.
    for (std::uint32_t target : {12u, 10u}) {
        // Adding 20 gives the unlinks the unused numbers 32 and 30.
        client->Unlink(20 + target, target);
        const Reply reply = client->Next();
        EXPECT_EQ(reply.command, 4u);
        EXPECT_EQ(reply.status, 0) << target;
    }
    client->Unlink(40, 11);
    EXPECT_EQ(client->Next().status, kConnectionReset);
    const std::vector<std::string> log = server.LogLines();
    const std::vector<std::string> expected = {
        "read 0 -> held #10", "read 1 -> held #11", "control 80 00 0000 0000 0002 -> 2",
        "unlink #10 -> -104", "unlink #12 -> 0",    "unlink #10 -> 0",
        "unlink #11 -> -104"};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - 7, log.end()), expected);
}

TEST_P(UsbIpServer, StalledItHoldsReportsUntilUnlinkedOrUnstalled) {
    ServerProcess server(GetParam().name);
    const auto client = Attach(server);
    // The LCD is enabled before the stall, since these reports would otherwise be held as well and
    // Report would wait for their answers.
    Report(*client, 10, kEnable);
    Report(*client, 11, kDisplayOn);
    server.Command("stall");
    // The command and the reports travel by different channels, so nothing orders them. Going on
    // only once the log shows the stall keeps the next report from being taken first.
    ASSERT_TRUE(server.LogHas("stall"));

    const Bytes lost = Text("lost"), late = Text("late");
    SendReport(*client, 20, lost);
    // Control requests other than reports are still answered, and this one's answer coming
    // first shows the report is held.
    EXPECT_EQ(client->Control(21, SetupPacket(0x80, 0, 0, 0, 2)).status, 0);
    client->Unlink(22, 20);  // the host gave up on it: it never reaches the LCD
    EXPECT_EQ(client->Next().status, kConnectionReset);
    SendReport(*client, 23, late);
    EXPECT_EQ(client->Control(24, SetupPacket(0x80, 0, 0, 0, 2)).status, 0);
    EXPECT_EQ(server.ScreenOnceIt(ScreenWith("")), ScreenWith(""));

    server.Command("unstall");
    // Number 23 is answered without being sent again. Number 20 was unlinked, so neither an answer
    // nor its text may turn up.
    ExpectTaken(client->Next(), 23);  // the one still waiting is taken now
    EXPECT_EQ(server.ScreenOnceIt(ScreenWith("late")), ScreenWith("late"));
    // The text goes on where "late" ended, which shows that the held report was written once and
    // that normal service is back.
    Report(*client, 25, Text("!"));
    EXPECT_EQ(server.ScreenOnceIt(ScreenWith("late!")), ScreenWith("late!"));

    const std::string taken =
        " -> " + std::to_string(GetParam().outReportSize ? GetParam().outReportSize : 8);
    const std::vector<std::string> log = server.LogLines();
    const std::vector<std::string> expected = {"stall",
                                               Logged(lost) + " -> held #20",
                                               "control 80 00 0000 0000 0002 -> 2",
                                               "unlink #20 -> -104",
                                               Logged(late) + " -> held #23",
                                               "control 80 00 0000 0000 0002 -> 2",
                                               "unstall",
                                               "answer #23" + taken,
                                               Logged(Text("!")) + taken};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                       log.end()),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Models, UsbIpServer, ::testing::ValuesIn(kModels), ModelName);

// Unplug and replug, by control FIFO and by signal.
struct PlugCase {
    const char* name;
    // Plain function pointers, so the lambdas supplied below cannot capture anything; they get the
    // server as an argument.
    void (*unplug)(const ServerProcess&);
    void (*replug)(const ServerProcess&);
};

class UsbIpServerPlugs : public ::testing::TestWithParam<PlugCase> {};

TEST_P(UsbIpServerPlugs, UnpluggedItDropsTheHostAndLosesItsScreenThenComesBack) {
    ServerProcess server("iow40");
    auto client = std::make_unique<UsbIpClient>(server.Port());
    ASSERT_EQ(client->Import("3-1"), 0u);
    // The three reports take numbers 1 to 3. This test imports without Attach, so number 1 is
    // still free, and the iow40 takes its reports through endpoint 0.
    for (std::uint32_t seq = 1; const Bytes& report : {kEnable, kDisplayOn, Text("hi")}) {
        client->Submit(seq, false, 0, report, 8, SetupPacket(0x21, 0x09, 0x0200, 1, 8));
        EXPECT_EQ(client->Next().status, 0);
        ++seq;
    }
    client->Submit(9, true, 2, {}, 8);  // the driver's read, held while the node is open
    EXPECT_EQ(server.ScreenOnceIt(ScreenWith("hi")), ScreenWith("hi"));

    GetParam().unplug(server);
    EXPECT_TRUE(client->ClosedByServer());
    // A module without power: it has forgotten its screen.
    EXPECT_EQ(server.ScreenOnceIt("LCD off\n"), "LCD off\n");
    // A temporary client lives only to the end of its statement, so its connection is closed
    // before the next one is opened.
    EXPECT_TRUE(UsbIpClient(server.Port()).List().empty());
    EXPECT_NE(UsbIpClient(server.Port()).Import("3-1"), 0u);

    GetParam().replug(server);
    // A signal or a FIFO command takes effect at a time of the server's choosing. Without waiting
    // for the log line, the listing below could still find no device.
    ASSERT_TRUE(server.LogHas("replug"));
    EXPECT_EQ(UsbIpClient(server.Port()).List().size(), 1u);
    client = std::make_unique<UsbIpClient>(server.Port());
    ASSERT_EQ(client->Import("3-1"), 0u);
    EXPECT_EQ(client->GetDescriptor(1, 1, 0, 18).size(), 18u);
    EXPECT_EQ(server.Stop(), 0);

    const std::vector<std::string> log = server.LogLines();
    // The dropped host leaves no "disconnected" line: "unplug" is followed directly by the next
    // listing. The 0012 in the control line is 18 in hex.
    const std::vector<std::string> expected = {"unplug",
                                               "devlist -> 0",
                                               "import 3-1 -> unplugged",
                                               "replug",
                                               "devlist -> 1",
                                               "import 3-1 -> ok",
                                               "control 80 06 0100 0000 0012 -> 18",
                                               "disconnected"};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                       log.end()),
              expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UsbIpServerPlugs,
    ::testing::Values(PlugCase{"ControlFifo", [](const ServerProcess& s) { s.Command("unplug"); },
                               [](const ServerProcess& s) { s.Command("replug"); }},
                      PlugCase{"Signals", [](const ServerProcess& s) { s.Signal(SIGUSR1); },
                               [](const ServerProcess& s) { s.Signal(SIGUSR2); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbIpServerPeers, ABrokenPeerIsDroppedAndTheDeviceStaysServable) {
    ServerProcess server("iow56");
    {
        UsbIpClient garbage(server.Port());
        // The first two bytes are the protocol version 0x0111, but 0x1234 is no USB/IP operation
        // code.
        garbage.Send(Bytes{0x01, 0x11, 0x12, 0x34, 0, 0, 0, 0});
        EXPECT_TRUE(garbage.ClosedByServer());
    }
    {
        UsbIpClient huge(server.Port());
        ASSERT_EQ(huge.Import("3-1"), 0u);
        Bytes message;
        // Ten words of a submit header: command 1, sequence number 5, the device, direction 0 for
        // OUT, endpoint 2, flags, then a length of 1 << 20, or 1048576 bytes. With the 8 setup
        // bytes added below that makes 48, and no data follows, so the server has to drop the peer
        // on the header alone.
        for (std::uint32_t word : {1u, 5u, 0x00010002u, 0u, 2u, 0u, 1u << 20, 0u, 0u, 0u})
            Put32(message, word);
        message.resize(48, 0);
        huge.Send(message);
        EXPECT_TRUE(huge.ClosedByServer());
    }
    UsbIpClient fine(server.Port());
    // The previous peer had imported the device, so this succeeds only if dropping it also
    // released the device.
    ASSERT_EQ(fine.Import("3-1"), 0u);
    EXPECT_EQ(fine.GetDescriptor(1, 1, 0, 18).size(), 18u);
    server.Command("no such command");
    // A valid command after the unknown one: once its line is in the log, the unknown one has been
    // read too, and the error output can be checked.
    server.Command("stall");
    ASSERT_TRUE(server.LogHas("stall"));
    EXPECT_NE(server.Stderr().find("unknown command \"no such command\""), std::string::npos)
        << server.Stderr();
}

TEST(UsbIpServerCommandLine, RefusesWhatItCannotServe) {
    // 65536 is one more than a 16-bit port can hold. A bus ID has a 32-byte field in the protocol,
    // terminating zero included, so 32 characters are one too many.
    const std::vector<std::string> refused[] = {
        {},
        {"--model", "iow99"},
        {"--model"},
        {"--model", "iow40", "--port", "65536"},
        {"--model", "iow40", "--busid", std::string(32, 'b')},
        {"--model", "iow40", "--frobnicate", "1"},
        {"--model", "iow40", "--lcd-report-ids", "maybe"},
    };
    for (const auto& args : refused) {
        std::vector<std::string> command = {IOWEMU_USBIP};
        command.insert(command.end(), args.begin(), args.end());
        ServerProcess server = ServerProcess::Run(command);
        // Nothing may appear on standard output, so a refused start never announces a port; the
        // usage text goes to the error output.
        EXPECT_EQ(server.RestOfOutput(), "") << command.size();
        EXPECT_EQ(server.Wait(), 2) << command.size();
        EXPECT_NE(server.Stderr().find("usage: iowemu-usbip"), std::string::npos)
            << server.Stderr();
    }
}

}  // namespace
