#pragma once
// The toolkit on Qt 6 Widgets.

#include "ui/qt/application.h"
#include "ui/toolkit.h"

#include <memory>

namespace ui::qt {

class QtToolkit : public Toolkit {
  public:
    // Uses the application object that exists, or makes one from argc and argv once something
    // needs it: a message box, or Run() after Load.
    QtToolkit(int& argc, char** argv);
    std::unique_ptr<Window> CreateMainWindow(const WindowLayout& layout) override;
    int Run(Window& window) override;
    // Before the window is shown the box has no owner; it is modal to the whole program either way.
    // A termination request dismisses it: the caller goes on, and the window closes the normal way
    // once the handler has returned, unless the caller ends the program first.
    using Toolkit::ShowMessage;
    void ShowMessage(const std::string& text, const std::string& title,
                     const std::string& details) override;
    [[noreturn]] void EndProgram(int status) override;
    void OnUncaughtFailure(std::function<void()> handler) override;

  private:
    ApplicationArguments arguments_;
};

}  // namespace ui::qt
