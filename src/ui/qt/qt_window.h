#pragma once
// The program's window and its controls on Qt Widgets.

#include "ui/qt/label_font.h"
#include "ui/qt/notification_queue.h"
#include "ui/toolkit.h"

#include <QFont>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QPushButton;
class QTimer;

namespace ui::qt {

class LineLabel;

// The top-level widget; hands close requests to its owner, which decides whether they are taken.
class WindowWidget : public QWidget {
  public:
    explicit WindowWidget(std::function<bool()> onClose);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<bool()> onClose_;
};

// A plain-text label (a QLabel that repaints only its changed lines) placed and styled from its
// layout. Until its window is realised it only keeps its text.
class QtLabel : public Label {
  public:
    explicit QtLabel(const LabelLayout& layout);
    void SetText(const std::string& text) override;
    std::string Text() const override { return text_; }
    // Makes the label widget, showing the text set so far.
    void Realise(QWidget& parent, double dpiX, double dpiY);
    // How many times its font was fitted to its text.
    int FontFits() const { return fit_.Fits(); }

  private:
    LabelLayout layout_;
    LineLabel* label_ = nullptr;  // none until realised
    QFont font_;                  // as the layout asks; shown smaller where the text needs it
    WidestLines widest_;          // the layout's widest text and every text set since
    LabelFontFit fit_;
    std::string text_;  // as set, so it reads back byte for byte
};

// A QPushButton whose clicks go through the notification queue. Until its window is realised it
// only keeps its caption.
class QtPushButton : public PushButton {
  public:
    QtPushButton(const ButtonLayout& layout, NotificationQueue& queue);
    // An '&' marks the next character as the keyboard mnemonic, and "&&" shows one '&', as on
    // every desktop toolkit; Caption() still returns the caption as it was set.
    void SetCaption(const std::string& caption) override;
    std::string Caption() const override { return caption_; }
    void OnClick(std::function<void()> handler) override { click_ = std::move(handler); }
    // Makes the QPushButton with the caption set so far.
    void Realise(QWidget& parent, double dpiX, double dpiY);

  private:
    ButtonLayout layout_;
    NotificationQueue& queue_;
    QPushButton* button_ = nullptr;  // none until realised
    std::string caption_;
    std::function<void()> click_;
};

// A single-shot timer armed again at each tick, so consecutive ticks are never closer than the
// interval even when one was delivered late. An interval of 0 gives no ticks at all; a negative
// one is refused with std::invalid_argument. Until its window is realised it keeps its state and
// the moment its interval began, so the first tick still comes one interval after that.
class QtTimer : public Timer {
  public:
    QtTimer(const std::string& name, NotificationQueue& queue);
    void SetInterval(int milliseconds) override;
    int Interval() const override { return interval_; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return enabled_; }
    void OnTick(std::function<void()> handler) override { tick_ = std::move(handler); }
    // Stops for good: the window has unloaded.
    void Stop();
    // Makes the QTimer; an enabled timer runs for what is left of its interval.
    void Realise(QObject& parent);

  private:
    // Starts the interval from now.
    void Arm();
    // The interval has passed: a tick for the queue.
    void Expired();

    std::string name_;
    QTimer* timer_ = nullptr;  // none until realised
    NotificationQueue& queue_;
    int interval_ = 0;
    bool enabled_ = false;
    std::chrono::steady_clock::time_point armedAt_;  // when the running interval began
    unsigned armedGeneration_ = 0;  // tells a tick kept in the queue from one armed later
    std::function<void()> tick_;
};

// The fixed-size top-level window with its controls, and the run from Load to Unload. Its widgets
// are made as soon as an application object exists; without one they wait until Run() has
// delivered Load, so Load does not wait for the X connection.
class QtWindow : public Window {
  public:
    explicit QtWindow(const WindowLayout& layout);
    ~QtWindow() override;
    Label& AddLabel(const LabelLayout& layout) override;
    PushButton& AddButton(const ButtonLayout& layout) override;
    Timer& AddTimer(const std::string& name) override;
    void OnLoad(std::function<void()> handler) override { load_ = std::move(handler); }
    void OnUnload(std::function<void()> handler) override { unload_ = std::move(handler); }

    // Load, show, the event loop until the window has unloaded; returns the exit status.
    int Run();
    // The unload handler alone, for a process that Qt ends with exit() while the window runs.
    void UnloadAtExit();

  private:
    // The close button or a close from outside; returns whether the window may go at once.
    bool CloseRequested();
    // Unload as soon as no handler runs.
    void RequestClose();
    // Unload proper: timers stop, the handler runs, the window goes and the loop ends.
    void Unload();
    // Makes the widgets from the state kept so far, and the application object if need be.
    void Realise();
    // Shows the window in its start state.
    void Show();

    std::shared_ptr<QApplication> application_;  // outlives every widget
    WindowLayout layout_;
    double dpiX_ = 96.0;
    double dpiY_ = 96.0;
    NotificationQueue queue_;
    std::unique_ptr<WindowWidget> widget_;
    std::vector<std::unique_ptr<QtLabel>> labels_;
    std::vector<std::unique_ptr<QtPushButton>> buttons_;
    std::vector<std::unique_ptr<QtTimer>> timers_;
    std::function<void()> load_;
    std::function<void()> unload_;
    bool ran_ = false;
    bool inEventLoop_ = false;
    bool closeRequested_ = false;
    bool unloaded_ = false;
};

}  // namespace ui::qt
