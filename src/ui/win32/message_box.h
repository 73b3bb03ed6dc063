#pragma once
// The toolkit's modal message box with its one OK button.

#include <windows.h>

#include <string>

namespace ui::win32 {

// Shows text under title and returns when it has been dismissed. The box belongs to the window
// while that is on screen. Before the window is shown, or while it is minimised, an owned box
// would be hidden with it or have no taskbar button, so the box then stands on its own and is
// task-modal: the window takes no input meanwhile either way. icon is one of the MB_ICON...
// flags, or 0.
//
// The session ending dismisses the box as if OK had been pressed: WM_QUERYENDSESSION is answered
// yes, and WM_ENDSESSION, which the box may get in place of the hidden window, is handed on to
// window. Once the boxes have been dismissed so, no box is shown any more.
void ShowMessageBox(HWND window, const std::string& text, const std::string& title, UINT icon);

// Whether a box is on screen on this thread.
bool MessageBoxOpen();

// Dismisses the boxes on screen as if OK had been pressed, and makes ShowMessageBox return at once
// from now on: the program is being ended and nobody would answer them.
void DismissMessageBoxes();

}  // namespace ui::win32
