#pragma once
// A push button on a BUTTON control.

#include "ui/toolkit.h"
#include "ui/win32/control_font.h"
#include "ui/win32/win32_api.h"

#include <functional>
#include <string>

namespace ui::win32 {

// A push button in the system's message font. '&' in a caption marks the access key, as on every
// Windows button ("&&" shows one '&'); Caption() returns the caption exactly as it was set.
class Win32Button : public PushButton {
  public:
    Win32Button(HWND parent, int id, const ButtonLayout& layout, int dpi);

    void SetCaption(const std::string& caption) override;
    std::string Caption() const override;
    void OnClick(std::function<void()> handler) override;

    // The control, to match the window's BN_CLICKED notifications against.
    HWND Control() const { return control_; }
    // The Click handler; empty when none was given.
    const std::function<void()>& ClickHandler() const { return click_; }
    // Lays the button out again for a new DPI.
    void Rescale(int dpi);

  private:
    ButtonLayout layout_;
    std::string caption_;
    HWND control_;
    ControlFont font_;
    std::function<void()> click_;
};

}  // namespace ui::win32
