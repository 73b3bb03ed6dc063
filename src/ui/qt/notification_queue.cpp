/*
 * Post and Open drain kept_ through the same loop, so a Post made inside a callback only appends,
 * and that loop delivers it next.
 */
#include "ui/qt/notification_queue.h"

#include "ui/qt/uncaught_failure.h"

#include <utility>

namespace ui::qt {

void NotificationQueue::Post(std::function<void()> notification) {
    if (shut_) return;
    kept_.push_back(std::move(notification));
    DeliverKept();
}

void NotificationQueue::Deliver(const std::function<void()>& notification) {
    const bool wasRunning = running_;
    running_ = true;
    CallGuarded(notification);
    running_ = wasRunning;
}

void NotificationQueue::Open() {
    open_ = true;
    DeliverKept();
}

void NotificationQueue::Shut() {
    shut_ = true;
    kept_.clear();
}

void NotificationQueue::DeliverKept() {
    while (Idle() && !kept_.empty()) {
        // Taken off the queue before it runs, because the callback may itself post or shut the
        // queue.
        std::function<void()> next = std::move(kept_.front());
        kept_.pop_front();
        Deliver(next);
    }
}

}  // namespace ui::qt
