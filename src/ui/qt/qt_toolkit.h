#pragma once
// The toolkit on Qt 6 Widgets.

#include "ui/toolkit.h"

#include <memory>

class QApplication;

namespace ui::qt {

class QtToolkit : public Toolkit {
  public:
    // Uses the application object that exists, or makes one from argc and argv.
    QtToolkit(int& argc, char** argv);
    std::unique_ptr<Window> CreateWindow(const WindowLayout& layout) override;
    int Run(Window& window) override;
    // Before the window is shown the box has no owner; it is modal to the whole program either way.
    void ShowMessage(const std::string& text, const std::string& title) override;
    [[noreturn]] void EndProgram(int status) override;

  private:
    std::shared_ptr<QApplication> application_;
};

}  // namespace ui::qt
