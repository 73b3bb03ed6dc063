#include "platform/local_address.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

bool Number(const std::string& text, int base, std::uint32_t& value) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end;
}

// The source address in a route-query answer; 0 when it names none.
std::uint32_t PreferredSource(const nlmsghdr* message) {
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    int length = static_cast<int>(RTM_PAYLOAD(message));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_PREFSRC && RTA_PAYLOAD(attribute) == sizeof(in_addr)) {
            in_addr address;
            std::memcpy(&address, RTA_DATA(attribute), sizeof address);
            return ntohl(address.s_addr);
        }
    }
    return 0;
}

}  // namespace

// One RTM_GETROUTE request, as `ip route get` makes it: the kernel looks the route up as for a
// packet of ours (rules, tables, the route's preferred source, every address of the output
// interface whatever its label) and answers with the source it would use. One request and one
// answer, however many interfaces the host has.
RouteSource QueryDefaultRouteSource() {
    RouteSource source;
    const int socketFd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socketFd < 0) return source;
    struct {
        nlmsghdr header;
        rtmsg route;
        rtattr destinationHeader;
        in_addr destination;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    request.destinationHeader.rta_len = RTA_LENGTH(sizeof(in_addr));
    request.destinationHeader.rta_type = RTA_DST;
    request.destination.s_addr = htonl(kOutsideAddress);
    static_assert(sizeof request == NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(sizeof(in_addr)));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(socketFd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof request)) {
        alignas(nlmsghdr) char answer[4096];
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        ssize_t length;
        // Only the kernel's answer to this request counts.
        while ((length = recvfrom(socketFd, answer, sizeof answer, 0,
                                  reinterpret_cast<sockaddr*>(&sender), &senderLength)) > 0) {
            const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
            if (sender.nl_pid != 0 || !NLMSG_OK(message, static_cast<unsigned>(length)) ||
                message->nlmsg_seq != request.header.nlmsg_seq) {
                senderLength = sizeof sender;
                continue;
            }
            if (message->nlmsg_type == RTM_NEWROUTE &&
                message->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
                source.address = PreferredSource(message);
                if (source.address != 0) source.outcome = RouteSource::Outcome::kAnswered;
            } else if (message->nlmsg_type == NLMSG_ERROR &&
                       message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                // Unreachable and prohibited are the route's own answer: no way out.
                if (error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES) {
                    source.outcome = RouteSource::Outcome::kNoRoute;
                }
            }
            break;
        }
    }
    close(socketFd);
    return source;
}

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

// The IPv4 addresses through SIOCGIFCONF: a refresh asks twice, and getifaddrs() has the kernel
// dump every link and every address of every family over netlink, five times the cost.
std::vector<InterfaceAddress> ReadInterfaceAddresses() {
    // Room for the number of entries the last query found, and one more: only a list that leaves
    // room at its end is known to be whole. So one query is one ioctl, unless the list grew.
    static std::atomic<size_t> lastCount{15};
    std::vector<InterfaceAddress> rows;
    const int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return rows;
    std::vector<ifreq> requests(lastCount.load(std::memory_order_relaxed) + 1);
    ifconf list{};
    for (;;) {
        list.ifc_len = static_cast<int>(requests.size() * sizeof(ifreq));
        list.ifc_req = requests.data();
        if (ioctl(socketFd, SIOCGIFCONF, &list) != 0) {
            close(socketFd);
            return rows;
        }
        if (static_cast<size_t>(list.ifc_len) < requests.size() * sizeof(ifreq)) break;
        // Cut short: without a buffer the kernel tells the length the whole list needs.
        ifconf needed{};
        if (ioctl(socketFd, SIOCGIFCONF, &needed) != 0) {
            close(socketFd);
            return rows;
        }
        const size_t neededCount = static_cast<size_t>(needed.ifc_len) / sizeof(ifreq);
        requests.resize(std::max(neededCount, requests.size()) + 1);
    }
    const size_t count = static_cast<size_t>(list.ifc_len) / sizeof(ifreq);
    lastCount.store(count, std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
        const ifreq& entry = requests[i];
        if (entry.ifr_addr.sa_family != AF_INET) continue;
        InterfaceAddress row;
        row.interfaceName.assign(entry.ifr_name, strnlen(entry.ifr_name, IFNAMSIZ));
        row.address = ntohl(reinterpret_cast<const sockaddr_in*>(&entry.ifr_addr)->sin_addr.s_addr);
        ifreq flags{};
        std::memcpy(flags.ifr_name, entry.ifr_name, IFNAMSIZ);
        if (ioctl(socketFd, SIOCGIFFLAGS, &flags) == 0) {
            row.up = (flags.ifr_flags & IFF_UP) != 0;
            row.loopback = (flags.ifr_flags & IFF_LOOPBACK) != 0;
        }
        rows.push_back(row);
    }
    close(socketFd);
    return rows;
}

}  // namespace platform
