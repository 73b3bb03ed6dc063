# A virtual X server with a small window manager for the GUI tests (Qt windows, wine windows, the
# end-to-end runs), so that no test depends on the caller's screen. Source this file, then call
# start_virtual_display (it exports DISPLAY) and stop_virtual_display, for example from an EXIT trap.

start_virtual_display() {
  local number
  for number in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
  done
  # -noreset: the server must not start afresh when the look for it (xdpyinfo) goes.
  Xvfb ":$number" -noreset -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$number"
  for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  openbox >/dev/null 2>&1 &
  openbox_pid=$!
}

stop_virtual_display() {
  kill "${openbox_pid:-}" "${xvfb_pid:-}" 2>/dev/null
  wait 2>/dev/null
}
