/*
 * Turns a layout font into a GDI font and keeps the handle a control is using. FontDescription
 * starts from the system's message font and overrides what the layout names. Apply makes a new
 * font only when the description differs from the one the current handle came from.
 */
#include "ui/win32/control_font.h"

#include "platform/utf.h"
#include "platform/windows_error.h"
#include "ui/win32/dpi_scale.h"

#include <cstring>
#include <stdexcept>

namespace ui::win32 {

LOGFONTW FontDescription(const Font& font, int dpi) {
    LOGFONTW description = MessageFont(dpi);
    if (!font.name.empty()) {
        const std::wstring name = platform::ToWide(font.name);
        // LF_FACESIZE counts the terminating null, which wcsncpy would leave out for a name that
        // fills the array.
        if (name.size() >= LF_FACESIZE) {
            throw std::invalid_argument("font name longer than " + std::to_string(LF_FACESIZE - 1) +
                                        " characters: " + font.name);
        }
        // wcsncpy also fills the rest of the array with zeros, so no remnant of the message font's
        // name upsets the byte comparison in MadeFrom.
        wcsncpy(description.lfFaceName, name.c_str(), LF_FACESIZE);
        description.lfCharSet = DEFAULT_CHARSET;
        description.lfWeight = FW_NORMAL;
        description.lfItalic = FALSE;
    }
    // 12 points at 96 dpi give a height of -16.
    if (font.pointSize > 0) {
        // A negative height asks for the character height, which is what a point size means.
        description.lfHeight = -MulDiv(font.pointSize, dpi, 72);
        description.lfWidth = 0;
    }
    if (font.bold) description.lfWeight = FW_BOLD;
    return description;
}

ControlFont::~ControlFont() {
    if (handle_) DeleteObject(handle_);
}

void ControlFont::Apply(HWND control, const Font& font, int dpi) {
    Apply(control, FontDescription(font, dpi));
}

HFONT ControlFont::MadeFrom(const LOGFONTW& description) const {
    return handle_ && std::memcmp(&description, &description_, sizeof description) == 0 ? handle_
                                                                                        : nullptr;
}

void ControlFont::Apply(HWND control, const LOGFONTW& description) {
    if (MadeFrom(description)) return;
    // Nothing has changed yet if this fails, so the control keeps its old font.
    HFONT created = CreateFontIndirectW(&description);
    if (!created) {
        throw std::runtime_error("cannot create the font " +
                                 platform::ToUtf8(description.lfFaceName) + ": " +
                                 platform::WindowsErrorText(GetLastError()));
    }
    // The control must have the new font before the old one is deleted, or it would hold a dead
    // handle.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(created), TRUE);
    if (handle_) DeleteObject(handle_);
    handle_ = created;
    description_ = description;
}

}  // namespace ui::win32
