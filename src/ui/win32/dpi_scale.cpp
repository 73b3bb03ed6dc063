/*
 * Finds the DPI and does the arithmetic that depends on it: twips to pixels, outer window size and
 * message font. The per-monitor functions are looked up by name once and kept in statics. Where
 * one is absent or fails, the code falls back to an older call that knows only the screen's DPI or
 * none.
 */
#include "ui/win32/dpi_scale.h"

namespace ui::win32 {
namespace {

// Per-monitor DPI functions came with Windows 10 1607; they are looked up so that the program
// still starts on systems without them.
template <typename Function>
Function User32Function(const char* name) {
    static HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
               : nullptr;
}

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using ParametersForDpiFunction = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

}  // namespace

int DpiOfScreen() {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDefaultDpi;
}

int DpiOfWindow(HWND window) {
    static auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (getDpiForWindow && window) {
        // Zero means the window handle was not valid; the screen's DPI then serves.
        if (UINT dpi = getDpiForWindow(window)) return static_cast<int>(dpi);
    }
    return DpiOfScreen();
}

int TwipsToPixels(int twips, int dpi) {
    // MulDiv rounds half away from zero and cannot overflow in between.
    return MulDiv(twips, dpi, 1440);
}

RECT PixelRect(const TwipsRect& rect, int dpi) {
    const int left = TwipsToPixels(rect.left, dpi);
    const int top = TwipsToPixels(rect.top, dpi);
    // Width and height are converted apart from the position, so equal sizes stay equal wherever
    // they stand. At 96 dpi a left of 8 and a width of 8 give 1 + 1 = 2, though 16 twips alone
    // make 1.
    return RECT{left, top, left + TwipsToPixels(rect.width, dpi),
                top + TwipsToPixels(rect.height, dpi)};
}

SIZE OuterSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, int dpi) {
    static auto adjustForDpi = User32Function<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
    RECT rect{0, 0, clientWidth, clientHeight};
    // The rectangle grows outwards from the client area, so left and top usually turn negative and
    // only the differences give the size. FALSE means the window has no menu bar.
    if (!adjustForDpi || !adjustForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
        AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LOGFONTW MessageFont(int dpi) {
    static auto parametersForDpi =
        User32Function<ParametersForDpiFunction>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (parametersForDpi && parametersForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                             static_cast<UINT>(dpi))) {
        return metrics.lfMessageFont;
    }
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // This value is at the screen's DPI.
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, DpiOfScreen());
        return metrics.lfMessageFont;
    }
    // The last resort is the stock font at its own size, not scaled to dpi; a stock object need
    // not be deleted.
    LOGFONTW fallback{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof fallback, &fallback);
    return fallback;
}

}  // namespace ui::win32
