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

// Winsock, started once for the process and never cleaned up: a cleanup that leaves it unused
// closes every socket slot it ever had, which under wine is a round trip to its server each, ten
// of them at every lookup.
bool SocketsStarted() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The source address of a datagram socket connected towards the address, which is where the stack
// makes the routing choice on a stack without a route query (wine's, which leaves it to the
// host's kernel: its rules, a route's preferred source, every address of the interface). A
// datagram socket's connect sends nothing.
RouteSource ConnectedSocketSource(const sockaddr_in& destination) {
    RouteSource source;
    if (!SocketsStarted()) return source;
    const SOCKET socket =
        WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket != INVALID_SOCKET) {
        sockaddr_in bound{};
        int length = sizeof bound;
        if (connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) ==
            0) {
            if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
                bound.sin_family == AF_INET && bound.sin_addr.s_addr != 0) {
                source = {RouteSource::Outcome::kAnswered, ntohl(bound.sin_addr.s_addr)};
            }
        } else if (const int error = WSAGetLastError();
                   error == WSAENETUNREACH || error == WSAEHOSTUNREACH) {
            source.outcome = RouteSource::Outcome::kNoRoute;
        }
        closesocket(socket);
    }
    return source;
}

}  // namespace

// GetBestRoute2 picks the route and the source address as the stack does for a packet of ours.
RouteSource QueryDefaultRouteSource() {
    SOCKADDR_INET destination{};
    destination.Ipv4.sin_family = AF_INET;
    destination.Ipv4.sin_addr.s_addr = htonl(kOutsideAddress);
    destination.Ipv4.sin_port = htons(9);
    MIB_IPFORWARD_ROW2 route{};
    SOCKADDR_INET best{};
    switch (GetBestRoute2(nullptr, 0, nullptr, &destination, 0, &route, &best)) {
        case NO_ERROR:
            if (best.si_family == AF_INET && best.Ipv4.sin_addr.s_addr != 0) {
                return {RouteSource::Outcome::kAnswered, ntohl(best.Ipv4.sin_addr.s_addr)};
            }
            return {};
        case ERROR_NETWORK_UNREACHABLE:
        case ERROR_HOST_UNREACHABLE:
        case ERROR_NOT_FOUND:
            return {RouteSource::Outcome::kNoRoute};
        case ERROR_NOT_SUPPORTED:  // wine 8
            return ConnectedSocketSource(destination.Ipv4);
        default:
            return {};
    }
}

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
