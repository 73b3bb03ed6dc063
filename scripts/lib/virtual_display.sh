# A virtual X server with a small window manager for the GUI tests (Qt windows, wine windows, the
# end-to-end runs), so that no test depends on the caller's screen. Source this file, then call
# start_virtual_display (it exports DISPLAY) and stop_virtual_display, for example from an EXIT trap.

start_virtual_display() {
  # The server picks a free display number itself and names it once it listens: a number chosen
  # here could be taken by another server starting at the same time, whose display the tests
  # would then use until it goes. -noreset: the server must not start afresh whenever its last
  # client goes, which can cut off a client that is just connecting.
  local number_file number_fd
  number_file=$(mktemp)
  exec {number_fd}>"$number_file"
  Xvfb -displayfd "$number_fd" -noreset -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec {number_fd}>&-
  if ! virtual_display_wait_for -s "$number_file"; then
    rm -f "$number_file"
    echo "the virtual X server did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
  # The display is no desktop session and has no session bus. Without an address, every test
  # program that makes a QApplication of its own (the programs themselves keep from it) has libdbus
  # start one through X11 autolaunch as it starts: a dbus-launch and a dbus-daemon, run while the
  # program waits, that outlive the suite. Tests that want a bus start their own.
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  # Openbox names its check window as soon as it has the screen, and only then loads its
  # configuration and theme; a window mapped meanwhile can stay unmapped, as it reads the request
  # into a queue of its own that its main loop looks at only when the next event comes. Its startup
  # command runs as it enters that loop.
  local ready_dir
  ready_dir=$(mktemp -d)
  openbox --startup "touch '$ready_dir/ready'" >/dev/null 2>&1 &
  openbox_pid=$!
  local status=0
  virtual_display_wait_for -e "$ready_dir/ready" || status=1
  rm -rf "$ready_dir"
  [ "$status" -eq 0 ] || echo "openbox did not start on the virtual X server" >&2
  return "$status"
}

# Waits up to 20 seconds for test(1) with these arguments to hold.
virtual_display_wait_for() {
  for _ in $(seq 1 200); do
    test "$@" && return 0
    sleep 0.1
  done
  return 1
}

stop_virtual_display() {
  kill "${openbox_pid:-}" "${xvfb_pid:-}" 2>/dev/null
  wait 2>/dev/null
}
