# The Debian packages Kelvora's build, tests and demo need: the one list, used by scripts/test and
# scripts/demo. Source this file, then call ensure_packages.

KELVORA_PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libxcb1-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libgtest-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  # Windows tests and the GUI tests
  wine wine64
  python3 locales
  dbus-x11 at-spi2-core python3-dbus  # an autolaunched session bus; the screen reader test
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick iproute2
  # the label's font (metric-compatible with Arial) and the families the font-fit test tries
  fonts-liberation fonts-liberation2 fonts-croscore fonts-dejavu-core fonts-dejavu-extra fonts-urw-base35
  # the minimised starts on a Wayland compositor
  weston qt6-wayland
  # the desktops suite: the window managers and compositors people use, XWayland under them,
  # and xhost for sway's XWayland, which sway runs as another user than root
  mutter kwin-x11 kwin-wayland xfwm4 sway xwayland x11-xserver-utils
  # the kernel test bed: Debian's kernel in QEMU against the USB/IP emulator
  qemu-system-x86 busybox-static usbip kmod cpio
  # packaging
  dpkg-dev file desktop-file-utils lintian
  msitools wixl  # the Windows installer: wixl builds it, msiinfo reads its tables
)

# Installs whatever of the list is missing; needs root (or sudo) only when something is missing.
ensure_packages() {
  local missing=()
  local package
  for package in "${KELVORA_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # Another apt run (an unattended upgrade, a second script) holds the lock for a while: wait for it.
  local wait_lock=(-o DPkg::Lock::Timeout=600)
  "${sudo[@]}" apt-get "${wait_lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_lock[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
}
