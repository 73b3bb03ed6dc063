// The least a Windows status display can be: a window with one label whose text is set anew on a
// 60 s timer, with no platform reads and no device. scripts/bench measures Kelvora.exe beside it
// under the same wine, so what wine itself costs a program that only waits and repaints shows up
// here, and what is left over in Kelvora.exe is ours. The label is Kelvora's as the system draws
// it: Arial 15 pt bold with a border, common controls 6 through the same manifest. Drawing that
// font is wine's cost of the label Kelvora must show, not Kelvora's own.

#include <windows.h>

#include <commctrl.h>

#include <string>

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kIntervalMs = 60000;

HWND label = nullptr;
unsigned ticks = 0;

// Four lines of about the length Kelvora shows, one figure changing so the label repaints.
void SetLabelText() {
    const std::wstring text = L"Win NT, Build 19045\r\nIP is 192.168.100.200\r\nMemory used: " +
                              std::to_wstring(1000 + ticks % 1000) +
                              L".5M\r\nMemory free: 2345.6M";
    SetWindowTextW(label, text.c_str());
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kTimerId) {
                ++ticks;
                SetLabelText();
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"TimerLabel";
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    if (!RegisterClassW(&windowClass)) return 1;
    // The size and the label's place of Kelvora's window at 96 dpi.
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Timer label",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 300, 190, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) return 1;
    label = CreateWindowExW(0, L"STATIC", L"",
                            WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | WS_BORDER, 16, 16, 257,
                            105, window, nullptr, instance, nullptr);
    if (!label) return 1;
    // Kelvora's label font: the message font's other properties, Arial, bold, 15 pt at 96 dpi.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return 1;
    LOGFONTW description = metrics.lfMessageFont;
    wcscpy(description.lfFaceName, L"Arial");
    description.lfCharSet = DEFAULT_CHARSET;
    description.lfItalic = FALSE;
    description.lfWeight = FW_BOLD;
    description.lfHeight = -MulDiv(15, 96, 72);
    description.lfWidth = 0;
    HFONT font = CreateFontIndirectW(&description);
    if (!font) return 1;
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetLabelText();
    ShowWindow(window, show);
    UpdateWindow(window);
    if (!SetTimer(window, kTimerId, kIntervalMs, nullptr)) return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
