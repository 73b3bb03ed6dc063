#!/usr/bin/env bash
# Prepares what the kernel test guest boots: Debian's current kernel with the few modules the guest
# loads, taken from the kernel package that apt downloads (nothing is installed on this machine),
# and a small initramfs of static busybox, those modules and our init script. The guest loads one
# of two lists: the iowarrior driver's (modules/list), or the HID drivers' for the Windows build
# under wine (modules/list.hid).
#
#   prepare_guest.sh CACHE_DIR
#
# CACHE_DIR/VERSION/ keeps the extracted kernel; a run that finds the current version there fetches
# nothing. Missing or stale package lists are updated once (as root, or through sudo without a
# password); when apt still cannot say which version is current, the newest one in the cache is
# used. Prints the folder that holds vmlinuz, initramfs.cpio and modules.list.
set -euo pipefail

mkdir -p "$1"
cache=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# The guest's modules; their dependencies follow from modules.dep.
modules=(virtio_pci virtio-rng 9pnet_virtio 9p vhci-hcd iowarrior)
# The HID guest's: usbhid ignores the IO-Warriors unless told otherwise (0x40000000 is the HID
# core's no-ignore quirk), and hid-generic then binds both interfaces and makes hidraw nodes.
hid_modules=(virtio_pci virtio-rng 9pnet_virtio 9p vhci-hcd hid usbhid hid-generic)
usbhid_quirks=quirks=0x07c0:0x1500:0x40000000,0x07c0:0x1501:0x40000000,0x07c0:0x1503:0x40000000
# Only these parts of the package are unpacked: the kernel, module indexes and module folders.
members=(
  './boot/vmlinuz-*' './lib/modules/*/modules.order' './lib/modules/*/modules.builtin*'
  './lib/modules/*/kernel/drivers/usb' './lib/modules/*/kernel/drivers/virtio'
  './lib/modules/*/kernel/drivers/char/hw_random'
  './lib/modules/*/kernel/net/9p' './lib/modules/*/kernel/fs/9p' './lib/modules/*/kernel/fs/netfs'
  './lib/modules/*/kernel/fs/fscache' './lib/modules/*/kernel/lib' './lib/modules/*/kernel/crypto'
  './lib/modules/*/kernel/drivers/hid'
)

fail() {
  echo "prepare_guest: $*" >&2
  exit 1
}

for tool in apt-get dpkg-deb depmod modprobe cpio busybox file qemu-system-x86_64; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see scripts/lib/packages.sh)"
done
busybox=$(command -v busybox)
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
  fail "$busybox is not statically linked (Debian package busybox-static)"

# linux-image-amd64 only depends on the package of the current kernel, linux-image-VERSION.
current_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }' || true
}
# Missing or stale lists (a kernel that the mirror no longer has) are fetched again, once.
lists_updated=false
update_lists() {
  $lists_updated && return 1
  lists_updated=true
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
  echo "prepare_guest: updating apt's package lists" >&2
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
}
# Unpacks the package into $kernel; false when apt cannot download it.
fetch_kernel() {
  echo "prepare_guest: fetching $package" >&2
  rm -rf "$kernel" "$cache/download"
  mkdir -p "$kernel" "$cache/download"
  # As root apt warns that its sandbox user cannot write here; only a failure's output matters.
  if ! (cd "$cache/download" && apt-get download -q "$package" >apt.log 2>&1); then
    cat "$cache/download/apt.log" >&2
    return 1
  fi
  local deb
  deb=$(ls "$cache/download"/*.deb)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel" --wildcards "${members[@]}" ||
    fail "unpacking $deb failed"
  mv "$kernel/boot/vmlinuz-$version" "$kernel/vmlinuz"
  depmod -b "$kernel" "$version"
  rm -rf "$cache/download" "$kernel/boot"
  # What was unpacked: a kernel unpacked with other members is fetched again.
  echo "${members[*]}" >"$kernel/kernel.ready"
}

# Whether $kernel holds this version unpacked with the members above.
kernel_ready() {
  [ -f "$kernel/kernel.ready" ] && [ "$(cat "$kernel/kernel.ready")" = "${members[*]}" ]
}

package=$(current_package)
if [ -z "$package" ] && update_lists; then
  package=$(current_package)
fi
if [ -n "$package" ]; then
  version=${package#linux-image-}
elif version=$(ls -1 "$cache" 2>/dev/null | grep -E '^[0-9]' | sort -V | tail -n 1) &&
  [ -f "$cache/$version/kernel.ready" ]; then
  echo "prepare_guest: apt does not know linux-image-amd64; using the cached $version" >&2
else
  fail "apt does not know linux-image-amd64 and nothing is cached"
fi
kernel=$cache/$version

if ! kernel_ready; then
  if ! fetch_kernel; then
    update_lists || fail "apt-get download $package failed"
    package=$(current_package)
    version=${package#linux-image-}
    kernel=$cache/$version
    kernel_ready || fetch_kernel || fail "apt-get download $package failed"
  fi
  # Earlier versions are of no more use.
  for old in "$cache"/*; do
    [ "$old" = "$kernel" ] || [ ! -f "$old/kernel.ready" ] || rm -rf "$old"
  done
fi

# The initramfs is small and our init script may have changed: build it every time.
staging=$kernel/initramfs.d
rm -rf "$staging"
mkdir -p "$staging"/{bin,dev,proc,sys,host,results,modules}
cp "$busybox" "$staging/bin/busybox"
cp "$here/guest_init.sh" "$staging/init"
chmod 755 "$staging/init"
# Writes the modules of $@ in load order, each dependency before the modules that use it (built-in
# ones print nothing), to the list file on standard output, and copies them into the initramfs.
list_modules() {
  local module path
  for module in "$@"; do
    modprobe -d "$kernel" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
  done | awk '!seen[$0]++' | while read -r path; do
    cp "$path" "$staging/modules/"
    basename "$path"
  done
}
list_modules "${modules[@]}" >"$kernel/modules.list"
cp "$kernel/modules.list" "$staging/modules/list"
# A line of the list may carry the module's parameters after its name.
list_modules "${hid_modules[@]}" | sed "s/^usbhid\.ko\$/usbhid.ko $usbhid_quirks/" \
  >"$staging/modules/list.hid"
grep -q '^usbhid\.ko quirks=' "$staging/modules/list.hid" || fail "usbhid is not in the HID list"
# Replaced whole, so that a guest starting meanwhile reads the old one or the new one.
(cd "$staging" && find . -print0 | LC_ALL=C sort -z |
  cpio --null -o -H newc --quiet >"$kernel/initramfs.cpio.new")
mv "$kernel/initramfs.cpio.new" "$kernel/initramfs.cpio"
rm -rf "$staging"
echo "$kernel"
