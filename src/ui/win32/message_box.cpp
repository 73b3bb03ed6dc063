/*
 * Picks an owned or a free-standing box from the window's state at the moment of the call.
 */
#include "ui/win32/message_box.h"

#include "platform/utf.h"
#include "platform/windows_error.h"

#include <stdexcept>

namespace ui::win32 {

void ShowMessageBox(HWND window, const std::string& text, const std::string& title, UINT icon) {
    const bool owned = window && IsWindowVisible(window) && !IsIconic(window);
    const UINT style = MB_OK | icon | (owned ? 0 : MB_TASKMODAL | MB_SETFOREGROUND);
    // MessageBoxW returns zero only when no box could be shown; with MB_OK, dismissing it gives a
    // non-zero result.
    if (!MessageBoxW(owned ? window : nullptr, platform::ToWide(text).c_str(),
                     platform::ToWide(title).c_str(), style)) {
        throw std::runtime_error("cannot show the message \"" + text +
                                 "\": " + platform::WindowsErrorText(GetLastError()));
    }
}

}  // namespace ui::win32
