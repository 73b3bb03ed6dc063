#include "ui/qt/qt_window.h"

#include "platform/termination_signals.h"
#include "ui/qt/taskbar_button.h"
#include "ui/qt/twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <stdexcept>

namespace ui::qt {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void Place(QWidget& widget, const TwipsRect& rect, double dpiX, double dpiY) {
    widget.setGeometry(TwipsToPixels(rect.left, dpiX), TwipsToPixels(rect.top, dpiY),
                       TwipsToPixels(rect.width, dpiX), TwipsToPixels(rect.height, dpiY));
}

}  // namespace

WindowWidget::WindowWidget(std::function<bool()> onClose) : onClose_(std::move(onClose)) {}

void WindowWidget::closeEvent(QCloseEvent* event) {
    if (onClose_()) {
        event->accept();
    } else {
        event->ignore();
    }
}

QtLabel::QtLabel(QWidget& parent, const LabelLayout& layout, double dpiX, double dpiY)
    : label_(new QLabel(&parent)) {
    label_->setObjectName(FromUtf8(layout.name));
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Only an LF breaks a line: a line too long for the label is cut at its edge rather than
    // wrapped, which would push the last line out of sight.
    label_->setWordWrap(false);
    if (layout.singleLineBorder) {
        label_->setFrameShape(QFrame::Box);
        label_->setFrameShadow(QFrame::Plain);
        label_->setLineWidth(1);
    }
    QFont font = label_->font();
    if (!layout.font.name.empty()) font.setFamilies({FromUtf8(layout.font.name)});
    if (layout.font.pointSize > 0) font.setPointSize(layout.font.pointSize);
    font.setBold(layout.font.bold);
    label_->setFont(font);
    Place(*label_, layout.rect, dpiX, dpiY);
    SetText(layout.text);
    label_->show();
}

void QtLabel::SetText(const std::string& text) {
    text_ = text;
    label_->setText(FromUtf8(text));
}

QtPushButton::QtPushButton(QWidget& parent, const ButtonLayout& layout, double dpiX, double dpiY,
                           NotificationQueue& queue)
    : button_(new QPushButton(&parent)) {
    button_->setObjectName(FromUtf8(layout.name));
    button_->setAutoDefault(false);
    Place(*button_, layout.rect, dpiX, dpiY);
    SetCaption(layout.caption);
    QObject::connect(button_, &QPushButton::clicked, button_, [this, &queue] {
        queue.Post([this] {
            if (click_) click_();
        });
    });
    button_->show();
}

void QtPushButton::SetCaption(const std::string& caption) {
    caption_ = caption;
    button_->setText(FromUtf8(caption));
}

QtTimer::QtTimer(QObject& parent, const std::string& name, NotificationQueue& queue)
    : timer_(new QTimer(&parent)), queue_(queue) {
    timer_->setObjectName(FromUtf8(name));
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Expired(); });
}

void QtTimer::SetInterval(int milliseconds) {
    if (milliseconds < 0) {
        throw std::invalid_argument(
            "A timer interval cannot be negative: " + std::to_string(milliseconds) + " ms");
    }
    interval_ = milliseconds;
    if (enabled_) Arm();
}

void QtTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;  // enabling a running timer keeps its interval going
    enabled_ = enabled;
    if (enabled_) {
        Arm();
    } else {
        ++armedGeneration_;
        timer_->stop();
    }
}

void QtTimer::Stop() {
    enabled_ = false;
    ++armedGeneration_;
    timer_->stop();
}

void QtTimer::Arm() {
    ++armedGeneration_;
    if (interval_ > 0) {
        timer_->start(interval_);
    } else {
        timer_->stop();
    }
}

void QtTimer::Expired() {
    queue_.Post([this, generation = armedGeneration_] {
        if (!enabled_ || generation != armedGeneration_) return;  // disabled or rearmed meanwhile
        Arm();
        if (tick_) tick_();
    });
}

QtWindow::QtWindow(std::shared_ptr<QApplication> application, const WindowLayout& layout)
    : application_(std::move(application)), layout_(layout) {
    // The layout is in twips of the screen's logical resolution; with high-DPI scaling Qt reports
    // 96 here and scales the pixels itself.
    QScreen* screen = QGuiApplication::primaryScreen();
    dpiX_ = screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
    dpiY_ = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;

    widget_ = std::make_unique<WindowWidget>([this] { return CloseRequested(); });
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowCloseButtonHint;
    if (layout.maximiseButton) flags |= Qt::WindowMaximizeButtonHint;
    widget_->setWindowFlags(flags);
    widget_->setWindowTitle(FromUtf8(layout.caption));
    widget_->setFixedSize(TwipsToPixels(layout.clientWidth, dpiX_),
                          TwipsToPixels(layout.clientHeight, dpiY_));
}

QtWindow::~QtWindow() {
    // The controls hold pointers into the widget tree; drop them before the widgets go.
    timers_.clear();
    buttons_.clear();
    labels_.clear();
    widget_.reset();
}

Label& QtWindow::AddLabel(const LabelLayout& layout) {
    return *labels_.emplace_back(std::make_unique<QtLabel>(*widget_, layout, dpiX_, dpiY_));
}

PushButton& QtWindow::AddButton(const ButtonLayout& layout) {
    return *buttons_.emplace_back(
        std::make_unique<QtPushButton>(*widget_, layout, dpiX_, dpiY_, queue_));
}

Timer& QtWindow::AddTimer(const std::string& name) {
    return *timers_.emplace_back(std::make_unique<QtTimer>(*widget_, name, queue_));
}

int QtWindow::Run() {
    if (ran_) throw std::logic_error("A window is run only once");
    ran_ = true;

    QSocketNotifier terminationRequests(platform::WatchTerminationRequests(),
                                        QSocketNotifier::Read);
    QObject::connect(&terminationRequests, &QSocketNotifier::activated, widget_.get(), [this] {
        if (platform::TakeTerminationRequests()) RequestClose();
    });

    queue_.Deliver([this] {
        if (load_) load_();
    });
    if (platform::TakeTerminationRequests()) RequestClose();
    // What came during Load follows it, once the window is shown; a window that was asked to
    // close meanwhile is never shown.
    if (!closeRequested_) Show();
    queue_.Open();

    if (!unloaded_) {
        inEventLoop_ = true;
        QApplication::exec();
        inEventLoop_ = false;
    }
    // The loop can also end without a close (the session ending, say); the device is still to
    // be released then.
    if (!unloaded_) queue_.Deliver([this] { Unload(); });
    return 0;
}

bool QtWindow::CloseRequested() {
    if (unloaded_) return true;
    const bool now = queue_.Idle();
    RequestClose();
    return now;  // when a handler is running, the close waits for it and the window stays
}

void QtWindow::RequestClose() {
    closeRequested_ = true;
    queue_.Post([this] { Unload(); });
}

void QtWindow::Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    queue_.Shut();
    for (auto& timer : timers_) timer->Stop();
    if (unload_) unload_();
    widget_->hide();
    if (inEventLoop_) QApplication::exit(0);
}

void QtWindow::Show() {
    switch (layout_.startState) {
        case StartState::Normal:
            widget_->show();
            break;
        case StartState::Minimised:
            widget_->showMinimized();
            break;
        case StartState::MinimisedWithoutTaskbarButton:
            KeepOffTaskbar(*widget_);
            widget_->showMinimized();
            break;
    }
}

}  // namespace ui::qt
