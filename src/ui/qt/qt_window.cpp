#include "ui/qt/qt_window.h"

#include "ui/qt/application.h"
#include "ui/qt/label_font.h"
#include "ui/qt/line_label.h"
#include "ui/qt/minimised_start.h"
#include "ui/qt/taskbar_button.h"
#include "ui/qt/termination_requests.h"
#include "ui/qt/twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace ui::qt {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Fixed in size as well as placed: a control whose size can change has its window lay it out
// anew (a posted layout request, so a wake of the event loop) at every text it is given.
void Place(QWidget& widget, const TwipsRect& rect, double dpiX, double dpiY) {
    widget.setGeometry(TwipsToPixels(rect.left, dpiX), TwipsToPixels(rect.top, dpiY),
                       TwipsToPixels(rect.width, dpiX), TwipsToPixels(rect.height, dpiY));
    widget.setFixedSize(widget.size());
}

// The window between its Load and its Unload. When the connection to the display breaks (a
// session whose display server ends before its programs at log-out), Qt ends the process with
// exit() from inside the event loop; the unload handler still runs then, from exit, so the device
// is released and the LCD switched off. EndProcess ends with _Exit and is not seen here.
QtWindow* runningWindow = nullptr;

void UnloadRunningWindowAtExit() {
    if (runningWindow != nullptr) runningWindow->UnloadAtExit();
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

QtLabel::QtLabel(const LabelLayout& layout)
    : layout_(layout), widest_(FromUtf8(layout.widestText)), text_(layout.text) {
    widest_.Widen(FromUtf8(text_));
}

void QtLabel::Realise(QWidget& parent, double dpiX, double dpiY) {
    label_ = new LineLabel(&parent);
    label_->setObjectName(FromUtf8(layout_.name));
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Only an LF breaks a line: a line too long for the label is cut at its edge rather than
    // wrapped, which would push the last line out of sight.
    label_->setWordWrap(false);
    if (layout_.singleLineBorder) {
        label_->setFrameShape(QFrame::Box);
        label_->setFrameShadow(QFrame::Plain);
        label_->setLineWidth(1);
    }
    font_ = AskedFont(label_->font(), layout_.font);
    Place(*label_, layout_.rect, dpiX, dpiY);
    label_->setText(FromUtf8(text_));
    fit_.Apply(*label_, font_, widest_);
    label_->show();
}

void QtLabel::SetText(const std::string& text) {
    text_ = text;
    const QString shown = FromUtf8(text);
    widest_.Widen(shown);
    if (label_ == nullptr) return;
    label_->ShowText(shown);
    // Only measures when the widest lines, the font or the screen changed: shaping the text is
    // most of what a text change would cost otherwise.
    fit_.Apply(*label_, font_, widest_);
}

QtPushButton::QtPushButton(const ButtonLayout& layout, NotificationQueue& queue)
    : layout_(layout), queue_(queue), caption_(layout.caption) {}

void QtPushButton::Realise(QWidget& parent, double dpiX, double dpiY) {
    button_ = new QPushButton(&parent);
    button_->setObjectName(FromUtf8(layout_.name));
    button_->setAutoDefault(false);
    button_->setFont(WithSansSerifFallback(button_->font()));
    Place(*button_, layout_.rect, dpiX, dpiY);
    button_->setText(FromUtf8(caption_));
    QObject::connect(button_, &QPushButton::clicked, button_, [this] {
        queue_.Post([this] {
            if (click_) click_();
        });
    });
    button_->show();
}

void QtPushButton::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (button_ != nullptr) button_->setText(FromUtf8(caption));
}

QtTimer::QtTimer(const std::string& name, NotificationQueue& queue) : name_(name), queue_(queue) {}

void QtTimer::Realise(QObject& parent) {
    timer_ = new QTimer(&parent);
    timer_->setObjectName(FromUtf8(name_));
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Expired(); });
    if (!enabled_ || interval_ == 0) return;
    // Rounded up, so the first tick is never early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        armedAt_ + std::chrono::milliseconds(interval_) - std::chrono::steady_clock::now());
    timer_->start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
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
        if (timer_ != nullptr) timer_->stop();
    }
}

void QtTimer::Stop() {
    enabled_ = false;
    ++armedGeneration_;
    if (timer_ != nullptr) timer_->stop();
}

