#pragma once
// The window toolkit operations the program relies on, behind one small interface.
// Implemented on Qt 6 Widgets (ui/qt) and on plain Win32 (ui/win32); tests use a fake.
//
// Every notification arrives on the one UI thread, one at a time, and a handler runs to its end
// before the next is delivered. Every handler call is guarded: a failure that a handler does not
// catch shows the toolkit's own error message naming it and ends the program with a non-zero
// status.

#include <functional>
#include <memory>
#include <string>

namespace ui {

// Positions and sizes are in twips: 1440 per inch, scaled by the screen's logical DPI, so 15 twips
// make one pixel at 96 dpi.
struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct Font {
    std::string name;
    int pointSize = 0;
    bool bold = false;
};

enum class StartState {
    Normal,
    Minimised,
    MinimisedWithoutTaskbarButton,
};

// A static text; each LF starts a new line. Text() returns exactly what was set, as UTF-8.
class Label {
public:
    virtual ~Label() = default;
    virtual void SetText(const std::string& text) = 0;
    virtual std::string Text() const = 0;
};

// Caption() returns exactly the caption set last; one Click notification per click.
class PushButton {
public:
    virtual ~PushButton() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void OnClick(std::function<void()> handler) = 0;
};

// While enabled, a tick comes each time the interval has passed since it was enabled or since the
// last tick, never early. Disabling stops the ticks; setting the interval of an enabled timer
// starts its interval anew.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void SetInterval(int milliseconds) = 0;
    virtual int Interval() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    virtual void OnTick(std::function<void()> handler) = 0;
};

struct WindowLayout {
    std::string caption;
    int clientWidth = 0;   // twips
    int clientHeight = 0;  // twips
    bool maximiseButton = false;
    StartState startState = StartState::Normal;
};

struct LabelLayout {
    std::string name;
    TwipsRect rect;
    Font font;
    bool singleLineBorder = false;
    std::string text;
    // The widest lines the label will be given, for a toolkit that shrinks the font where a text
    // would not fit: it fits the font to these (and to any longer line it is given) once, not at
    // every text.
    std::string widestText;
};

struct ButtonLayout {
    std::string name;
    TwipsRect rect;
    std::string caption;
};

// The program's one window. Controls are added before Run() shows it.
class Window {
public:
    virtual ~Window() = default;
    virtual Label& AddLabel(const LabelLayout& layout) = 0;
    virtual PushButton& AddButton(const ButtonLayout& layout) = 0;
    virtual Timer& AddTimer(const std::string& name) = 0;
    // Load comes once, when the window has been created, before any other notification.
    virtual void OnLoad(std::function<void()> handler) = 0;
    // Unload comes when the window is closed; it is never cancelled, and the program ends after it.
    virtual void OnUnload(std::function<void()> handler) = 0;
};

class Toolkit {
public:
    virtual ~Toolkit() = default;
    virtual std::unique_ptr<Window> CreateMainWindow(const WindowLayout& layout) = 0;
    // Delivers Load, shows the window in its start state and runs the event loop until the window
    // has been closed and unloaded; returns the program's exit status. A termination request
    // (Linux: SIGTERM, SIGINT, SIGHUP; Windows: logoff, shutdown) closes the window the normal way.
    virtual int Run(Window& window) = 0;
    // Modal, with a single OK button; returns when the user dismisses it. A termination request
    // while it is up dismisses it too, so the caller goes on: a caller that ends the program ends
    // it, otherwise the normal close follows once the handler has returned. Once the program has
    // been asked to end, no box is shown any more and this returns at once.
    void ShowMessage(const std::string& text, const std::string& title) {
        ShowMessage(text, title, std::string());
    }
    // The same with lines that say more below the text (Qt: the box's informative text; Win32: a
    // paragraph of its own); with no details the box shows the text alone.
    virtual void ShowMessage(const std::string& text, const std::string& title,
                             const std::string& details) = 0;
    // Ends the program at once: no Unload, no further code of ours.
    [[noreturn]] virtual void EndProgram(int status) = 0;
    // What an uncaught failure still does before its message is shown and the program ends: once,
    // and a failure of its own is passed over. It must be over soon. A toolkit whose failures reach
    // its caller (the tests' fakes) may keep nothing.
    virtual void OnUncaughtFailure(std::function<void()> handler) { (void)handler; }
};

}  // namespace ui
