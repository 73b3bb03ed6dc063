#pragma once
// The toolkit's modal message box with its one OK button.

#include <QMessageBox>

#include <string>

namespace ui::qt {

// Shows text under title as plain text, modal to the whole program, and returns once the box has
// been dismissed: by the user, or by a termination request, after which the program ends the way
// its caller goes on. Once a request has come no box is shown any more, since nobody would answer
// it. objectName is for whoever has to find the box on screen. Details, when there are any, are
// the box's informative text, plain text too.
void ShowMessageBox(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                    const char* objectName, const std::string& details = {});

}  // namespace ui::qt
