#pragma once
// The toolkit on plain Win32.

#include "ui/toolkit.h"

namespace ui::win32 {

// Windows, message boxes and the program's end on user32. Everything runs on the thread that made
// the toolkit.
class Win32Toolkit : public Toolkit {
  public:
    Win32Toolkit();

    std::unique_ptr<Window> CreateMainWindow(const WindowLayout& layout) override;
    // Takes a window this toolkit made.
    int Run(Window& window) override;
    using Toolkit::ShowMessage;
    // Details are a paragraph of their own below the text.
    void ShowMessage(const std::string& text, const std::string& title,
                     const std::string& details) override;
    [[noreturn]] void EndProgram(int status) override;
    void OnUncaughtFailure(std::function<void()> handler) override;
};

}  // namespace ui::win32
