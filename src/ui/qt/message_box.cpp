#include "ui/qt/message_box.h"

#include "ui/qt/application.h"
#include "ui/qt/termination_requests.h"

#include <QApplication>
#include <QString>

namespace ui::qt {

void ShowMessageBox(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                    const char* objectName) {
    WatchTerminationRequests();
    if (TerminationRequested()) return;
    const std::shared_ptr<QApplication> application = ApplicationOnDemand();
    if (application == nullptr) return;  // no toolkit to show it with
    QMessageBox box(icon, QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok);
    box.setObjectName(QString::fromUtf8(objectName));
    box.setTextFormat(Qt::PlainText);
    const TerminationListener dismiss([&box] { box.done(QMessageBox::Ok); });
    box.exec();
}

}  // namespace ui::qt
