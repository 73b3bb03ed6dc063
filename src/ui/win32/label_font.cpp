#include "ui/win32/label_font.h"

namespace ui::win32 {
namespace {

// Whether the text in this font fits the control's client area, measured the way a left-aligned
// static control lays it out, but without its word wrapping, which would hide a line too long.
bool FitsIn(HDC dc, const RECT& client, HFONT font, const std::wstring& text) {
    HGDIOBJ previous = SelectObject(dc, font);
    RECT needed{0, 0, client.right - client.left, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | DT_LEFT | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, previous);
    return needed.right - needed.left <= client.right - client.left &&
           needed.bottom - needed.top <= client.bottom - client.top;
}

// The same for a font made from the description for the measurement.
bool Fits(HDC dc, const RECT& client, const LOGFONTW& description, const std::wstring& text) {
    HFONT font = CreateFontIndirectW(&description);
    if (!font) return true;  // nothing to measure with; the control keeps the asked font
    const bool fits = FitsIn(dc, client, font, text);
    DeleteObject(font);
    return fits;
}

LOGFONTW WithHeight(LOGFONTW description, int pixels) {
    description.lfHeight = -pixels;
    description.lfWidth = 0;
    return description;
}

}  // namespace

LOGFONTW FittingFont(HWND control, const LOGFONTW& asked, const std::wstring& text,
                     HFONT askedFont) {
    if (text.empty() || asked.lfHeight >= 0) return asked;
    RECT client;
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    if (!dc) return asked;
    LOGFONTW fitting = asked;
    if (!(askedFont ? FitsIn(dc, client, askedFont, text) : Fits(dc, client, asked, text))) {
        // The largest character height that fits, between one pixel and the asked height; a text
        // that fits at no height keeps the smallest.
        int fits = 1;
        int tooLarge = -asked.lfHeight;
        while (tooLarge - fits > 1) {
            const int middle = (fits + tooLarge) / 2;
            if (Fits(dc, client, WithHeight(asked, middle), text)) {
                fits = middle;
            } else {
                tooLarge = middle;
            }
        }
        fitting = WithHeight(asked, fits);
    }
    ReleaseDC(control, dc);
    return fitting;
}

}  // namespace ui::win32
