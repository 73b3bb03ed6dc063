// What each way of reading the address tables costs the calling thread, and what one local-address
// lookup of ours costs: CPU time and context switches per call. Meant for wine, where every table
// read is a round trip through the wine server to the network proxy in wine's device process; the
// thread's figures come from Linux's /proc, which wine shows as drive Z:. On Windows itself only
// the CPU time is shown (from GetThreadTimes, in 15.6 ms steps, so over many calls).

#include "platform/local_address.h"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

struct ThreadCounters {
    double cpuUs = 0;
    long long voluntary = -1;  // -1: not known on this system
    long long involuntary = -1;
};

ThreadCounters Now() {
    ThreadCounters counters;
    if (FILE* file = std::fopen("Z:\\proc\\thread-self\\schedstat", "r")) {
        long long ns = 0;
        if (std::fscanf(file, "%lld", &ns) == 1) counters.cpuUs = ns / 1e3;
        std::fclose(file);
        if (FILE* status = std::fopen("Z:\\proc\\thread-self\\status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                std::sscanf(line, "voluntary_ctxt_switches: %lld", &counters.voluntary);
                std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &counters.involuntary);
            }
            std::fclose(status);
        }
        return counters;
    }
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto us = [](const FILETIME& t) {
        return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10.0;
    };
    counters.cpuUs = us(kernel) + us(user);
    return counters;
}

void Measure(const char* name, const std::function<void()>& call, int calls) {
    call();  // the first call loads and sets up what later ones reuse
    const ThreadCounters before = Now();
    for (int i = 0; i < calls; ++i) call();
    const ThreadCounters after = Now();
    std::printf("| %s | %.0f |", name, (after.cpuUs - before.cpuUs) / calls);
    if (before.voluntary < 0) {
        std::printf(" n/a | n/a |\n");
    } else {
        std::printf(" %.1f | %.1f |\n", double(after.voluntary - before.voluntary) / calls,
                    double(after.involuntary - before.involuntary) / calls);
    }
}

template <typename Table>
void ReadAndFree(DWORD (*read)(ADDRESS_FAMILY, Table**)) {
    Table* table = nullptr;
    if (read(AF_INET, &table) == NO_ERROR) FreeMibTable(table);
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 100;
    // Every GAA_FLAG_SKIP_* but the unicast addresses; 0x0800 is GAA_FLAG_SKIP_DNS_INFO, which
    // mingw's headers lack.
    const ULONG skipAll = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                          GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME | 0x0800;
    std::vector<unsigned char> adapters(64 * 1024);
    std::printf("| call (%d calls each) | CPU (us/call) | voluntary switches | involuntary |\n",
                calls);
    std::printf("|---|---:|---:|---:|\n");
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"GetIpForwardTable2", [] { ReadAndFree(GetIpForwardTable2); }},
        {"GetUnicastIpAddressTable", [] { ReadAndFree(GetUnicastIpAddressTable); }},
        {"GetIpInterfaceTable", [] { ReadAndFree(GetIpInterfaceTable); }},
        {"GetAdaptersAddresses, every skip flag, buffer kept",
         [&] {
             ULONG size = static_cast<ULONG>(adapters.size());
             GetAdaptersAddresses(AF_INET, skipAll, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(adapters.data()), &size);
         }},
        {"platform::ReadRoutes", [] { platform::ReadRoutes(); }},
        {"platform::ReadInterfaceAddresses", [] { platform::ReadInterfaceAddresses(); }},
        {"one lookup, both tables read",
         [] {
             platform::SelectLocalAddress(platform::ReadRoutes(),
                                          platform::ReadInterfaceAddresses());
         }},
        {"platform::QueryDefaultRouteSource", [] { platform::QueryDefaultRouteSource(); }},
        {"platform::LocalIPv4Address, nothing changed", [] { platform::LocalIPv4Address(); }},
    };
    for (const auto& [name, call] : ways) Measure(name, call, calls);
    const long long minutes = std::chrono::duration_cast<std::chrono::minutes>(
                                  platform::LocalAddressCache::kUnwatchedRoutesAge)
                                  .count();
    switch (platform::WatchAddressChanges()) {
        case platform::AddressWatchCoverage::kNothing:
            std::printf("\nChanges this system reports: none trusted; every lookup asks\n");
            break;
        case platform::AddressWatchCoverage::kAddressesOnly:
            std::printf(
                "\nChanges this system reports: address changes only; the system is asked "
                "again on those, and %lld minutes after the last lookup\n",
                minutes);
            break;
        case platform::AddressWatchCoverage::kEverything:
            std::printf(
                "\nChanges this system reports: addresses, routes and interfaces; the "
                "system is asked again on a change\n");
            break;
    }
    return 0;
}
