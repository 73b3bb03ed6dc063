/*
 * Creates child controls and moves them later. Both paths take their pixels from PixelRect, so the
 * same rect at the same dpi lands on the same pixels either way.
 */
#include "ui/win32/child_control.h"

#include "platform/utf.h"
#include "platform/windows_error.h"
#include "ui/win32/dpi_scale.h"

#include <stdexcept>

namespace ui::win32 {

HWND CreateChildControl(HWND parent, const wchar_t* windowClass, DWORD style, int id,
                        const TwipsRect& rect, int dpi) {
    const RECT pixels = PixelRect(rect, dpi);
    // For a child window the menu parameter carries the control's id, hence the cast.
    HWND control = CreateWindowExW(
        0, windowClass, L"", WS_CHILD | WS_VISIBLE | style, pixels.left, pixels.top,
        pixels.right - pixels.left, pixels.bottom - pixels.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!control) {
        throw std::runtime_error("cannot create a " + platform::ToUtf8(windowClass) +
                                 " control: " + platform::WindowsErrorText(GetLastError()));
    }
    return control;
}

void PlaceChildControl(HWND control, const TwipsRect& rect, int dpi) {
    const RECT pixels = PixelRect(rect, dpi);
    // SWP_NOZORDER makes the null second argument ignored, so the control keeps its place in the
    // stacking and tab order.
    SetWindowPos(control, nullptr, pixels.left, pixels.top, pixels.right - pixels.left,
                 pixels.bottom - pixels.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace ui::win32
