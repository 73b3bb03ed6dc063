#pragma once
// Showing a top-level window minimised from the start, on every platform Qt runs us on.

class QWidget;

namespace ui::qt {

// Shows the top-level `window`, not yet shown, minimised. On X11 (and elsewhere) it is mapped
// iconic straight away. On Wayland a compositor ignores a minimise asked for before the window
// has a frame (weston then shows it normally), so the window is shown and minimised as soon as
// its first frame is out: it may be seen for that one frame.
void ShowMinimised(QWidget& window);

}  // namespace ui::qt