void QtTimer::Arm() {
    ++armedGeneration_;
    armedAt_ = std::chrono::steady_clock::now();
    if (timer_ == nullptr) return;  // Realise() starts it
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

QtWindow::QtWindow(const WindowLayout& layout) : layout_(layout) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) Realise();
}

void QtWindow::Realise() {
    application_ = ApplicationOnDemand();
    if (application_ == nullptr) throw std::logic_error("A window needs the toolkit to be shown");
    // The layout is in twips of the screen's logical resolution; with high-DPI scaling Qt reports
    // 96 here and scales the pixels itself.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        dpiX_ = screen->logicalDotsPerInchX();
        dpiY_ = screen->logicalDotsPerInchY();
    }

    widget_ = std::make_unique<WindowWidget>([this] { return CloseRequested(); });
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowCloseButtonHint;
    if (layout_.maximiseButton) flags |= Qt::WindowMaximizeButtonHint;
    widget_->setWindowFlags(flags);
    widget_->setWindowTitle(FromUtf8(layout_.caption));
    widget_->setFixedSize(TwipsToPixels(layout_.clientWidth, dpiX_),
                          TwipsToPixels(layout_.clientHeight, dpiY_));
    for (auto& label : labels_) label->Realise(*widget_, dpiX_, dpiY_);
    for (auto& button : buttons_) button->Realise(*widget_, dpiX_, dpiY_);
    for (auto& timer : timers_) timer->Realise(*widget_);
}

QtWindow::~QtWindow() {
    if (runningWindow == this) runningWindow = nullptr;
    // The controls hold pointers into the widget tree; drop them before the widgets go.
    timers_.clear();
    buttons_.clear();
    labels_.clear();
    widget_.reset();
}

Label& QtWindow::AddLabel(const LabelLayout& layout) {
    QtLabel& label = *labels_.emplace_back(std::make_unique<QtLabel>(layout));
    if (widget_) label.Realise(*widget_, dpiX_, dpiY_);
    return label;
}

PushButton& QtWindow::AddButton(const ButtonLayout& layout) {
    QtPushButton& button = *buttons_.emplace_back(std::make_unique<QtPushButton>(layout, queue_));
    if (widget_) button.Realise(*widget_, dpiX_, dpiY_);
    return button;
}

Timer& QtWindow::AddTimer(const std::string& name) {
    QtTimer& timer = *timers_.emplace_back(std::make_unique<QtTimer>(name, queue_));
    if (widget_) timer.Realise(*widget_);
    return timer;
}

int QtWindow::Run() {
    if (ran_) throw std::logic_error("A window is run only once");
    ran_ = true;

    // A request while a handler's message box is up dismisses the box as well; the close waits
    // for the handler.
    WatchTerminationRequests();
    const TerminationListener closeOnRequest([this] { RequestClose(); });

    queue_.Deliver([this] {
        if (load_) load_();
    });
    // Registered after Load, which loads the device library: exit runs the handlers in reverse
    // order, so this one comes before the library's own clean-up.
    static const bool unloadsAtExit = std::atexit(UnloadRunningWindowAtExit) == 0;
    if (unloadsAtExit) runningWindow = this;
    if (TerminationRequested()) RequestClose();
    // What came during Load follows it, once the window is shown; a window that was asked to
    // close meanwhile is never shown, nor even made.
    if (!closeRequested_) {
        if (!widget_) Realise();
        Show();
    }
    queue_.Open();

    if (!unloaded_) {
        inEventLoop_ = true;
        QApplication::exec();
        inEventLoop_ = false;
    }
    // The loop can also end without a close (the session ending, say); the device is still to
    // be released then.
    if (!unloaded_) queue_.Deliver([this] { Unload(); });
    runningWindow = nullptr;
    return 0;
}

void QtWindow::UnloadAtExit() {
    runningWindow = nullptr;
    if (unloaded_) return;
    unloaded_ = true;
    if (unload_) unload_();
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
    if (widget_) widget_->hide();
    if (inEventLoop_) QApplication::exit(0);
}

void QtWindow::Show() {
    switch (layout_.startState) {
        case StartState::Normal:
            widget_->show();
            break;
        case StartState::Minimised:
            ShowMinimised(*widget_);
            break;
        case StartState::MinimisedWithoutTaskbarButton:
            KeepOffTaskbar(*widget_);
            ShowMinimised(*widget_);
            break;
    }
}

}  // namespace ui::qt
