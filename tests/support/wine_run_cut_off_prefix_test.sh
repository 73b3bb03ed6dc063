#!/bin/sh
# A wine prefix whose creation was cut off in the middle is made again by wine-run, not taken for
# a complete one. The creation here is cut off as a caller's time limit or clean-up does it: its
# wine-run killed and the prefix's server ended (wineserver -k) once wineboot has begun to
# install. That leaves wine's .update-timestamp (wineboot writes it before it installs anything)
# and system.reg (the server writes it as it ends), and drive C: without kernel32.dll, on which
# every program failed with "could not load kernel32.dll, status c0000135".
#
#   wine_run_cut_off_prefix_test.sh WINE_RUN
set -u
wine_run=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-wine-run-XXXXXX")
prefix=$work/wineprefix
end_server() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  WINEPREFIX=$prefix wineserver -w 2>/dev/null
}
# A process that the cut-off creation started as its server went can outlive the server, waiting
# for ever (seen once in ten runs on a loaded machine: rundll32, blocked on a pipe): whatever still
# runs on the prefix goes with the test.
end_stragglers() {
  for environment in /proc/[0-9]*/environ; do
    if grep -qzxF "WINEPREFIX=$prefix" "$environment" 2>/dev/null; then
      pid=${environment#/proc/}
      kill -9 "${pid%/environ}" 2>/dev/null
    fi
  done
}
trap 'end_server; end_stragglers; rm -rf "$work"' EXIT
export KELVORA_WINEPREFIX=$prefix

KELVORA_WINEPREFIX=$prefix "$wine_run" cmd /c exit >/dev/null 2>&1 &
creation=$!
# Long enough for a creation on a busy machine; a creation that ends first proves nothing.
for _ in $(seq 1 1200); do
  [ -f "$prefix/.update-timestamp" ] && break
  kill -0 "$creation" 2>/dev/null || break
  sleep 0.1
done
kill "$creation" 2>/dev/null
end_server
wait "$creation" 2>/dev/null
if [ -f "$prefix/drive_c/windows/system32/kernel32.dll" ] || [ ! -f "$prefix/.update-timestamp" ]
then
  echo "the creation was not cut off while wineboot installed" >&2
  exit 1
fi

out=$("$wine_run" cmd /c echo started 2>&1)
status=$?
case $out in
  *started*) [ "$status" -eq 0 ] && exit 0 ;;
esac
echo "wine-run on the prefix that was cut off: status $status, output: $out" >&2
exit 1
