#pragma once
// Making and placing the controls inside the window.

#include "ui/toolkit.h"
#include "ui/win32/win32_api.h"

namespace ui::win32 {

// Creates a visible child control of windowClass at rect (twips, scaled to dpi); throws with the
// system's reason when it cannot.
HWND CreateChildControl(HWND parent, const wchar_t* windowClass, DWORD style, int id,
                        const TwipsRect& rect, int dpi);

// Moves the control to rect (twips) at dpi.
void PlaceChildControl(HWND control, const TwipsRect& rect, int dpi);

}  // namespace ui::win32
