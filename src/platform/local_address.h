#pragma once
// The host's local IPv4 address: the source address the system itself would use for the default
// route, as it answers a route query (which honours policy rules, a route's preferred source and
// addresses under labels); 127.0.0.1 when it has no route there.
//
// Where the system cannot be asked, the address is chosen from the route and address tables: the
// address of the interface that carries the default route with the lowest metric; without one,
// the first address of an interface that is up and not loopback; without that, 127.0.0.1. The OS
// files only ask or read; that choice is made here, the same on every system. Where the system
// reports changes to its tables, a lookup's answer is kept until one is reported.

#include "platform/address_change_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Route flags, with the values Linux gives them.
inline constexpr std::uint32_t kRouteUp = 0x1;
inline constexpr std::uint32_t kRouteGateway = 0x2;

// One IPv4 route. Addresses are numbers in host order: 192.168.1.0 is 0xC0A80100.
struct Route {
    std::string interfaceName;
    std::uint32_t destination = 0;
    std::uint32_t mask = 0;
    std::uint32_t metric = 0;
    std::uint32_t flags = 0;
};

// One IPv4 address of an interface; an interface with several addresses has several rows, in the
// system's order.
struct InterfaceAddress {
    std::string interfaceName;
    bool up = false;
    bool loopback = false;
    std::uint32_t address = 0;
};

// An address of no network of this host's (it is reserved for documentation, so no real subnet
// holds it): the route the system would take to it is its default route. Nothing is ever sent to
// it; the system is only asked about the route.
inline constexpr std::uint32_t kOutsideAddress = 0xCB007101;  // 203.0.113.1

// What the system answers when asked which source address it would use towards kOutsideAddress.
struct RouteSource {
    enum class Outcome {
        kAnswered,  // address holds the source address
        kNoRoute,   // the system has no route there
        kFailed,    // the system could not be asked
    };
    Outcome outcome = Outcome::kFailed;
    std::uint32_t address = 0;
};
RouteSource QueryDefaultRouteSource();

// The system's IPv4 routes and interface addresses now.
std::vector<Route> ReadRoutes();
std::vector<InterfaceAddress> ReadInterfaceAddresses();

// Dotted decimal text of a host-order address.
inline std::string DottedDecimal(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The choice described at the top, on given tables. A default route whose interface has no
// address is passed over for the next one.
inline std::string SelectLocalAddress(const std::vector<Route>& routes,
                                      const std::vector<InterfaceAddress>& interfaces) {
    std::vector<const Route*> defaults;
    for (const Route& route : routes) {
        if ((route.flags & kRouteUp) && route.destination == 0 && route.mask == 0) {
            defaults.push_back(&route);
        }
    }
    // Stable: of two equal metrics, the one the system lists first wins.
    std::stable_sort(defaults.begin(), defaults.end(),
                     [](const Route* a, const Route* b) { return a->metric < b->metric; });
    for (const Route* route : defaults) {
        for (const InterfaceAddress& row : interfaces) {
            if (row.interfaceName == route->interfaceName && row.up && row.address != 0) {
                return DottedDecimal(row.address);
            }
        }
    }
    for (const InterfaceAddress& row : interfaces) {
        if (row.up && !row.loopback && row.address != 0) return DottedDecimal(row.address);
    }
    return "127.0.0.1";
}

// The answer of the last lookup, and when to look again: when a change was reported, every time
// where nothing is watched, and after kUnwatchedRoutesAge where only addresses are (a change of
// routes alone shows that late at the latest).
class LocalAddressCache {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kUnwatchedRoutesAge = std::chrono::minutes(10);

    std::string Get(AddressWatchCoverage coverage, bool changed, Clock::time_point now,
                    const std::function<std::string()>& lookup) {
        const bool stale = !answer_ || changed || coverage == AddressWatchCoverage::kNothing ||
                           (coverage == AddressWatchCoverage::kAddressesOnly &&
                            now - lookedUp_ >= kUnwatchedRoutesAge);
        if (stale) {
            answer_ = lookup();
            lookedUp_ = now;
        }
        return *answer_;
    }

  private:
    std::optional<std::string> answer_;
    Clock::time_point lookedUp_;
};

// The system's own answer; SelectLocalAddress on its tables when it cannot be asked.
inline std::string LookUpLocalAddress() {
    const RouteSource source = QueryDefaultRouteSource();
    switch (source.outcome) {
        case RouteSource::Outcome::kAnswered:
            return DottedDecimal(source.address);
        case RouteSource::Outcome::kNoRoute:
            return "127.0.0.1";
        case RouteSource::Outcome::kFailed:
            break;
    }
    return SelectLocalAddress(ReadRoutes(), ReadInterfaceAddresses());
}

// LookUpLocalAddress, asked again only when the cache says so.
inline std::string LocalIPv4Address() {
    static std::mutex mutex;
    static LocalAddressCache cache;
    const std::lock_guard lock(mutex);
    // The change is taken before the tables are read, so one reported during the read makes the
    // next lookup read them again.
    const AddressWatchCoverage coverage = WatchAddressChanges();
    const bool changed = TakeAddressChange();
    return cache.Get(coverage, changed, LocalAddressCache::Clock::now(), LookUpLocalAddress);
}

}  // namespace platform
