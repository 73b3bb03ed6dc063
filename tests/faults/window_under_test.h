#pragma once
// The real main window on the fake toolkit, with status sources whose values the test sets, so
// what the label and the LCD must show is known. Used by the fault and the soak tests.

#include "support/fake_toolkit.h"
#include "ui/hauptfenster.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace testing_support {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// Platform code 0: "Unbekanntes System".
class UnknownSystem : public status::SystemInfo {
public:
    std::int16_t PlatformCode() override { return 0; }
    float Version() override { return 0; }
    std::uint32_t Build() override { return 0; }
};

class SettableAddress : public status::LocalAddress {
public:
    std::string LocalIP() override { return address; }
    std::string address = "10.1.2.3";
};

class SettableMemory : public status::MemoryStatus {
public:
    status::MemoryBytes Query() override { return bytes; }
    status::MemoryBytes bytes{8192 * kMiB, 5120 * kMiB};
};

// What the window shows with the default sources.
inline const std::string kDefaultLabel =
    "Unbekanntes System\nIP is 10.1.2.3\nMemory used: 3072M\nMemory free: 5120M";

class WindowUnderTest {
public:
    explicit WindowUnderTest(std::unique_ptr<status::MemoryStatus> memoryStatus = nullptr,
                             std::function<std::string()> decimalSeparator = [] { return std::string("."); })
        : address_(new SettableAddress), memory_(memoryStatus ? nullptr : new SettableMemory),
          window_(toolkit, ui::StartState::Normal, std::make_unique<UnknownSystem>(),
                  std::unique_ptr<status::LocalAddress>(address_),
                  memoryStatus ? std::move(memoryStatus) : std::unique_ptr<status::MemoryStatus>(memory_),
                  std::move(decimalSeparator)) {}

    // Delivers Load: the window starts the display and refreshes once.
    void Load() { window_.Run(); }
    // The user closes the window: Unload switches the LCD off and closes the device.
    void Close() { toolkit.window->Close(); }
    void ClickStartStop() { toolkit.window->buttons.at("btnStartStop").Click(); }
    // A tick of myTimer as the toolkit delivers it: only while the timer is enabled.
    bool Tick() { return toolkit.window->timers.at("myTimer").Tick(); }

    std::string Label() const { return toolkit.window->labels.at("txtInfo").text; }
    std::string Caption() const { return toolkit.window->buttons.at("btnStartStop").caption; }
    SettableAddress& Address() { return *address_; }
    // The window's memory source, when the test did not hand in one of its own.
    SettableMemory& Memory() { return *memory_; }

    FakeToolkit toolkit;

private:
    SettableAddress* address_;
    SettableMemory* memory_;
    ui::Hauptfenster window_;
};

}  // namespace testing_support
