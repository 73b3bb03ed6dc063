#pragma once
// The font a control is drawn in, made for the DPI the window is shown at.

#include "ui/toolkit.h"

#include <windows.h>

namespace ui::win32 {

// The font description for font at dpi: its name, a height of pointSize at dpi and its weight.
// A font without a name or a size takes those from the system's message font.
LOGFONTW FontDescription(const Font& font, int dpi);

// A control's font. The control only borrows the handle, so it lives here and goes when the
// control has a new one or this object goes.
class ControlFont {
  public:
    ControlFont() = default;
    ~ControlFont();
    ControlFont(const ControlFont&) = delete;
    ControlFont& operator=(const ControlFont&) = delete;

    // Makes the font for font at dpi and gives it to the control, which redraws with it.
    void Apply(HWND control, const Font& font, int dpi);
    // The same for a font description; the control keeps its font when it already has this one.
    void Apply(HWND control, const LOGFONTW& description);
    // The font given to the control when it was made from this description, otherwise null.
    HFONT MadeFrom(const LOGFONTW& description) const;

  private:
    HFONT handle_ = nullptr;
    LOGFONTW description_{};  // what handle_ was made from
};

}  // namespace ui::win32
