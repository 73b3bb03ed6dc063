// What one tick of the refresh timer costs the program: the main window's refresh as main() builds
// it (the real platform sources and the user's decimal separator, asked on every refresh), on a
// toolkit whose timer the benchmark ticks and a device library that keeps everything in memory.

#include "platform/decimal_separator.h"
#include "status/platform_sources.h"
#include "support/fake_toolkit.h"
#include "ui/hauptfenster.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

void BM_TimerTick(benchmark::State& state) {
    testing_support::FakeToolkit toolkit;
    ui::Hauptfenster window(toolkit, ui::StartState::Normal, std::make_unique<status::PlatformSystemInfo>(),
                            std::make_unique<status::PlatformLocalAddress>(),
                            std::make_unique<status::PlatformMemoryStatus>(),
                            [] { return std::string(platform::DecimalSeparator()); });
    window.Run();
    auto& timer = toolkit.window->timers.at("myTimer");
    for (auto _ : state) benchmark::DoNotOptimize(timer.Tick());
}
BENCHMARK(BM_TimerTick)->Unit(benchmark::kMicrosecond);

}  // namespace
