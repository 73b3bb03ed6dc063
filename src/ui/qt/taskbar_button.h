#pragma once
// Keeping a window's button off the taskbar.

class QWidget;

namespace ui::qt {

// Keeps the top-level `window`, not yet shown, off the taskbar once it is shown. On X11 it asks
// the window manager, as soon as that has taken the window in (set its WM_STATE), to add
// _NET_WM_STATE_SKIP_TASKBAR: a window that carries the state when it is mapped is shown normally
// by some window managers even when it asked to start iconic (mutter), and one that asks after
// being made iconic stays iconic on all of them. Elsewhere it does nothing.
void KeepOffTaskbar(QWidget& window);

}  // namespace ui::qt
