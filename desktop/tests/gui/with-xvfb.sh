#!/usr/bin/env bash
# Runs a command against its own headless X server, isolated from the user's session:
#   with-xvfb.sh [--trayer] [--compositor] [--nested WxH] [--] command [args...]
# Starts Xvfb (-noreset) on a free display, optionally a trayer system tray and/or the xcompmgr
# compositor; points DISPLAY at it (with --nested, at an Xephyr server of that screen size
# inside it instead: Xvfb cannot change its screen size, Xephyr can, through xrandr); cuts off the session and accessibility buses; gives HOME and
# every XDG folder a fresh temporary folder; runs the command; stops everything it started and
# returns the command's status.
set -euo pipefail

want_trayer=0 want_compositor=0 nested=""
while (($#)); do
  case "$1" in
    --trayer) want_trayer=1 ;;
    --compositor) want_compositor=1 ;;
    --nested) nested="$2"; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
if (($# == 0)); then
  echo "usage: with-xvfb.sh [--trayer] [--compositor] [--nested WxH] [--] command [args...]" >&2
  exit 2
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/uvo-xvfb.XXXXXX")"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# start_server <name> <server...>: the X server picks a free display itself and writes its number
# to the descriptor given with -displayfd; DISPLAY then points at it.
start_server() {
  local name="$1" display_file="$scratch/$1.display" display_fd
  shift
  exec {display_fd}>"$display_file"
  "$@" -displayfd "$display_fd" -noreset -nolisten tcp >"$scratch/$name.log" 2>&1 &
  pids+=($!)
  exec {display_fd}>&-
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.05
  done
  if [ ! -s "$display_file" ]; then
    echo "with-xvfb.sh: $name did not start:" >&2
    cat "$scratch/$name.log" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
}
start_server Xvfb Xvfb -screen 0 1920x1080x24
[ -n "$nested" ] && start_server Xephyr Xephyr -screen "${nested}x24"

export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export AT_SPI_BUS_ADDRESS=unix:path=/nonexistent
export NO_AT_BRIDGE=1
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

wait_for() {  # wait_for <description> <command...>: up to 5 s
  local what="$1"
  shift
  for _ in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "with-xvfb.sh: $what did not come up" >&2
  return 1
}

if ((want_trayer)); then
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true >"$scratch/trayer.log" 2>&1 &
  pids+=($!)
  wait_for "trayer" xdotool search --classname trayer
fi
if ((want_compositor)); then
  xcompmgr >"$scratch/xcompmgr.log" 2>&1 &
  pids+=($!)
fi

set +e
"$@"
status=$?
set -e
exit "$status"
