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
// WM_QUERYENDSESSION to the box is answered yes, and WM_ENDSESSION, which the box may get in place
// of the hidden window, is handed on to window.
void ShowMessageBox(HWND window, const std::string& text, const std::string& title, UINT icon);

// Whether a box is on screen on this thread.
bool MessageBoxOpen();

// Dismisses the boxes on screen as if OK had been pressed, and makes ShowMessageBox return at once
// from now on: the program is being ended and nobody would answer them.
void DismissMessageBoxes();

// For the session's end while a box is up: dismisses the boxes, and goes on at once in whoever
// showed the innermost one, whose ShowMessageBox returns. The system may end the process as soon
// as the session-end message has its answer, so the message being handled now is left unanswered
// and the program is to end first: the caller's own way, or the normal close after its handler.
// Returns only when no box is up.
void DismissMessageBoxesForSessionEnd();

}  // namespace ui::win32
