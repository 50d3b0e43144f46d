#!/usr/bin/env bash
# Installs everything, builds, and starts the widget.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -x "$root/build/src/shell/uvo-desktop" ]; then
  exec "$root/build/src/shell/uvo-desktop" "$@"
fi
echo "The desktop program is not built yet: everything else was built in build/." >&2
