#include "platform/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

bool Number(const std::string& text, int base, std::uint32_t& value) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end;
}

}  // namespace

// /proc/net/route: a header line, then "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
// with the addresses as the hex of their network-order bytes read as a native number. A host
// without it (no /proc in the container) simply has no routes to offer.
std::vector<Route> ReadRoutes() {
    std::vector<Route> routes;
    std::ifstream file("/proc/net/route");
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string interfaceName, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> interfaceName >> destination >> gateway >> flags >> refCount >> use >>
              metric >> mask)) {
            continue;
        }
        Route route;
        route.interfaceName = interfaceName;
        // A line that does not parse is skipped rather than read as zeros, which is a default
        // route.
        if (!Number(destination, 16, route.destination) || !Number(mask, 16, route.mask) ||
            !Number(flags, 16, route.flags) || !Number(metric, 10, route.metric)) {
            continue;
        }
        route.destination = ntohl(route.destination);
        route.mask = ntohl(route.mask);
        routes.push_back(route);
    }
    return routes;
}

std::vector<InterfaceAddress> ReadInterfaceAddresses() {
    std::vector<InterfaceAddress> rows;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return rows;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        InterfaceAddress row;
        row.interfaceName = entry->ifa_name;
        row.up = (entry->ifa_flags & IFF_UP) != 0;
        row.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        row.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        rows.push_back(row);
    }
    freeifaddrs(list);
    return rows;
}

}  // namespace platform
