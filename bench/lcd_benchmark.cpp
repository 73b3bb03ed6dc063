// What the LCD link costs per call, on a device library that keeps everything in memory.

#include "lcd/display.h"
#include "lcd/lcd.h"
#include "ui/toolkit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// A toolkit that must never be needed: the in-memory device always opens and always answers.
class NoToolkit : public ui::Toolkit {
public:
    std::unique_ptr<ui::Window> CreateMainWindow(const ui::WindowLayout&) override { return nullptr; }
    int Run(ui::Window&) override { return 0; }
    void ShowMessage(const std::string& text, const std::string&, const std::string&) override {
        throw std::runtime_error("unexpected message: " + text);
    }
    [[noreturn]] void EndProgram(int) override { std::abort(); }
};

iow::Handle OpenedDevice() {
    static NoToolkit toolkit;
    static iow::Handle handle = [] {
        iow::Handle opened = nullptr;
        lcd::OpenDisplay(opened, toolkit);
        return opened;
    }();
    return handle;
}

// A line as a refresh writes it: 20 cells, four reports of characters.
void BM_LcdWrite(benchmark::State& state) {
    const iow::Handle handle = OpenedDevice();
    const std::string text = "Memory used: 1234.5M";
    for (auto _ : state) benchmark::DoNotOptimize(lcd::LcdWrite(handle, lcd::kLcdPipe, text));
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_LcdWrite);

// The same with characters outside ASCII, which go through the character set conversion.
void BM_LcdWriteLatin1(benchmark::State& state) {
    const iow::Handle handle = OpenedDevice();
    const std::string text = "Größe: 12,5 MiB äöüß";
    for (auto _ : state) benchmark::DoNotOptimize(lcd::LcdWrite(handle, lcd::kLcdPipe, text));
}
BENCHMARK(BM_LcdWriteLatin1);

void BM_WriteLine(benchmark::State& state) {
    const iow::Handle handle = OpenedDevice();
    const std::string text = "IP is 192.168.100.200";
    for (auto _ : state) lcd::WriteLine(handle, 2, text);
}
BENCHMARK(BM_WriteLine);

void BM_OpenDisplay(benchmark::State& state) {
    NoToolkit toolkit;
    iow::Handle handle = nullptr;
    for (auto _ : state) {
        lcd::OpenDisplay(handle, toolkit);
        benchmark::DoNotOptimize(handle);
    }
}
BENCHMARK(BM_OpenDisplay);

}  // namespace
