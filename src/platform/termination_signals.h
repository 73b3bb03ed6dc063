#pragma once
// Termination requests from outside (SIGTERM, SIGINT, SIGHUP), turned into something an event loop
// can watch: the signal handler only writes a byte to a pipe, and the loop reads it and closes the
// window the normal way.

namespace platform {

// Catches the termination signals from now on; returns the descriptor that becomes readable when a
// request has come. Calling it again returns the same descriptor.
int WatchTerminationRequests();

// Empties the descriptor; returns whether a request had come since the last call.
bool TakeTerminationRequests();

}  // namespace platform
