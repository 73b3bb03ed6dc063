#!/bin/sh
# Makes the wine prefix that the kernel test bed's Windows leg shares into its guests, once per
# build: creating one takes a few seconds here and minutes in a guest. winebus is told to leave its
# SDL bus off (without libSDL2 that bus fails and no other starts) and to look for hidraw nodes in
# /dev itself, as the guest runs no udevd.
#
#   make_wine_prefix.sh PREFIX WINE_RUN
#
# WINE_RUN is cmake/wine-run. A complete prefix (PREFIX/.hid-stack, and wine-run's own sign that
# it made the prefix whole) is left as it is.
set -eu
prefix=$1
wine_run=$2
[ -f "$prefix/.hid-stack" ] && [ -f "$prefix/.wine-run-complete" ] && exit 0
rm -rf "$prefix"
# Its folder is what the guests share, and wine-run's lock lies beside the prefix.
mkdir -p "$(dirname "$prefix")"
key='HKLM\System\CurrentControlSet\Services\winebus'
for value in "Enable SDL=0" "DisableUdevd=1"; do
  KELVORA_WINEPREFIX="$prefix" "$wine_run" reg add "$key" /v "${value%=*}" /t REG_DWORD \
    /d "${value#*=}" /f >/dev/null
done
# The registry reaches the disk when the server ends.
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
if ! grep -q '^"Enable SDL"=dword:00000000' "$prefix/system.reg" ||
  ! grep -q '^"DisableUdevd"=dword:00000001' "$prefix/system.reg"; then
  echo "make_wine_prefix: the winebus values are not in $prefix/system.reg" >&2
  exit 1
fi
touch "$prefix/.hid-stack"
