// Answers on standard output for each line on standard input: "lookup" gives the local address,
// "watch" what changes the system reports. For local_address_namespaces.py, which changes the
// network of the namespace the probe runs in between the lines.

#include "platform/local_address.h"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    const char* const coverage[] = {"nothing", "addresses", "everything"};
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "lookup") {
            std::printf("%s\n", platform::LocalIPv4Address().c_str());
        } else if (line == "watch") {
            std::printf("%s\n", coverage[static_cast<int>(platform::WatchAddressChanges())]);
        } else {
            std::printf("unknown request %s\n", line.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
