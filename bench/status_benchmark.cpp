// What one status refresh costs with the real platform reads (/proc/meminfo, the routing and
// address tables, the OS version) and a device library that keeps everything in memory, and what
// each of its parts costs.

#include "lcd/display.h"
#include "lcd/lcd.h"
#include "platform/decimal_separator.h"
#include "status/memory_figures.h"
#include "status/platform_sources.h"
#include "status/refresh.h"
#include "ui/toolkit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// The label as the window holds it, without a screen.
class TextLabel : public ui::Label {
public:
    // Setting the text is just a string assignment, so a measured refresh includes no drawing.
    void SetText(const std::string& value) override { text = value; }
    std::string Text() const override { return text; }
    std::string text;
};

class NoToolkit : public ui::Toolkit {
public:
    std::unique_ptr<ui::Window> CreateMainWindow(const ui::WindowLayout&) override { return nullptr; }
    int Run(ui::Window&) override { return 0; }
    // A message or a request to end the program aborts the run, so a device that fails to open
    // can't yield figures that look valid.
    void ShowMessage(const std::string&, const std::string&, const std::string&) override {
        std::abort();
    }
    [[noreturn]] void EndProgram(int) override { std::abort(); }
};

iow::Handle OpenedDevice() {
    // The static is initialized on the first call only; later calls return the same handle, so
    // opening happens once per process. The toolkit exists just while the display is being opened.
    static iow::Handle handle = [] {
        NoToolkit toolkit;
        iow::Handle opened = nullptr;
        lcd::OpenDisplay(opened, toolkit);
        return opened;
    }();
    return handle;
}

// The sources, the separator and the handle are made before the loop, so their setup isn't timed.
// The same objects serve every iteration, so whatever they keep between calls counts in the
// figure.
void BM_RefreshStatus(benchmark::State& state) {
    TextLabel txtInfo;
    status::PlatformSystemInfo mySysinfo;
    status::PlatformLocalAddress mySocket;
    status::PlatformMemoryStatus MemStatus;
    const std::string separator = platform::DecimalSeparator();
    const iow::Handle handle = OpenedDevice();
    for (auto _ : state) {
        status::RefreshStatus(txtInfo, mySysinfo, mySocket, MemStatus, separator, handle);
    }
}
BENCHMARK(BM_RefreshStatus)->Unit(benchmark::kMicrosecond);

void BM_MemoryQuery(benchmark::State& state) {
    status::PlatformMemoryStatus MemStatus;
    for (auto _ : state) benchmark::DoNotOptimize(MemStatus.Query());
}
BENCHMARK(BM_MemoryQuery)->Unit(benchmark::kMicrosecond);

// Nothing in the loop calls Query directly; what is timed is UsedMemory on one reused object.
void BM_UsedMemory(benchmark::State& state) {
    status::PlatformMemoryStatus MemStatus;
    for (auto _ : state) benchmark::DoNotOptimize(status::UsedMemory(MemStatus));
}
BENCHMARK(BM_UsedMemory)->Unit(benchmark::kMicrosecond);

void BM_AddressQuery(benchmark::State& state) {
    status::PlatformLocalAddress mySocket;
    for (auto _ : state) benchmark::DoNotOptimize(mySocket.LocalIP());
}
BENCHMARK(BM_AddressQuery)->Unit(benchmark::kMicrosecond);

// One iteration makes all three calls, so the reported time is their sum.
void BM_SystemInfo(benchmark::State& state) {
    status::PlatformSystemInfo mySysinfo;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mySysinfo.PlatformCode());
        benchmark::DoNotOptimize(mySysinfo.Version());
        benchmark::DoNotOptimize(mySysinfo.Build());
    }
}
BENCHMARK(BM_SystemInfo)->Unit(benchmark::kMicrosecond);

void BM_FigureText(benchmark::State& state) {
    double figure = 1234.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(status::FigureText(figure, ","));
        // Changes the figure each time so that no single value is measured: it climbs from 1234.5
        // in steps of 0.1, and once it reaches 20000 starts again from 0.
        figure = figure < 20000 ? figure + 0.1 : 0;
    }
}
BENCHMARK(BM_FigureText);

// BM_RefreshStatus looks the separator up before its loop, so this cost is not part of its figure.
void BM_DecimalSeparator(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::DecimalSeparator());
}
BENCHMARK(BM_DecimalSeparator);

}  // namespace
