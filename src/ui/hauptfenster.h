#pragma once
// The program's one window: the status label, the Start/Stop button, the refresh timer, and the
// run control that opens, refreshes, pauses and closes the LCD.

#include "lcd/iow.h"
#include "status/sources.h"
#include "ui/toolkit.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

// The window's layout as it is created: the same in all three programs but for the start state.
WindowLayout HauptfensterLayout(StartState startState);
LabelLayout TxtInfoLayout();
ButtonLayout BtnStartStopLayout();

// Refresh interval of myTimer.
inline constexpr int kRefreshIntervalMs = 60000;

class Hauptfenster {
public:
    // The sources are handed in so that tests can give fakes; the window owns them for its life.
    // decimalSeparator is asked on every refresh, so a change of the user's locale shows at once.
    Hauptfenster(Toolkit& toolkit, StartState startState,
                 std::unique_ptr<status::SystemInfo> systemInfo,
                 std::unique_ptr<status::LocalAddress> localAddress,
                 std::unique_ptr<status::MemoryStatus> memoryStatus,
                 std::function<std::string()> decimalSeparator);
    ~Hauptfenster();
    Hauptfenster(const Hauptfenster&) = delete;
    Hauptfenster& operator=(const Hauptfenster&) = delete;

    // Shows the window and runs until it has been closed; returns the program's exit status.
    int Run();

private:
    void FormLoad();
    void FormUnload();
    void BtnStartStopClick();
    void MyTimerTick();
    void Refresh();

    Toolkit& toolkit_;
    std::unique_ptr<Window> window_;
    std::function<std::string()> decimalSeparator_;

    // The window's members; the controls belong to window_.
    Label& txtInfo;
    PushButton& btnStartStop;
    Timer& myTimer;
    std::unique_ptr<status::SystemInfo> mySysinfo;
    std::unique_ptr<status::LocalAddress> mySocket;
    std::unique_ptr<status::MemoryStatus> MemStatus;
    // 0 until the first open; each open overwrites it, and Unload closes the one stored last.
    iow::Handle DeviceHandle = nullptr;
};

}  // namespace ui
