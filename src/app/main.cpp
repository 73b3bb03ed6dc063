// The one main() of the three programs. They differ only in how the window starts, which the build
// fixes through KELVORA_START_STATE (a ui::StartState enumerator).

#include "platform/decimal_separator.h"
#include "status/platform_sources.h"
#include "ui/hauptfenster.h"
#include "ui/native_toolkit.h"

#include <memory>
#include <string>

int main(int argc, char** argv) {
    std::unique_ptr<ui::Toolkit> toolkit = ui::CreateNativeToolkit(argc, argv);
    ui::Hauptfenster hauptfenster(*toolkit, ui::StartState::KELVORA_START_STATE,
                                  std::make_unique<status::PlatformSystemInfo>(),
                                  std::make_unique<status::PlatformLocalAddress>(),
                                  std::make_unique<status::PlatformMemoryStatus>(),
                                  [] { return std::string(platform::DecimalSeparator()); });
    return hauptfenster.Run();
}
