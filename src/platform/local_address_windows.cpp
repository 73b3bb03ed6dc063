#include "platform/local_address.h"

// In this order: iphlpapi.h declares its IPv4 and IPv6 tables only after winsock2.h and ws2ipdef.h.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <map>

// The route and unicast-address tables are each one read of the stack's own table, allocated by
// the system, so there is no size probe. GetAdaptersAddresses gives the same facts in one call but
// costs more than both tables together, even with every GAA_FLAG_SKIP_* (twice as much under
// wine, where every table read is a round trip to wine's network proxy).

namespace platform {
namespace {

std::string InterfaceName(NET_IFINDEX index) { return std::to_string(index); }

// What the IPv4 side of each interface says about itself.
struct InterfaceState {
    std::uint32_t metric = 0;
    bool connected = false;
};

// By interface index; empty where the system does not offer the table (wine does not), and then
// routes rank by their own metric and an address counts as up while it is usable.
std::map<NET_IFINDEX, InterfaceState> InterfaceStates() {
    std::map<NET_IFINDEX, InterfaceState> states;
    MIB_IPINTERFACE_TABLE* table = nullptr;
    if (GetIpInterfaceTable(AF_INET, &table) != NO_ERROR) return states;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPINTERFACE_ROW& row = table->Table[i];
        states[row.InterfaceIndex] = {row.Metric, row.Connected != FALSE};
    }
    FreeMibTable(table);
    return states;
}

}  // namespace

std::vector<Route> ReadRoutes() {
    std::vector<Route> routes;
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR) return routes;
    // Windows ranks routes by the route's metric plus its interface's metric.
    const std::map<NET_IFINDEX, InterfaceState> states = InterfaceStates();
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        Route route;
        route.interfaceName = InterfaceName(row.InterfaceIndex);
        route.destination = ntohl(row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_addr);
        std::uint8_t length = row.DestinationPrefix.PrefixLength;
        route.mask = length == 0 ? 0 : length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
        const auto state = states.find(row.InterfaceIndex);
        route.metric = row.Metric + (state == states.end() ? 0 : state->second.metric);
        route.flags = kRouteUp;
        if (row.NextHop.Ipv4.sin_addr.s_addr != 0) route.flags |= kRouteGateway;
        routes.push_back(route);
    }
    FreeMibTable(table);
    return routes;
}

std::vector<InterfaceAddress> ReadInterfaceAddresses() {
    std::vector<InterfaceAddress> rows;
    MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
    if (GetUnicastIpAddressTable(AF_INET, &table) != NO_ERROR) return rows;
    const std::map<NET_IFINDEX, InterfaceState> states = InterfaceStates();
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_UNICASTIPADDRESS_ROW& entry = table->Table[i];
        if (entry.Address.si_family != AF_INET) continue;
        InterfaceAddress row;
        row.interfaceName = InterfaceName(entry.InterfaceIndex);
        const auto state = states.find(entry.InterfaceIndex);
        row.up = state != states.end() ? state->second.connected
                                       : entry.DadState == IpDadStatePreferred;
        row.loopback = entry.InterfaceLuid.Info.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        row.address = ntohl(entry.Address.Ipv4.sin_addr.s_addr);
        rows.push_back(row);
    }
    FreeMibTable(table);
    return rows;
}

}  // namespace platform
