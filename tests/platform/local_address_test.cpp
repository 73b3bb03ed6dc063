// Choosing the local address from route and interface tables, and the system's own choice.

#include "platform/local_address.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace {

using platform::InterfaceAddress;
using platform::kRouteGateway;
using platform::kRouteUp;
using platform::Route;

// Hand-made route and interface lists go to SelectLocalAddress, whose dotted answer is compared,
// so these cases do not depend on the host's network. Three further tests read the host's real
// tables and check that they fit together, as their contents cannot be known beforehand. The last
// group drives LocalAddressCache with made-up times and a counting reader, so the text of an
// answer tells how many reads have taken place. Addresses are 32-bit numbers with the first octet
// in the highest byte: Ip(10, 0, 0, 5) is 0x0A000005.
constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

const std::vector<InterfaceAddress> kInterfaces = {
    {"lo", true, true, Ip(127, 0, 0, 1)},      {"eth0", true, false, Ip(192, 168, 1, 20)},
    {"eth1", true, false, Ip(10, 0, 0, 5)},    {"eth1", true, false, Ip(10, 0, 0, 6)},
    {"wlan0", true, false, Ip(172, 16, 0, 9)},
};

struct SelectionCase {
    const char* name;
    std::vector<Route> routes;
    std::vector<InterfaceAddress> interfaces;
    const char* address;
};

class AddressSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(AddressSelection, Chooses) {
    const SelectionCase& c = GetParam();
    EXPECT_EQ(platform::SelectLocalAddress(c.routes, c.interfaces), c.address);
}

// Destination and mask of 0 make a default route. The number after them is the metric: eth1 with
// 50 goes before eth0 with 100.
const Route kDefaultEth0{"eth0", 0, 0, 100, kRouteUp | kRouteGateway};
const Route kDefaultEth1{"eth1", 0, 0, 50, kRouteUp | kRouteGateway};
// Its metric of 0 is lower than that of both default routes, but with a destination and a mask of
// its own it must not compete with them.
const Route kSubnetWlan0{"wlan0", Ip(172, 16, 0, 0), Ip(255, 255, 0, 0), 0, kRouteUp};

