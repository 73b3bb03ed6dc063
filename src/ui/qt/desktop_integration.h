// How the programs meet the desktop they run on: the icon of their windows, the menu entry those
// windows belong to, and no session bus started on their behalf.
#pragma once

namespace ui::qt {

// Once the QApplication exists and before its first window is shown: names the program's desktop
// entry (kelvora.desktop for "Kelvora", kelvora-minimiert.desktop for "Kelvora minimiert"), sets
// the window class and the window icon, and keeps the toolkit from starting a session bus.
void IntegrateWithDesktop();

}  // namespace ui::qt
