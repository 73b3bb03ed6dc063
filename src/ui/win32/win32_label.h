#pragma once
// A label on a STATIC control.

#include "ui/toolkit.h"
#include "ui/win32/control_font.h"

#include <windows.h>

#include <string>

namespace ui::win32 {

// The text as the static control is given it: every LF that is not already part of a CR LF
// becomes CR LF, the line end Windows' own text handling expects.
std::wstring DisplayText(const std::string& utf8);

// A static text without '&' prefixes; it keeps the UTF-8 it was given so that Text() returns it
// unchanged. Its font is the layout's, made smaller where the text would not fit inside it.
//
// While the display is held, a new text is only kept (Text() returns it at once) and the control
// shows the last one kept when the hold ends: a handler that builds the text in steps draws it
// once, as a toolkit that paints at its next paint event does. Under wine each text shown costs
// a repaint and a measurement of the text.
class Win32Label : public Label {
  public:
    Win32Label(HWND parent, int id, const LabelLayout& layout, int dpi);

    void SetText(const std::string& text) override;
    std::string Text() const override;

    void HoldDisplay();
    // Shows the text kept while held, and holds no longer.
    void ReleaseDisplay();
    // Shows the text kept while held, and stays held.
    void ShowKeptText();

    // Lays the label out again for a new DPI.
    void Rescale(int dpi);

  private:
    void Show();

    LabelLayout layout_;
    std::string text_;
    bool held_ = false;
    bool shown_ = false;
    HWND control_;
    int dpi_;
    ControlFont font_;
};

}  // namespace ui::win32
