#pragma once
// A toolkit for unit tests: nothing is shown, the test delivers every notification itself (a click,
// a timer tick, closing the window), message boxes are recorded, and ending the program throws
// ProgramEnded so the test sees where it ended.

#include "ui/toolkit.h"

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramEnded {
    int status;
};

struct ShownMessage {
    std::string text;
    std::string title;
    std::string details;
    bool operator==(const ShownMessage&) const = default;
};

class FakeLabel : public ui::Label {
public:
    explicit FakeLabel(const ui::LabelLayout& layout) : layout(layout), text(layout.text) {}
    void SetText(const std::string& value) override { text = value; }
    std::string Text() const override { return text; }
    ui::LabelLayout layout;
    std::string text;
};

class FakeButton : public ui::PushButton {
public:
    explicit FakeButton(const ui::ButtonLayout& layout) : layout(layout), caption(layout.caption) {}
    void SetCaption(const std::string& value) override { caption = value; }
    std::string Caption() const override { return caption; }
    void OnClick(std::function<void()> handler) override { click = std::move(handler); }
    void Click() { if (click) click(); }
    ui::ButtonLayout layout;
    std::string caption;
    std::function<void()> click;
};

class FakeTimer : public ui::Timer {
public:
    void SetInterval(int milliseconds) override { interval = milliseconds; }
    int Interval() const override { return interval; }
    void SetEnabled(bool value) override { enabled = value; }
    bool Enabled() const override { return enabled; }
    void OnTick(std::function<void()> handler) override { tick = std::move(handler); }
    // A tick as the toolkit delivers it: only while enabled. Returns whether one was delivered.
    bool Tick() {
        if (!enabled || !tick) return false;
        tick();
        return true;
    }
    int interval = 0;
    bool enabled = false;
    std::function<void()> tick;
};

class FakeWindow : public ui::Window {
public:
    explicit FakeWindow(const ui::WindowLayout& layout) : layout(layout) {}
    ui::Label& AddLabel(const ui::LabelLayout& l) override { return labels.emplace(l.name, l).first->second; }
    ui::PushButton& AddButton(const ui::ButtonLayout& l) override { return buttons.emplace(l.name, l).first->second; }
    ui::Timer& AddTimer(const std::string& name) override { return timers[name]; }
    void OnLoad(std::function<void()> handler) override { load = std::move(handler); }
    void OnUnload(std::function<void()> handler) override { unload = std::move(handler); }
    // The user closes the window: Unload, then the program ends.
    void Close() {
        if (unload) unload();
        closed = true;
    }
    ui::WindowLayout layout;
    std::map<std::string, FakeLabel> labels;
    std::map<std::string, FakeButton> buttons;
    std::map<std::string, FakeTimer> timers;
    std::function<void()> load;
    std::function<void()> unload;
    bool closed = false;
};

class FakeToolkit : public ui::Toolkit {
public:
    std::unique_ptr<ui::Window> CreateMainWindow(const ui::WindowLayout& layout) override {
        auto created = std::make_unique<FakeWindow>(layout);
        window = created.get();
        return created;
    }
    // Delivers Load and returns at once; the test then drives the window.
    int Run(ui::Window& w) override {
        auto& fake = static_cast<FakeWindow&>(w);
        if (fake.load) fake.load();
        return 0;
    }
    using ui::Toolkit::ShowMessage;
    void ShowMessage(const std::string& text, const std::string& title,
                     const std::string& details) override {
        messages.push_back({text, title, details});
    }
    [[noreturn]] void EndProgram(int status) override { throw ProgramEnded{status}; }
    // Kept for the test to call where the real toolkit would, once a failure has reached it.
    void OnUncaughtFailure(std::function<void()> handler) override {
        uncaughtFailure = std::move(handler);
    }

    FakeWindow* window = nullptr;
    std::function<void()> uncaughtFailure;
    std::vector<ShownMessage> messages;
};

}  // namespace testing_support
