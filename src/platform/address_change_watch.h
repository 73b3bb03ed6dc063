#pragma once
// What the system tells us of changes to its IPv4 addresses, routes and interfaces, so that the
// local address found by one lookup can serve later ones until something changes.
//
// Windows reports all three (route, interface and unicast-address notifications). Wine 8 only
// reports address changes, through the socket's address-list-change request: its route and
// interface notifications succeed without a handle and never fire, so under wine nothing is
// watched and every lookup asks. Linux is not watched either; its lookup is one route query that
// wakes nothing.

namespace platform {

enum class AddressWatchCoverage {
    kNothing,        // every lookup reads the tables
    kAddressesOnly,  // an address change is reported, a change of routes alone is not
    kEverything,
};

// Starts the watch at the first call; it lives as long as the process. Says what it sees, which
// can shrink later, when a watch fails.
AddressWatchCoverage WatchAddressChanges();

// Whether a change was reported since the last call; true at the first call.
bool TakeAddressChange();

}  // namespace platform
