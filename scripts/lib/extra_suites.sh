# The suites beyond the two platform suites, for scripts/test: the Linux suite built with
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, and a short, bounded libFuzzer run
# of each fuzz target (clang) from its seed corpus. Source this file from scripts/test after
# run_suite is defined, then call run_extra_suites; each suite adds its own summary line.
#
# The sanitizer suite leaves out one test (filter in CMakePresets.json): iowkit_installed_programs
# checks that an installed program finds the device library through its RUNPATH alone, and under
# AddressSanitizer the runtime's dlopen interceptor becomes the caller of dlopen, so the program's
# RUNPATH is never searched.

run_extra_suites() {
  local result=0
  local started=$SECONDS
  run_suite linux-asan || result=1
  echo "=== linux-asan: $((SECONDS - started)) s"
  started=$SECONDS
  run_suite linux-fuzz || result=1
  echo "=== linux-fuzz: $((SECONDS - started)) s"
  return "$result"
}
