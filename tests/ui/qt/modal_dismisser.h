#pragma once
// Plays the user in front of a modal message box: while it lives, each message box that opens is
// noted and dismissed with its OK button.

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct SeenMessageBox {
    std::string title;
    std::string text;
    int buttons = 0;
    bool plainText = false;
    std::string informativeText;
    // Whether the label that shows the informative text takes it as plain text; true for none.
    bool informativePlainText = true;
};

class ModalDismisser {
  public:
    // `onSeen` runs while the box is still open, before it is dismissed.
    explicit ModalDismisser(std::function<void(const SeenMessageBox&)> onSeen = {})
        : onSeen_(std::move(onSeen)) {
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] { Look(); });
        poll_.start(5);
    }

    std::vector<SeenMessageBox> seen;

  private:
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        SeenMessageBox noted{box->windowTitle().toStdString(), box->text().toStdString(),
                             static_cast<int>(box->buttons().size()),
                             box->textFormat() == Qt::PlainText,
                             box->informativeText().toStdString()};
        for (const auto* label : box->findChildren<QLabel*>("qt_msgbox_informativelabel")) {
            if (label->textFormat() != Qt::PlainText) noted.informativePlainText = false;
        }
        seen.push_back(noted);
        if (onSeen_) onSeen_(noted);
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    }

    std::function<void(const SeenMessageBox&)> onSeen_;
    QTimer poll_;
};

}  // namespace testing_support
