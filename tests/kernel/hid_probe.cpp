// The Windows leg's helper inside the test guest, under wine on the real HID stack:
//
//   hid_probe caps
//       one line per IO-Warrior interface as our device library lists and opens it:
//       "interface N product 0xPPPP serial S path P output O input I report-ids yes|no report R",
//       O and I as HidP_GetCaps gives them, R the report size callers write
//   hid_probe ping TITLE SECONDS
//       sends the window titled TITLE an empty message every 20 ms for SECONDS and prints
//       "pings N longest MS", the longest time its thread took to answer one
//   hid_probe desktop SECONDS
//       waits at most SECONDS until the desktop takes a top-level window (wine starts it with the
//       first program that needs it, and a window made before it is ready fails), prints "desktop"
//       and keeps the desktop until its standard input ends or has a line: wine closes a desktop
//       about a second after the last program on it ends
//   hid_probe unplug
//       opens the device through iowkit.dll beside it, writes the LCD enable report, prints
//       "written N", and waits for a line on standard input (the device is unplugged meanwhile);
//       then writes it three times more and prints "after unplug N in MS" for each
//
// Exit status: 0 when it could do what it was asked, 1 when not, 2 on bad usage.

#include "iowkit/backend_windows.h"
#include "iowkit/models.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Caps() {
    iowkit::HidCalls& calls = iowkit::SystemHidCalls();
    iowkit::HidBackend backend(calls);
    int found = 0;
    for (const iowkit::DeviceInfo& device : backend.Enumerate()) {
        for (std::uint32_t pipe = 0; pipe < device.paths.size(); ++pipe) {
            const std::string& path = device.paths[pipe];
            if (path.empty()) continue;
            const std::wstring widePath(path.begin(), path.end());
            HANDLE file = calls.Open(widePath, 0, 0);
            HIDP_CAPS caps{};
            bool ids = false;
            const bool haveCaps = file != INVALID_HANDLE_VALUE && calls.Caps(file, &caps, &ids);
            if (file != INVALID_HANDLE_VALUE) calls.Close(file);
            std::string whyNot;
            const auto channel = backend.Open(device, pipe, &whyNot);
            std::printf(
                "interface %u product 0x%04X serial %s path %s output %u input %u "
                "report-ids %s report %u%s%s\n",
                pipe, device.productId, device.serial.c_str(), path.c_str(),
                haveCaps ? caps.OutputReportByteLength : 0,
                haveCaps ? caps.InputReportByteLength : 0, ids ? "yes" : "no",
                channel ? static_cast<unsigned>(channel->ReportSize()) : 0u,
                whyNot.empty() ? "" : " ", whyNot.c_str());
            ++found;
        }
    }
    return found ? 0 : 1;
}

int Ping(const std::wstring& title, double seconds) {
    const auto start = Clock::now();
    HWND window = nullptr;
    while (!(window = FindWindowW(nullptr, title.c_str()))) {
        if (MillisecondsSince(start) > 1000 * seconds) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("found\n");
    std::fflush(stdout);
    double longest = 0;
    int pings = 0;
    const auto pinging = Clock::now();
    while (MillisecondsSince(pinging) < 1000 * seconds) {
        const auto sent = Clock::now();
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result)) {
            std::printf("no answer within 10 s\n");
            return 1;
        }
        longest = std::max(longest, MillisecondsSince(sent));
        ++pings;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("pings %d longest %.0f\n", pings, longest);
    return 0;
}

// A desktop window handle comes before the desktop takes windows: on a loaded host wine still
// refused a top-level window (error 1400) after GetDesktopWindow had answered, so the wait ends
// only once a window like the program's could be made.
bool MakesATopLevelWindow() {
    if (!GetDesktopWindow()) return false;
    HWND window = CreateWindowExW(0, L"STATIC", L"hid_probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 100, 100, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) return false;
    DestroyWindow(window);
    return true;
}

int Desktop(double seconds) {
    const auto start = Clock::now();
    while (!MakesATopLevelWindow()) {
        if (MillisecondsSince(start) > 1000 * seconds) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("desktop\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

int Unplug() {
    HMODULE library = LoadLibraryExW(L"iowkit.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (!library) return 1;
    using Open = void* (*)();
    using Write = std::uint32_t (*)(void*, std::uint32_t, const char*, std::uint32_t);
    using Close = void (*)(void*);
    const auto find = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(library, name));
    };
    const auto open = reinterpret_cast<Open>(find("IowKitOpenDevice"));
    const auto write = reinterpret_cast<Write>(find("IowKitWrite"));
    const auto close = reinterpret_cast<Close>(find("IowKitCloseDevice"));
    if (!open || !write || !close) return 1;
    void* handle = open();
    if (!handle) return 1;
    const char enable[8] = {0x04, 0x01};
    std::printf("written %u\n", write(handle, iowkit::kSpecialModePipe, enable, 8));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const std::uint32_t written = write(handle, iowkit::kSpecialModePipe, enable, 8);
        std::printf("after unplug %u in %.0f\n", written, MillisecondsSince(start));
    }
    close(handle);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring action = argc > 1 ? argv[1] : L"";
    if (argc == 2 && action == L"caps") return Caps();
    if (argc == 4 && action == L"ping") return Ping(argv[2], std::wcstod(argv[3], nullptr));
    if (argc == 3 && action == L"desktop") return Desktop(std::wcstod(argv[2], nullptr));
    if (argc == 2 && action == L"unplug") return Unplug();
    std::fprintf(stderr, "usage: hid_probe caps | ping TITLE SECONDS | desktop SECONDS | unplug\n");
    return 2;
}
