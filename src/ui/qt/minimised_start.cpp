#include "ui/qt/minimised_start.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ui::qt {
namespace {

// Minimises its widget after the first expose of the widget's native window, then goes.
class MinimiseAfterFirstFrame : public QObject {
  public:
    MinimiseAfterFirstFrame(QWidget& widget, QWindow& window) : QObject(&window), widget_(&widget) {
        window.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose || !static_cast<QWindow*>(watched)->isExposed()) {
            return false;
        }
        watched->removeEventFilter(this);
        // The widget paints and commits its first frame while the expose is handled; the request
        // follows it on the same connection, once the expose is done.
        QTimer::singleShot(0, this, [this] {
            if (widget_ != nullptr && widget_->isVisible()) widget_->showMinimized();
            deleteLater();
        });
        return false;
    }

  private:
    QPointer<QWidget> widget_;
};

}  // namespace

void ShowMinimised(QWidget& window) {
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        window.showMinimized();
        return;
    }
    window.winId();  // makes the native window, so that no expose can come before the filter
    new MinimiseAfterFirstFrame(window, *window.windowHandle());
    window.show();
}

}  // namespace ui::qt
