#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60) on a scratch
# copy of its committed seeds. Exits non-zero when a target finds a crash; the crashing input
# is kept in the scratch folder, whose path is printed.
set -euo pipefail
seconds="${1:-60}"
fuzz_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$fuzz_dir/../.." && pwd)"
build="$root/build-fuzz"
jobs="${UVO_JOBS:-$(nproc)}"
targets=(fuzz_transcript_line:transcript_line fuzz_rfc3339:rfc3339 fuzz_json_reply:json_reply)

CC=clang CXX=clang++ cmake -S "$root/desktop" -B "$build" -G Ninja -DUVO_FUZZ=ON -DUVO_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]%%:*}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/uvo-fuzz-XXXXXX")"
status=0
for entry in "${targets[@]}"; do
  target="${entry%%:*}"
  seeds="${entry##*:}"
  corpus="$scratch/$seeds"
  mkdir -p "$corpus" "$scratch/crashes-$target"
  cp "$fuzz_dir/seeds/$seeds/"* "$corpus/"
  echo "== $target for ${seconds}s"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -max_len=262144 -print_final_stats=1 -artifact_prefix="$scratch/crashes-$target/" \
      "$corpus" 2>"$scratch/$target.log"; then
    echo "!! $target found a crash; input and log kept in $scratch"
    tail -n 40 "$scratch/$target.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$scratch/$target.log" || true
  fi
done
if [ "$status" -eq 0 ]; then rm -rf "$scratch"; fi
exit "$status"
