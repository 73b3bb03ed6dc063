#pragma once
// The one QApplication, made when something first needs it rather than at program start: its X
// connection costs tens of milliseconds, and the LCD can be written before that.

#include <memory>

class QApplication;

namespace ui::qt {

// Keeps the program's arguments for the application object while it lives, and keeps the object
// made from them until it goes; argc and argv must outlive it. The latest one made counts.
class ApplicationArguments {
  public:
    ApplicationArguments(int& argc, char** argv);
    ~ApplicationArguments();
    ApplicationArguments(const ApplicationArguments&) = delete;
    ApplicationArguments& operator=(const ApplicationArguments&) = delete;
};

// The application object that exists, or one made now from the kept arguments; nullptr when
// there is neither. Whoever holds the pointer keeps the object alive.
std::shared_ptr<QApplication> ApplicationOnDemand();

}  // namespace ui::qt
