#include "platform/address_change_watch.h"

// In this order: iphlpapi.h declares its IPv4 and IPv6 tables only after winsock2.h and ws2ipdef.h.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> changeReported{true};
// The address-list request below is asked and waited for.
std::atomic<bool> addressListWatched{false};

void CALLBACK OnRouteChange(void*, MIB_IPFORWARD_ROW2*, MIB_NOTIFICATION_TYPE) {
    changeReported = true;
}
void CALLBACK OnInterfaceChange(void*, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
    changeReported = true;
}
void CALLBACK OnAddressChange(void*, MIB_UNICASTIPADDRESS_ROW*, MIB_NOTIFICATION_TYPE) {
    changeReported = true;
}

// Asks to be told of the next change of the IPv4 address list.
bool AskForAddressListChange(SOCKET socket, WSAOVERLAPPED& overlapped) {
    DWORD bytes = 0;
    if (WSAIoctl(socket, SIO_ADDRESS_LIST_CHANGE, nullptr, 0, nullptr, 0, &bytes, &overlapped,
                 nullptr) == 0) {
        return true;  // completed at once: its event is set, and the wait returns at once
    }
    return WSAGetLastError() == WSA_IO_PENDING;
}

// The address-list request on a thread of its own, asked again each time it is answered. Under
// wine a request is answered only in a wait of the thread that made it, so this thread makes it
// and waits. started is set once the first request is out, or has failed.
DWORD WINAPI WatchAddressList(void* started) {
    WSADATA data;
    const bool sockets = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    const SOCKET socket = sockets ? WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)
                                  : INVALID_SOCKET;
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = WSACreateEvent();
    bool asked = socket != INVALID_SOCKET && overlapped.hEvent != WSA_INVALID_EVENT &&
                 AskForAddressListChange(socket, overlapped);
    addressListWatched = asked;
    SetEvent(static_cast<HANDLE>(started));
    while (asked && WaitForSingleObject(overlapped.hEvent, INFINITE) == WAIT_OBJECT_0) {
        WSAResetEvent(overlapped.hEvent);
        // Asked again before the change is told, so that no later change goes unseen.
        asked = AskForAddressListChange(socket, overlapped);
        changeReported = true;
    }
    addressListWatched = false;
    changeReported = true;
    return 0;
}

// Both kinds of watch, started once. Never ended: the notifications and the thread serve the
// process to its end.
struct Watches {
    Watches() {
        // Wine's stubs of these succeed and give no handle; they never report anything.
        HANDLE handle = nullptr;
        routes = NotifyRouteChange2(AF_INET, OnRouteChange, nullptr, FALSE, &handle) == NO_ERROR &&
                 handle != nullptr;
        handle = nullptr;
        interfaces = NotifyIpInterfaceChange(AF_INET, OnInterfaceChange, nullptr, FALSE, &handle) ==
                         NO_ERROR &&
                     handle != nullptr;
        handle = nullptr;
        addresses = NotifyUnicastIpAddressChange(AF_INET, OnAddressChange, nullptr, FALSE,
                                                 &handle) == NO_ERROR &&
                    handle != nullptr;
        if (HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
            if (HANDLE thread = CreateThread(nullptr, 0, WatchAddressList, started, 0, nullptr)) {
                WaitForSingleObject(started, INFINITE);
                CloseHandle(thread);
            }
            CloseHandle(started);
        }
    }
    bool routes = false;
    bool interfaces = false;
    bool addresses = false;
};

// Wine's ntdll exports its version; Windows' never does.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

AddressWatchCoverage WatchAddressChanges() {
    // Wine never reports a change of routes, and an address change only at times: there a lookup
    // that kept its answer would show a moved route for minutes. Asking costs a millisecond.
    static const bool underWine = UnderWine();
    if (underWine) return AddressWatchCoverage::kNothing;
    static const Watches* const watches = new Watches;
    if (!watches->addresses && !addressListWatched) return AddressWatchCoverage::kNothing;
    return watches->routes && watches->interfaces ? AddressWatchCoverage::kEverything
                                                  : AddressWatchCoverage::kAddressesOnly;
}

bool TakeAddressChange() { return changeReported.exchange(false); }

}  // namespace platform
