# The suites beyond the two platform suites, for scripts/test: the kernel test bed (Debian's kernel
# in QEMU with the iowarrior driver, and with usbhid under the Windows build on wine, against
# iowemu-usbip), the Linux suite built with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer, and a short, bounded libFuzzer run of each fuzz target (clang) from
# its seed corpus. Source this file from scripts/test after run_suite is defined, then call
# run_extra_suites after the Linux suite and the Windows build; each suite adds its own summary
# line.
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

run_extra_suites() {
  local result=0
  local started=$SECONDS
  run_kernel_suite || result=1
  echo "=== linux-kernel: $((SECONDS - started)) s"
  started=$SECONDS
  run_suite linux-asan || result=1
  echo "=== linux-asan: $((SECONDS - started)) s"
  started=$SECONDS
  run_suite linux-fuzz || result=1
  echo "=== linux-fuzz: $((SECONDS - started)) s"
  return "$result"
}
