#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and starts each installed program there with no
# device attached: it must load the installed device library and report "Can not open device!" on
# stderr. The program then waits at its message box, so it is ended once the message is seen.
# Every wait is bounded.
#
# Linux: the programs run from bin/ with no LD_LIBRARY_PATH, so only their RUNPATH can find the
# library, and the loader's own log must name the installed file. Windows (under wine, on a virtual
# X server): the programs run from the install folder, where the library sits beside them; a
# missing or foreign one would fail to load.
#
# Usage: installed_programs_test.sh BUILD_DIR linux|windows PROGRAM...
# Exits 77 (skipped) when the test cannot run here.
set -u
build=$1
platform=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
if compgen -G "/sys/class/usbmisc/iowarrior*" >/dev/null; then
  echo "an IO-Warrior is attached to this machine; skipped"
  exit 77
fi
if [ "$platform" = windows ] && [ -z "${DISPLAY:-}" ]; then
  echo "no X display for wine; skipped"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-installed-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi

# The device library the program's loader initialised, as a real path (Linux).
loaded_library() {
  sed -n 's/.*calling init: \(.*libiowkit\.so.*\)$/\1/p' "$work/$1.loader".* 2>/dev/null |
    while read -r path; do realpath "$path"; done
}

# Starts the installed program in the background, its stderr to $2; sets pid.
start() {
  local program=$1 stderr=$2
  if [ "$platform" = windows ]; then
    (
      cd "$work" || exit 1
      export KELVORA_WINEPREFIX=$build/wineprefix
      exec "$here/../../cmake/wine-run" "$prefix/$program.exe" 2>"$stderr" </dev/null >/dev/null
    ) &
  else
    (
      cd "$work" || exit 1
      exec env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen LD_DEBUG=libs \
        LD_DEBUG_OUTPUT="$work/$program.loader" "$prefix/bin/$program" 2>"$stderr" </dev/null \
        >/dev/null
    ) &
  fi
  pid=$!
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
  stderr=$work/$program.stderr
  start "$program" "$stderr"
  for _ in $(seq 300); do
    grep -q "Can not open device!" "$stderr" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  stop "$pid"

  if ! grep -q "Can not open device!" "$stderr"; then
    echo "FAIL: $program did not report the missing device; its stderr:"; cat "$stderr"; status=1
  elif grep -qi "device library" "$stderr"; then
    echo "FAIL: $program could not load the device library:"; cat "$stderr"; status=1
  elif [ "$platform" = linux ] &&
    ! loaded_library "$program" | grep -qxF "$(realpath "$prefix/lib/kelvora/libiowkit.so.1")"; then
    echo "FAIL: $program did not load $prefix/lib/kelvora/libiowkit.so.1; the loader says:"
    grep -h "libiowkit" "$work/$program.loader".* | head -n 20
    status=1
  else
    echo "ok: $program"
  fi
done
exit $status
