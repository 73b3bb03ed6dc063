# The suites beyond the two platform suites, for scripts/test: the kernel test bed (Debian's kernel
# in QEMU with the iowarrior driver, and with usbhid under the Windows build on wine, against
# iowemu-usbip), the desktops (the three programs on each window manager and compositor that people
# use), the Linux suite built with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer,
# and a short, bounded libFuzzer run of each fuzz target (clang) from its seed corpus. Source this
# file from scripts/test after run_suite is defined, then call run_extra_suites after the Linux
# suite and the Windows build; each suite adds its own summary line.
#
# The sanitizer suite leaves out one test (filter in CMakePresets.json): iowkit_installed_programs
# checks that an installed program finds the device library through its RUNPATH alone, and under
# AddressSanitizer the runtime's dlopen interceptor becomes the caller of dlopen, so the program's
# RUNPATH is never searched.

# The kernel test bed's tests (label kernel) in the Linux build that run_suite linux made: they
# need its programs, and the Windows leg the Windows build's (scripts/test builds it first), so this
# runs no build of its own. The first run fetches the kernel package through apt into
# build/linux/kernel-cache and makes the Windows leg's wine prefix there.
run_kernel_suite() {
  echo "=== linux-kernel: tests"
  local log=build/linux/ctest-kernel-summary.log
  ctest --preset linux-kernel -j "$jobs" 2>&1 | tee "$log"
  local result=${PIPESTATUS[0]}
  summaries+=("linux-kernel: $(grep -E 'tests passed|tests failed|No tests were found' "$log" |
    tail -n 1)")
  return "$result"
}

# The desktops' tests (label desktops) in the Linux build, one test a desktop, side by side. A
# desktop that cannot start on this machine is skipped, not passed: the summary line counts them,
# and each one's reason follows it.
run_desktops_suite() {
  echo "=== linux-desktops: tests"
  local log=build/linux/ctest-desktops-summary.log
  ctest --preset linux-desktops -j "$jobs" 2>&1 | tee "$log"
  local result=${PIPESTATUS[0]}
  local line skipped
  line=$(grep -E 'tests passed|tests failed|No tests were found' "$log" | tail -n 1)
  skipped=$(grep -c '(Skipped)$' "$log")
  [ "$skipped" -gt 0 ] && line+=", $skipped skipped"
  summaries+=("linux-desktops: $line")
  if [ "$skipped" -gt 0 ]; then
    while IFS= read -r reason; do
      summaries+=("  skipped: $reason")
    done < <(grep -ho "[a-z0-9_]* cannot start here: .*'" \
      build/linux/Testing/Temporary/LastTest.log | sed "s/'\$//" | sort -u)
  fi
  return "$result"
}

run_extra_suites() {
  local result=0
  local started=$SECONDS
  run_kernel_suite || result=1
  echo "=== linux-kernel: $((SECONDS - started)) s"
  started=$SECONDS
  run_desktops_suite || result=1
  echo "=== linux-desktops: $((SECONDS - started)) s"
  started=$SECONDS
  run_suite linux-asan || result=1
  echo "=== linux-asan: $((SECONDS - started)) s"
  started=$SECONDS
  run_suite linux-fuzz || result=1
  echo "=== linux-fuzz: $((SECONDS - started)) s"
  return "$result"
}
