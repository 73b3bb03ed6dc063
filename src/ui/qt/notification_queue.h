#pragma once
// Hands notifications to the program one at a time. A notification that comes while a handler is
// running (a timer tick during a message box, say), or before Load, waits until the handler has
// finished; after the window has unloaded nothing more is delivered.

#include <deque>
#include <functional>

namespace ui::qt {

class NotificationQueue {
  public:
    // Delivers `notification` now if nothing is running and the queue is open, else keeps it.
    void Post(std::function<void()> notification);
    // Runs `notification` at once, guarded and marked as running; used for Load.
    void Deliver(const std::function<void()>& notification);
    // From now on notifications are delivered; those kept so far go first.
    void Open();
    // Nothing more is delivered, and what was kept is dropped.
    void Shut();
    // Whether a notification posted now would be delivered at once.
    bool Idle() const { return open_ && !shut_ && !running_; }

  private:
    void DeliverKept();

    bool open_ = false;
    bool shut_ = false;
    bool running_ = false;
    std::deque<std::function<void()>> kept_;
};

}  // namespace ui::qt
