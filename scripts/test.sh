#!/usr/bin/env bash
# Installs everything, checks formatting, builds, and runs every test: the full suite (unit, GUI
# under Xvfb, page tests in Chromium), the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and a short bounded run of each fuzz target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${UVO_JOBS:-$(nproc)}"
cd "$root"

"$root/scripts/install-deps.sh"

echo "== formatting"
"$root/scripts/check-format.sh"

echo "== build (RelWithDebInfo)"
"$root/scripts/build.sh" -DUVO_WERROR=ON
echo "== tests"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600

echo "== build (address and undefined-behaviour sanitizers, core only)"
cmake -S "$root/desktop" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUVO_SANITIZE=ON -DUVO_GUI=OFF \
  -DUVO_WERROR=ON
cmake --build "$root/build-asan" -j "$jobs"
echo "== unit tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L unit --timeout 900

echo "== build (thread sanitizer, core only)"
cmake -S "$root/desktop" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUVO_TSAN=ON -DUVO_GUI=OFF \
  -DUVO_WERROR=ON
cmake --build "$root/build-tsan" -j "$jobs"
echo "== unit tests under the thread sanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/desktop/tests/unit/tsan.supp" \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -L unit --timeout 900

if [ -x "$root/desktop/fuzz/run-fuzzers.sh" ]; then
  echo "== fuzzing (bounded)"
  "$root/desktop/fuzz/run-fuzzers.sh" "${UVO_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
