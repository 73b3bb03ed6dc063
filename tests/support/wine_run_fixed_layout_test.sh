#!/bin/sh
# A program that wine-run starts runs without address randomisation (ADDR_NO_RANDOMIZE in its
# personality), and so do the programs it starts. With randomisation, 4 wine starts in 24,500
# ended with status 1 and no word, their heap over the page of wine's shared user data.
# The personality is read from outside: the wine process of a cmd.exe that waits for input.
#
#   wine_run_fixed_layout_test.sh WINE_RUN
set -u
wine_run=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-wine-run-XXXXXX")
trap 'exec 3>&-; wait; rm -rf "$work"' EXIT
mkfifo "$work/input"
"$wine_run" cmd /c pause <"$work/input" >/dev/null 2>"$work/stderr" &
program=$!
exec 3>"$work/input"

# wine-run and setarch exec each other and then wine, all in the one process.
for _ in $(seq 1 600); do
  case $(readlink "/proc/$program/exe" 2>/dev/null) in
    */wine64*) break ;;
  esac
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
personality=$(cat "/proc/$program/personality" 2>/dev/null || echo none)
exe=$(readlink "/proc/$program/exe" 2>/dev/null || echo "nothing, it ended")
echo >&3
case $personality in
  none) ;;
  *) [ $((0x$personality & 0x0040000)) -ne 0 ] && exit 0 ;;
esac
echo "the program's process ($exe) has the personality $personality, without" \
  "ADDR_NO_RANDOMIZE (0x0040000); wine-run said: $(cat "$work/stderr")" >&2
exit 1
