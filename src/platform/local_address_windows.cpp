#include "platform/local_address.h"

// In this order: iphlpapi.h declares its IPv4 and IPv6 tables only after winsock2.h and ws2ipdef.h.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <map>

namespace platform {
namespace {

std::string InterfaceName(NET_IFINDEX index) { return std::to_string(index); }

// The IPv4 adapters with their unicast addresses, in a buffer the list lives in.
std::vector<unsigned char> AdapterList() {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list can grow between two calls; ask again with the size it reports.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) buffer.clear();
    return buffer;
}

const IP_ADAPTER_ADDRESSES* FirstAdapter(const std::vector<unsigned char>& list) {
    return list.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data());
}

}  // namespace

std::vector<Route> ReadRoutes() {
    std::vector<Route> routes;
    // Windows ranks routes by the route's metric plus its interface's metric.
    std::map<NET_IFINDEX, std::uint32_t> interfaceMetrics;
    const std::vector<unsigned char> adapters = AdapterList();
    for (auto* adapter = FirstAdapter(adapters); adapter; adapter = adapter->Next) {
        interfaceMetrics[adapter->IfIndex] = adapter->Ipv4Metric;
    }
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR) return routes;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        Route route;
        route.interfaceName = InterfaceName(row.InterfaceIndex);
        route.destination = ntohl(row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_addr);
        std::uint8_t length = row.DestinationPrefix.PrefixLength;
        route.mask = length == 0 ? 0 : length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
        route.metric = row.Metric + interfaceMetrics[row.InterfaceIndex];
        route.flags = kRouteUp;
        if (row.NextHop.Ipv4.sin_addr.s_addr != 0) route.flags |= kRouteGateway;
        routes.push_back(route);
    }
    FreeMibTable(table);
    return routes;
}

std::vector<InterfaceAddress> ReadInterfaceAddresses() {
    std::vector<InterfaceAddress> rows;
    const std::vector<unsigned char> adapters = AdapterList();
    for (auto* adapter = FirstAdapter(adapters); adapter; adapter = adapter->Next) {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET) continue;
            InterfaceAddress row;
            row.interfaceName = InterfaceName(adapter->IfIndex);
            row.up = adapter->OperStatus == IfOperStatusUp;
            row.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            row.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
            rows.push_back(row);
        }
    }
    return rows;
}

}  // namespace platform
