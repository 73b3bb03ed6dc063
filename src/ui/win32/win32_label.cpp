/*
 * Shows a text in a STATIC control. SetText() keeps the UTF-8 at once, but the control gets it
 * only through Show(): immediately or, during a hold, at the next ShowKeptText() or
 * ReleaseDisplay(). shown_ tells whether the control has the kept text, so a hold without a new
 * text redraws nothing.
 */
#include "ui/win32/win32_label.h"

#include "platform/utf.h"
#include "ui/win32/child_control.h"
#include "ui/win32/label_font.h"

namespace ui::win32 {

std::wstring DisplayText(const std::string& utf8) {
    const std::wstring wide = platform::ToWide(utf8);
    std::wstring shown;
    shown.reserve(wide.size() + wide.size() / 8);
    for (size_t i = 0; i < wide.size(); ++i) {
        // The test for i == 0 also keeps wide[i - 1] in range: LF, CR LF becomes CR LF, CR LF.
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) shown += L'\r';
        shown += wide[i];
    }
    return shown;
}

Win32Label::Win32Label(HWND parent, int id, const LabelLayout& layout, int dpi)
    : layout_(layout),
      control_(CreateChildControl(parent, L"STATIC",
                                  SS_LEFT | SS_NOPREFIX | (layout.singleLineBorder ? WS_BORDER : 0),
                                  id, layout.rect, dpi)),
      dpi_(dpi) {
    SetText(layout.text);
}

void Win32Label::SetText(const std::string& text) {
    text_ = text;
    shown_ = false;
    if (!held_) Show();
}

void Win32Label::HoldDisplay() { held_ = true; }

void Win32Label::ReleaseDisplay() {
    held_ = false;
    ShowKeptText();
}

void Win32Label::ShowKeptText() {
    if (!shown_) Show();
}

void Win32Label::Show() {
    const std::wstring shown = DisplayText(text_);
    // The font first, so the control draws the new text only once and never cut.
    const LOGFONTW asked = FontDescription(layout_.font, dpi_);
    font_.Apply(control_, FittingFont(control_, asked, shown, font_.MadeFrom(asked)));
    SetWindowTextW(control_, shown.c_str());
    shown_ = true;
}

std::string Win32Label::Text() const { return text_; }

void Win32Label::Rescale(int dpi) {
    dpi_ = dpi;
    PlaceChildControl(control_, layout_.rect, dpi);
    // Fits the font to the kept text but leaves shown_ alone, so a text still held stays pending
    // for Show().
    font_.Apply(control_,
                FittingFont(control_, FontDescription(layout_.font, dpi), DisplayText(text_)));
}

}  // namespace ui::win32
