#include "ui/qt/termination_requests.h"

#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <vector>

namespace ui::qt {
namespace {

bool requested = false;
std::vector<const std::function<void()>*> listeners;
// Belongs to the application object, so it goes with it.
QPointer<QSocketNotifier> watcher;

// Takes what is in the signal pipe and tells the listeners.
void HandOnTerminationRequests() {
    if (!platform::TakeTerminationRequests()) return;
    requested = true;
    // Telling one listener can end another (a window that unloads at once, say).
    const std::vector<const std::function<void()>*> told = listeners;
    for (const std::function<void()>* listener : told) {
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) {
            (*listener)();
        }
    }
}

}  // namespace

void WatchTerminationRequests() {
    const int descriptor = platform::WatchTerminationRequests();
    if (watcher || QCoreApplication::instance() == nullptr) return;
    watcher = new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(watcher, &QSocketNotifier::activated, watcher,
                     [] { HandOnTerminationRequests(); });
}

bool TerminationRequested() {
    HandOnTerminationRequests();
    return requested;
}

TerminationListener::TerminationListener(std::function<void()> onRequest)
    : onRequest_(std::move(onRequest)) {
    listeners.push_back(&onRequest_);
}

TerminationListener::~TerminationListener() { std::erase(listeners, &onRequest_); }

}  // namespace ui::qt
