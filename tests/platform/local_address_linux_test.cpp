// The interface list as it grows and shrinks between two lookups, on a loopback interface of a
// network namespace of the test's own (where the kernel allows making one).

#include "platform/local_address.h"
#include "support/own_network_namespace_linux.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace {

constexpr std::uint32_t kFirstAlias = 0x0A4D0001;  // 10.77.0.1, then upwards

// Gives lo:1 .. lo:count the addresses from kFirstAlias upwards, and takes away the ones above.
bool SetAliases(int socketFd, int count, int previous) {
    // Highest first: taking the first address of a subnet away takes the others with it.
    for (int n = previous; n > count; --n) {
        ifreq request{};
        std::snprintf(request.ifr_name, IFNAMSIZ, "lo:%d", n);
        // Setting the flags of an alias to down removes its address.
        if (ioctl(socketFd, SIOCSIFFLAGS, &request) != 0) return false;
    }
    for (int n = previous + 1; n <= count; ++n) {
        ifreq request{};
        std::snprintf(request.ifr_name, IFNAMSIZ, "lo:%d", n);
        auto* address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(kFirstAlias + static_cast<std::uint32_t>(n - 1));
        if (ioctl(socketFd, SIOCSIFADDR, &request) != 0) return false;
    }
    return true;
}

// In a namespace of its own: for each count in turn, whether the lookup lists exactly loopback
// and the aliases. "ok", or what went wrong.
std::string ListsEveryAliasAsTheListChanges(const std::vector<int>& counts) {
    const int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Loopback gets its 127.0.0.1 when it goes up.
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (ioctl(socketFd, SIOCSIFFLAGS, &loopback) != 0) return "cannot set lo up";
    int previous = 0;
    for (int count : counts) {
        if (!SetAliases(socketFd, count, previous)) {
            return "cannot set " + std::to_string(count) + " aliases";
        }
        previous = count;
        std::set<std::uint32_t> listed;
        for (const platform::InterfaceAddress& row : platform::ReadInterfaceAddresses())
            listed.insert(row.address);
        std::set<std::uint32_t> expected = {0x7F000001};
        for (int n = 0; n < count; ++n) expected.insert(kFirstAlias + n);
        if (listed != expected) {
            return "at " + std::to_string(count) + " aliases: " + std::to_string(listed.size()) +
                   " addresses listed, " + std::to_string(expected.size()) + " expected";
        }
    }
    return "ok";
}

}  // namespace

TEST(LocalAddressLinux, ListsEveryAddressWhileTheListGrowsAndShrinks) {
    // Around the first lookup's room (16 entries), several doublings beyond it, and back: a lookup
    // that kept a list which filled its buffer would miss the addresses at the end. Not more than
    // a hundred: adding and removing addresses holds the kernel's network lock, which every other
    // process's address lookup waits for, and the other tests run beside this one.
    const std::optional<std::string> answer = testing_support::AnswerInOwnNetworkNamespace(
        [] { return ListsEveryAliasAsTheListChanges({0, 14, 15, 16, 17, 40, 39, 100, 3, 100, 0}); });
    if (!answer) GTEST_SKIP() << "no network namespace of our own can be made here (needs root)";
    EXPECT_EQ(*answer, "ok");
}
