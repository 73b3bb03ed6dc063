#pragma once
// A label's font at a size at which its whole text fits inside the control, whatever font the
// system gave for the name (a substitution or another scaling can make it wider or taller).

#include <windows.h>

#include <string>

namespace ui::win32 {

// `asked` where the text, as the static control draws it, fits the control's client area at that
// character height; otherwise the same font at the largest smaller height, in whole pixels, at
// which it fits. A description without a character height (lfHeight >= 0) is kept as it is.
// askedFont, when given, is a font made from `asked`: the common case, a text that fits, is then
// measured without making a font (a label gets a new text four times a refresh).
LOGFONTW FittingFont(HWND control, const LOGFONTW& asked, const std::wstring& text,
                     HFONT askedFont = nullptr);

}  // namespace ui::win32
