/*
 * Puts a push button on a BUTTON child control, keeping its layout so that Rescale() can place it
 * again and its click handler for the window to call.
 */
#include "ui/win32/win32_button.h"

#include "platform/utf.h"
#include "ui/win32/child_control.h"

namespace ui::win32 {

Win32Button::Win32Button(HWND parent, int id, const ButtonLayout& layout, int dpi)
    : layout_(layout),
      control_(
          CreateChildControl(parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, id, layout.rect, dpi)) {
    font_.Apply(control_, Font{}, dpi);
    SetCaption(layout.caption);
}

void Win32Button::SetCaption(const std::string& caption) {
    // The conversion comes before caption_ changes, so if it throws, Caption() still matches the
    // control.
    SetWindowTextW(control_, platform::ToWide(caption).c_str());
    caption_ = caption;
}

std::string Win32Button::Caption() const { return caption_; }

void Win32Button::OnClick(std::function<void()> handler) { click_ = std::move(handler); }

void Win32Button::Rescale(int dpi) {
    PlaceChildControl(control_, layout_.rect, dpi);
    font_.Apply(control_, Font{}, dpi);
}

}  // namespace ui::win32
