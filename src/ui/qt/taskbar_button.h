#pragma once
// Keeping a window's button off the taskbar.

class QWidget;

namespace ui::qt {

// Marks the top-level `window`, not yet shown, to have no taskbar button. Does so on X11 (the
// window manager reads _NET_WM_STATE when the window is mapped); elsewhere it does nothing.
void KeepOffTaskbar(QWidget& window);

}  // namespace ui::qt
