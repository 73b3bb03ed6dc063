#include "ui/qt/message_box.h"

#include "ui/qt/application.h"
#include "ui/qt/termination_requests.h"

#include <QApplication>
#include <QLabel>
#include <QString>

namespace ui::qt {

namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void ShowMessageBox(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                    const char* objectName, const std::string& details) {
    WatchTerminationRequests();
    if (TerminationRequested()) return;
    const std::shared_ptr<QApplication> application = ApplicationOnDemand();
    if (application == nullptr) return;  // no toolkit to show it with
    QMessageBox box(icon, FromUtf8(title), FromUtf8(text), QMessageBox::Ok);
    box.setObjectName(QString::fromUtf8(objectName));
    box.setTextFormat(Qt::PlainText);
    if (!details.empty()) {
        box.setInformativeText(FromUtf8(details));
        // The box's own label for it would take a path with "<" in it for markup.
        for (auto* label : box.findChildren<QLabel*>("qt_msgbox_informativelabel"))
            label->setTextFormat(Qt::PlainText);
    }
    const TerminationListener dismiss([&box] { box.done(QMessageBox::Ok); });
    box.exec();
}

}  // namespace ui::qt
