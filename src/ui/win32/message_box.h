#pragma once
// The toolkit's modal message box with its one OK button.

#include "ui/win32/win32_api.h"

#include <string>

namespace ui::win32 {

// Shows text under title and returns when the user has dismissed it. The box belongs to the
// window while that is on screen. Before the window is shown, or while it is minimised, an owned
// box would be hidden with it or have no taskbar button, so the box then stands on its own and
// is task-modal: the window takes no input meanwhile either way. icon is one of the MB_ICON...
// flags, or 0.
void ShowMessageBox(HWND window, const std::string& text, const std::string& title, UINT icon);

}  // namespace ui::win32
