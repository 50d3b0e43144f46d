#!/usr/bin/env bash
# Configures and builds the project into build/ (Release with debug info).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${UVO_JOBS:-$(nproc)}"
cmake -S "$root/desktop" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUVO_GUI=ON "$@"
cmake --build "$root/build" -j "$jobs"
