#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite:
#   default build: every test label (unit, integration, system, gui, audio, bench)
#                  on PulseAudio, then the audio label once more on PipeWire
#   asan build:    unit + integration under AddressSanitizer/UBSan
#   tsan build:    the tests labelled "threads" under ThreadSanitizer
#   fuzz build:    each libFuzzer target for a short bounded run (clang)
# Exits non-zero when any stage fails.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/install-deps.sh || { echo "test.sh: installing packages failed" >&2; exit 1; }
if [ "${CI:-}" = "true" ]; then export OVRA_WERROR=ON; fi
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

declare -a stage_names=() stage_results=()
failed=0
stage() {
  local name=$1; shift
  echo
  echo "=== $name ==="
  local start=$SECONDS
  if "$@"; then
    stage_results+=("ok     $(printf '%4ds' $((SECONDS - start)))  $name")
  else
    stage_results+=("FAILED $(printf '%4ds' $((SECONDS - start)))  $name")
    failed=1
  fi
}
build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }
run_tests() { ctest --preset "$1" --no-tests=error; }
# A sanitizer build compiles only the tests its preset runs and what they
# link or start: two more full builds would not fit CI's time on two cores.
build_tested_targets() {
  cmake --preset "$1" >/dev/null || return 1
  local tests known targets=()
  tests=$(ctest --preset "$1" -N | sed -n 's/^ *Test *#[0-9]*: *//p')
  if [ -z "$tests" ]; then echo "no test matches the $1 preset's labels" >&2; return 1; fi
  # A test without a target of its own name runs another test's program
  # (the same test binary with another filter): that target builds it.
  known=$(cmake --build --preset "$1" --target help | sed -n 's/^\([^:]*\): .*/\1/p')
  for t in $tests; do
    if grep -qx -- "$t" <<<"$known"; then targets+=("$t"); fi
  done
  cmake --build --preset "$1" --target "${targets[@]}"
}

stage "build (default)" build default
[ $failed -eq 0 ] && stage "tests (default: all labels)" run_tests default
[ "${stage_results[0]:0:2}" = "ok" ] &&
  stage "tests (default: audio on PipeWire)" env OVRA_SOUND_SERVER=pipewire ctest --preset default -L audio --no-tests=error
stage "build (asan: tested targets only)" build_tested_targets asan
[ "${stage_results[-1]:0:2}" = "ok" ] && stage "tests (asan: unit + integration)" run_tests asan
stage "build (tsan: threaded tests only)" build_tested_targets tsan
[ "${stage_results[-1]:0:2}" = "ok" ] && stage "tests (tsan: threads)" run_tests tsan
stage "build (fuzz)" build fuzz
[ "${stage_results[-1]:0:2}" = "ok" ] && stage "fuzz (bounded runs)" run_tests fuzz

echo
echo "=== summary ==="
printf '%s\n' "${stage_results[@]}"
passed_stages=0; failed_stages=0
for r in "${stage_results[@]}"; do
  if [ "${r:0:2}" = "ok" ]; then passed_stages=$((passed_stages + 1)); else failed_stages=$((failed_stages + 1)); fi
done
echo "stages: $passed_stages passed, $failed_stages failed"
exit $failed
