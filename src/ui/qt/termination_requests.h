#pragma once
// Termination requests (SIGTERM, SIGINT, SIGHUP) on the Qt event loop. One watcher serves the
// whole program and tells everyone listening at the time: the window closes the normal way, and a
// message box on screen is dismissed so that whoever showed it goes on.

#include <functional>

namespace ui::qt {

// Catches the requests from now on and watches them whenever an event loop runs; needs the
// application object. Calling it again does nothing more.
void WatchTerminationRequests();

// Hands on a request that came while no event loop ran; returns whether one has come at all since
// watching began. Once asked to end, the program stays so.
bool TerminationRequested();

// Calls its function on the UI thread for each request that comes while it lives.
class TerminationListener {
  public:
    explicit TerminationListener(std::function<void()> onRequest);
    ~TerminationListener();
    TerminationListener(const TerminationListener&) = delete;
    TerminationListener& operator=(const TerminationListener&) = delete;

  private:
    std::function<void()> onRequest_;
};

}  // namespace ui::qt