INSTANTIATE_TEST_SUITE_P(
    Tables, AddressSelection,
    ::testing::Values(SelectionCase{"LowerMetricDefaultRouteWins",
                                    {kSubnetWlan0, kDefaultEth0, kDefaultEth1},
                                    kInterfaces,
                                    "10.0.0.5"},
                      SelectionCase{"EqualMetricsTakeTheFirstListed",
                                    {{"wlan0", 0, 0, 100, kRouteUp}, kDefaultEth0},
                                    kInterfaces,
                                    "172.16.0.9"},
                      SelectionCase{"RouteThatIsNotUpIsPassedOver",
                                    {{"eth1", 0, 0, 1, kRouteGateway}, kDefaultEth0},
                                    kInterfaces,
                                    "192.168.1.20"},
                      SelectionCase{"DefaultRouteWithoutAddressIsPassedOver",
                                    {{"tun0", 0, 0, 1, kRouteUp}, kDefaultEth0},
                                    kInterfaces,
                                    "192.168.1.20"},
                      SelectionCase{"DefaultRouteOnInterfaceThatIsDown",
                                    {kDefaultEth1},
                                    {{"eth1", false, false, Ip(10, 0, 0, 5)},
                                     {"eth0", true, false, Ip(192, 168, 1, 20)}},
                                    "192.168.1.20"},
                      SelectionCase{"NoDefaultRouteTakesFirstUpNonLoopback",
                                    {kSubnetWlan0},
                                    {{"lo", true, true, Ip(127, 0, 0, 1)},
                                     {"eth0", false, false, Ip(192, 168, 1, 20)},
                                     {"wlan0", true, false, Ip(172, 16, 0, 9)},
                                     {"eth1", true, false, Ip(10, 0, 0, 5)}},
                                    "172.16.0.9"},
                      SelectionCase{"DefaultRouteWithNetmaskIsNotDefault",
                                    {{"eth1", 0, Ip(255, 0, 0, 0), 1, kRouteUp}},
                                    kInterfaces,
                                    "192.168.1.20"},
                      SelectionCase{
                          "OnlyLoopback", {}, {{"lo", true, true, Ip(127, 0, 0, 1)}}, "127.0.0.1"},
                      SelectionCase{"NothingAtAll", {}, {}, "127.0.0.1"},
                      SelectionCase{"HighOctets",
                                    {kDefaultEth0},
                                    {{"eth0", true, false, Ip(255, 254, 0, 200)}},
                                    "255.254.0.200"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalAddress, IsOneOfTheSystemsOwnAddresses) {
    const std::string address = platform::LocalIPv4Address();
    ASSERT_TRUE(std::regex_match(address, std::regex(R"((\d{1,3})(\.\d{1,3}){3})"))) << address;
    if (address == "127.0.0.1") return;
    bool found = false;
    for (const InterfaceAddress& row : platform::ReadInterfaceAddresses()) {
        if (platform::DottedDecimal(row.address) == address) found = true;
    }
    EXPECT_TRUE(found) << address;
}

TEST(LocalAddress, SystemTablesHaveTheirDefaultRouteInterfaceListed) {
    // Route and interface tables must name interfaces the same way, or no default route matches.
    const auto interfaces = platform::ReadInterfaceAddresses();
    for (const Route& route : platform::ReadRoutes()) {
        // Only default routes that are up count here, so a host without one passes with nothing
        // compared.
        if (route.destination != 0 || route.mask != 0 || !(route.flags & kRouteUp)) continue;
        bool listed = false;
        for (const InterfaceAddress& row : interfaces)
            listed |= row.interfaceName == route.interfaceName;
        EXPECT_TRUE(listed) << "default route on " << route.interfaceName;
    }
}

TEST(LocalAddress, SystemTablesAgreeOnTheSubnetOfAnInterface) {
    // An interface's own subnet route, read in the wrong byte order, matches no address.
    const auto interfaces = platform::ReadInterfaceAddresses();
    const auto routes = platform::ReadRoutes();
    // Tells a host with nothing to compare, which skips the test, from one where rows were
    // compared and none fitted, which fails it.
    bool any = false;
    bool matched = false;
    for (const Route& route : routes) {
        // What remains are subnets reached directly. A mask of 0 takes in every address and would
        // prove nothing, a full mask names a single host, and a subnet behind a gateway need not
        // contain an address of this interface.
        if (route.mask == 0 || route.mask == 0xFFFFFFFF || (route.flags & kRouteGateway)) continue;
        for (const InterfaceAddress& row : interfaces) {
            if (row.interfaceName != route.interfaceName || row.loopback) continue;
            any = true;
            matched |= (row.address & route.mask) == route.destination;
        }
    }
    if (!any) GTEST_SKIP() << "no on-link route of a network interface on this host";
    EXPECT_TRUE(matched);
}

// When a kept answer is used and when the tables are read again. Each step is a lookup at a time
// (minutes after the first) with or without a change reported since the one before; the answer is
// the number of table reads so far, so a step that reads shows the new count.
struct CacheStep {
    int minute;
    bool changed;
    int reads;
};

struct CacheCase {
    const char* name;
    platform::AddressWatchCoverage coverage;
    std::vector<CacheStep> steps;
};

class AddressCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(AddressCache, ReadsTheTablesAgainWhenTheyMayHaveChanged) {
    const CacheCase& c = GetParam();
    platform::LocalAddressCache cache;
    // Times are handed to the cache, so ten hours pass without waiting. Starting an hour after the
    // clock's epoch keeps the steps' times apart from a default-constructed time_point.
    const auto start = platform::LocalAddressCache::Clock::time_point() + std::chrono::hours(1);
    int reads = 0;
    for (const CacheStep& step : c.steps) {
        // The counter goes up only when Get calls the reader. A kept answer brings back the older
        // number, so a read too many and a read too few both show as a mismatch.
        const std::string answer =
            cache.Get(c.coverage, step.changed, start + std::chrono::minutes(step.minute),
                      [&] { return std::to_string(++reads); });
        EXPECT_EQ(answer, std::to_string(step.reads)) << "at minute " << step.minute;
    }
}

using platform::AddressWatchCoverage;
// With addresses only, an answer is kept for less than ten minutes after the last read: minute 9
// keeps it, minute 10 reads. The change at 11 reads again and restarts the span, so 20 still keeps
// and 21 reads. With everything watched, age does not matter; with nothing watched, two lookups in
// the same minute read twice.
INSTANTIATE_TEST_SUITE_P(
    Coverage, AddressCache,
    ::testing::Values(
        CacheCase{"Everything",
                  AddressWatchCoverage::kEverything,
                  {{0, false, 1}, {0, false, 1}, {600, false, 1}, {601, true, 2}, {602, false, 2}}},
        CacheCase{"AddressesOnly",
                  AddressWatchCoverage::kAddressesOnly,
                  {{0, false, 1},
                   {9, false, 1},
                   {10, false, 2},
                   {11, true, 3},
                   {20, false, 3},
                   {21, false, 4}}},
        CacheCase{"Nothing",
                  AddressWatchCoverage::kNothing,
                  {{0, false, 1}, {0, false, 2}, {1, false, 3}}},
        // A first lookup always reads, whatever the watch said before it.
        CacheCase{"FirstLookupWithoutChange",
                  AddressWatchCoverage::kEverything,
                  {{0, false, 1}, {1, false, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
