#pragma once
// The logical DPI a window is shown at, and layout in twips turned into pixels at that DPI.

#include "ui/toolkit.h"
#include "ui/win32/win32_api.h"

namespace ui::win32 {

// The DPI every Windows version assumes for an unaware program.
constexpr int kDefaultDpi = 96;

// The logical DPI of the monitor the window is on (GetDpiForWindow where the system has it,
// otherwise the screen's LOGPIXELSY).
int DpiOfWindow(HWND window);

// The screen's logical DPI, for what is laid out before a window exists.
int DpiOfScreen();

// Twips (1440 per inch) to pixels at dpi, rounded to the nearest pixel.
int TwipsToPixels(int twips, int dpi);

// A control's rectangle in pixels, each of its four values converted on its own.
RECT PixelRect(const TwipsRect& rect, int dpi);

// The outer size of a window with this style whose client area is exactly clientWidth x
// clientHeight pixels at dpi.
SIZE OuterSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, int dpi);

// The system's message font at dpi, the look of controls that name no font of their own.
LOGFONTW MessageFont(int dpi);

}  // namespace ui::win32
