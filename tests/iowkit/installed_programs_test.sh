#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and starts each installed program there with no
# device attached: it must load the installed device library (through its RUNPATH, with no
# LD_LIBRARY_PATH) and report "Can not open device!" on stderr. The program then waits at its
# message box, so it is ended once the message is seen. Every wait is bounded.
#
# Usage: installed_programs_test.sh BUILD_DIR PROGRAM...
set -u
build=$1
shift
if compgen -G "/sys/class/usbmisc/iowarrior*" >/dev/null; then
  echo "an IO-Warrior is attached to this machine; skipped"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-installed-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi

# The device library the program's loader initialised, as a real path.
loaded_library() {
  sed -n 's/.*calling init: \(.*libiowkit\.so.*\)$/\1/p' "$work/$1.loader".* 2>/dev/null |
    while read -r path; do realpath "$path"; done
}

# Ends a program: asked first, then made to, should it not end within three seconds.
stop() {
  kill "$1" 2>/dev/null
  for _ in $(seq 30); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

status=0
for program in "$@"; do
  executable=$prefix/bin/$program
  if [ ! -x "$executable" ]; then
    echo "FAIL: $program is not installed in bin/"; status=1; continue
  fi
  stderr=$work/$program.stderr
  (
    cd "$work" || exit 1
    exec env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen LD_DEBUG=libs \
      LD_DEBUG_OUTPUT="$work/$program.loader" "$executable" 2>"$stderr" </dev/null >/dev/null
  ) &
  pid=$!
  for _ in $(seq 100); do
    grep -q "Can not open device!" "$stderr" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  stop "$pid"

  if ! grep -q "Can not open device!" "$stderr"; then
    echo "FAIL: $program did not report the missing device; its stderr:"; cat "$stderr"; status=1
  elif grep -qi "device library" "$stderr"; then
    echo "FAIL: $program could not load the device library:"; cat "$stderr"; status=1
  elif ! loaded_library "$program" | grep -qxF "$(realpath "$prefix/lib/libiowkit.so.1")"; then
    echo "FAIL: $program did not load $prefix/lib/libiowkit.so.1; the loader says:"
    grep -h "libiowkit" "$work/$program.loader".* | head -n 20
    status=1
  else
    echo "ok: $program"
  fi
done
exit $status
