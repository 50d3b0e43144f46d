#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what .clang-format makes of it.
# With --fix, rewrites the differing files instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t sources < <(git ls-files -- 'desktop/*.cpp' 'desktop/*.hpp' 'desktop/*.inc')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "formatting differs from .clang-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "formatting matches .clang-format (${#sources[@]} files)"
