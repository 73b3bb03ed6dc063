#include "ui/hauptfenster.h"

#include "lcd/display.h"
#include "status/refresh.h"
#include "status/status_lines.h"

#include <utility>

namespace ui {

WindowLayout HauptfensterLayout(StartState startState) {
    return {.caption = "LCD-Ausgabe",
            .clientWidth = 4380,
            .clientHeight = 2655,
            .maximiseButton = false,
            .startState = startState};
}

LabelLayout TxtInfoLayout() {
    // The longest address and memory figures of up to 999999.9 MiB; the OS line is the same at
    // every refresh, so the first one gives it.
    const double widestFigure = 999999.9;
    return {.name = "txtInfo",
            .rect = {240, 240, 3855, 1575},
            .font = {"Arial", 15, true},
            .singleLineBorder = true,
            .text = "",
            .widestText = "\n" + status::AddressLine("255.255.255.255") + "\n" +
                          status::MemoryLine(status::kMemoryUsedCaption, widestFigure, ".") + "\n" +
                          status::MemoryLine(status::kMemoryFreeCaption, widestFigure, ".")};
}

ButtonLayout BtnStartStopLayout() {
    return {.name = "btnStartStop", .rect = {3240, 2040, 855, 375}, .caption = "Start"};
}

Hauptfenster::Hauptfenster(Toolkit& toolkit, StartState startState,
                           std::unique_ptr<status::SystemInfo> systemInfo,
                           std::unique_ptr<status::LocalAddress> localAddress,
                           std::unique_ptr<status::MemoryStatus> memoryStatus,
                           std::function<std::string()> decimalSeparator)
    : toolkit_(toolkit),
      window_(toolkit.CreateMainWindow(HauptfensterLayout(startState))),
      decimalSeparator_(std::move(decimalSeparator)),
      txtInfo(window_->AddLabel(TxtInfoLayout())),
      btnStartStop(window_->AddButton(BtnStartStopLayout())),
      myTimer(window_->AddTimer("myTimer")),
      mySysinfo(std::move(systemInfo)),
      mySocket(std::move(localAddress)),
      MemStatus(std::move(memoryStatus)) {
    myTimer.SetInterval(kRefreshIntervalMs);
    myTimer.SetEnabled(false);
    window_->OnLoad([this] { FormLoad(); });
    window_->OnUnload([this] { FormUnload(); });
    btnStartStop.OnClick([this] { BtnStartStopClick(); });
    myTimer.OnTick([this] { MyTimerTick(); });
    // The program that ends on a failure leaves no LCD showing it, switched on and open.
    toolkit_.OnUncaughtFailure([this] { lcd::CloseDisplayAfterFailure(DeviceHandle); });
}

Hauptfenster::~Hauptfenster() { toolkit_.OnUncaughtFailure(nullptr); }

int Hauptfenster::Run() { return toolkit_.Run(*window_); }

// The caption is "Start" when the window is created, so loading starts the display at once.
void Hauptfenster::FormLoad() { BtnStartStopClick(); }

// The handle is given up first: a failure in closing does not make the failure path close again.
void Hauptfenster::FormUnload() { lcd::CloseDisplay(std::exchange(DeviceHandle, nullptr)); }

// The run state is the caption: "Start" means stopped, anything else running.
void Hauptfenster::BtnStartStopClick() {
    if (btnStartStop.Caption() != "Start") {
        // Pausing leaves the device open and the LCD showing its last lines.
        btnStartStop.SetCaption("Start");
        myTimer.SetEnabled(false);
        txtInfo.SetText("");
        return;
    }
    btnStartStop.SetCaption("Stop");
    myTimer.SetEnabled(true);
    // Opening again re-initialises and clears the LCD; it ends the program when that fails.
    lcd::OpenDisplay(DeviceHandle, toolkit_);
    Refresh();
}

void Hauptfenster::MyTimerTick() { Refresh(); }

void Hauptfenster::Refresh() {
    status::RefreshStatus(txtInfo, *mySysinfo, *mySocket, *MemStatus, decimalSeparator_(),
                          DeviceHandle);
}

}  // namespace ui
