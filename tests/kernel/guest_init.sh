#!/bin/busybox sh
# The test guest's init: loads the USB/IP host controller, the iowarrior driver and 9p, mounts the
# host's root read-only with the run's results folder over it read-write, and runs the run's command
# as root in that root. Then records its status and the kernel log, and ends the guest (QEMU runs
# with -no-reboot, so the reboot ends QEMU; so does a panic, with panic=-1).
/bin/busybox --install -s /bin
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "guest: $*" >/dev/console; }
finish() {
  echo "$1" >/results/status
  dmesg >/results/dmesg.log
  sync
  umount "/host$results_dir" 2>/dev/null
  umount /host/proc /host/sys /host/dev/pts /host/dev/shm /host/dev /host/tmp /host/run 2>/dev/null
  umount /results /host 2>/dev/null
  reboot -f
}

# kelvora.modules=hid on the kernel's command line: the HID drivers instead of iowarrior. busybox's
# insmod takes a module's parameters only on its own command line.
modules=/modules/list
grep -q 'kelvora\.modules=hid' /proc/cmdline && modules=/modules/list.hid
while read -r module parameters; do
  # shellcheck disable=SC2086 # the parameters are words of their own
  insmod "/modules/$module" $parameters || say "insmod $module failed"
done <"$modules"

if ! mount -t 9p -o trans=virtio,version=9p2000.L results /results; then
  say "the results share does not mount"
  reboot -f
fi
read -r results_dir </results/guest.conf
if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=524288 hostroot /host; then
  say "the host root does not mount"
  finish 125
fi
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts devpts /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
# The host's /tmp stays reachable, for the folders of this run that lie below it.
mkdir -p /host-tmp
mount -o bind /host/tmp /host-tmp
mount -t tmpfs tmpfs /host/tmp
mount -t tmpfs tmpfs /host/run
# The run's folders below /tmp (the sources, the build tree) over the guest's own /tmp, shortest
# path first so that one inside another stays visible.
tail -n +2 /results/guest.conf | while read -r folder; do
  case "$folder" in
    /tmp/*)
      mkdir -p "/host$folder" && mount -o bind "/host-tmp${folder#/tmp}" "/host$folder" ||
        say "$folder is not visible in the guest"
      ;;
  esac
done
# Folders of this machine that the run writes to (writable.conf: a 9p tag and the folder a line),
# each at its own path; mmap keeps what wine maps from them coherent.
[ -f /results/writable.conf ] && while read -r tag folder; do
  mkdir -p "/host$folder" 2>/dev/null
  mount -t 9p -o trans=virtio,version=9p2000.L,cache=mmap,msize=524288 "$tag" "/host$folder" ||
    say "$folder does not mount"
done </results/writable.conf
# After the tmpfs mounts, so that a results folder under /tmp is not hidden by them.
mkdir -p "/host$results_dir" 2>/dev/null
mount -o bind /results "/host$results_dir" || finish 125
ip link set lo up

say "ready"
chroot /host /usr/bin/env -i PATH="$PATH" HOME=/tmp LANG=C.UTF-8 \
  /bin/sh "$results_dir/command" </dev/null >/dev/console 2>&1
status=$?
say "command ended with status $status"
finish "$status"
