# The suites beyond the two platform suites, for scripts/test: the Linux suite built with
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, and a short, bounded libFuzzer run
# of each fuzz target (clang) from its seed corpus. Source this file from scripts/test after
# run_suite is defined, then call run_extra_suites; each suite adds its own summary line.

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
