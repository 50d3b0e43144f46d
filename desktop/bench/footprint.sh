#!/usr/bin/env bash
# CPU and memory of the real widget on an X server without a GPU, the way a new user meets it:
# its own Xvfb with a window manager (jwm, bottom tray) and a compositor (xcompmgr), a home
# folder with a generated transcript corpus, a loopback ranking service, the widget shown with
# the username field focused (first start), then hidden.
#
#   desktop/bench/footprint.sh [--build DIR] [--program PATH] [--mb N] [--seconds S]
#                              [--hidden-seconds H] [--screenshot FILE] [--prompt-mb P]
#
# Prints, for the program and each of its WebKit child processes, the share of one core (from
# utime + stime in /proc/<pid>/stat) over S seconds shown (default 20) and H seconds hidden
# (default 60: two periods of the 30-second refresh), and the PSS (from
# /proc/<pid>/smaps_rollup) while shown, with the totals and the goals, then the peak resident
# size of each process (VmHWM). --prompt-mb adds the newest session, whose first prompt is a
# pasted log of P MiB.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

build="$root/build"
program=""
corpus_mb=20
seconds=20
hidden_seconds=60
screenshot=""
prompt_mb=0
while (($#)); do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift ;;
    --program) program="$(realpath "$2")"; shift ;;
    --mb) corpus_mb="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --hidden-seconds) hidden_seconds="$2"; shift ;;
    --screenshot) screenshot="$(realpath -m "$2")"; shift ;;
    --prompt-mb) prompt_mb="$2"; shift ;;
    *) echo "usage: footprint.sh [--build DIR] [--program PATH] [--mb N] [--seconds S]" \
         "[--hidden-seconds H] [--screenshot FILE] [--prompt-mb P]" >&2
       exit 2 ;;
  esac
  shift
done
program="${program:-$build/src/shell/uvo-desktop}"

# Everything below runs inside its own X server, home folder and XDG folders.
if [ -z "${UVO_FOOTPRINT_INNER:-}" ]; then
  args=(--build "$build" --program "$program" --mb "$corpus_mb" --seconds "$seconds"
        --hidden-seconds "$hidden_seconds" --prompt-mb "$prompt_mb")
  [ -n "$screenshot" ] && args+=(--screenshot "$screenshot")
  exec env UVO_FOOTPRINT_INNER=1 "$root/desktop/tests/gui/with-xvfb.sh" --compositor -- \
    "${BASH_SOURCE[0]}" "${args[@]}"
fi

for tool in "$program" "$build/bench/corpus_gen"; do
  [ -x "$tool" ] || { echo "footprint.sh: $tool is missing; build first" >&2; exit 1; }
done

started=()
stop_started() {
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[i]}" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_started EXIT

wait_for() {  # wait_for <seconds> <description> <command...>
  local limit="$1" what="$2"
  shift 2
  for _ in $(seq $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "footprint.sh: $what did not happen within $limit s" >&2
  return 1
}

"$build/bench/corpus_gen" --out "$HOME" --mb "$corpus_mb" --prompt-mb "$prompt_mb" --seed 1 >/dev/null
corpus_bytes="$(du -sb "$HOME/.claude" | cut -f1)"

cat >"$HOME/.jwmrc" <<'EOF'
<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="32" autohide="off"><Spacer/><Dock width="32"/></Tray>
  <Desktops width="1" height="1"/>
</JWM>
EOF
jwm -f "$HOME/.jwmrc" >"$HOME/jwm.out" 2>&1 &
started+=($!)
wait_for 10 "the window manager's work area" xprop -root _NET_WORKAREA

service_base="http://127.0.0.1:9"  # refused at once when the double is not built
double="$build/tests/unit/ranking_double_server"
if [ -x "$double" ]; then
  "$double" >"$HOME/double.out" 2>&1 &
  started+=($!)
  wait_for 10 "the loopback ranking service" grep -q RANKING_API_BASE= "$HOME/double.out"
  service_base="$(sed -n 's/^RANKING_API_BASE=//p' "$HOME/double.out")"
fi

RANKING_API_BASE="$service_base" GDK_BACKEND=x11 "$program" >"$HOME/app.out" 2>&1 &
app=$!
started+=("$app")

widget_viewable() {
  local id
  id="$(xdotool search --name '^Uvo Rankings$' 2>/dev/null | head -n1)"
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'IsViewable'
}
widget_hidden() { ! widget_viewable; }
wait_for 120 "the first refresh" grep -q '\[stats-watcher\] started' "$HOME/app.out"
wait_for 30 "the widget" widget_viewable
sleep 5  # the page's first replies and figures

# The program and every process below it (WebKit's web and network processes).
process_tree() {
  local -a queue=("$app") all=()
  while ((${#queue[@]})); do
    local pid="${queue[0]}"
    queue=("${queue[@]:1}")
    all+=("$pid")
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do queue+=("$child"); done
  done
  echo "${all[@]}"
}
cpu_ticks() {  # utime + stime of the whole process; the name may hold blanks and parentheses
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || { echo 0; return; }
  awk '{print $12 + $13}' <<<"${stat##*) }"
}
pss_kb() {  # pss_kb <pid> [Pss|Pss_Anon|Pss_File|Pss_Shmem]
  local kb
  kb="$(awk -v key="${2:-Pss}:" '$1 == key {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null)" || true
  echo "${kb:-0}"
}
name_of() { cat "/proc/$1/comm" 2>/dev/null || echo "?"; }

hz="$(getconf CLK_TCK)"
declare -A cpu_shown cpu_hidden pss pss_anon names
measure_cpu() {  # measure_cpu <array name> <seconds>: share of one core per process
  local -n out="$1"
  local interval="$2"
  local -A before=()
  local pids
  pids="$(process_tree)"
  for pid in $pids; do before[$pid]="$(cpu_ticks "$pid")"; names[$pid]="$(name_of "$pid")"; done
  sleep "$interval"
  for pid in $pids; do
    if [ ! -e "/proc/$pid/stat" ]; then out[$pid]=gone; continue; fi  # counts as 0 in sums
    out[$pid]="$(awk -v a="${before[$pid]}" -v b="$(cpu_ticks "$pid")" -v hz="$hz" -v s="$interval" \
      'BEGIN {printf "%.2f", (b - a) * 100 / hz / s}')"
  done
}

measure_cpu cpu_shown "$seconds"
for pid in $(process_tree); do
  pss[$pid]="$(pss_kb "$pid")"
  pss_anon[$pid]="$(pss_kb "$pid" Pss_Anon)"
  names[$pid]="$(name_of "$pid")"
done
if [ -n "$screenshot" ]; then import -window root "$screenshot"; fi

xdotool key alt+space
wait_for 10 "the widget to hide" widget_hidden
sleep 3
measure_cpu cpu_hidden "$hidden_seconds"
declare -A peak_kb
for pid in $(process_tree); do
  peak_kb[$pid]="$(awk '$1 == "VmHWM:" {print $2}' "/proc/$pid/status" 2>/dev/null)" || true
done

printf 'corpus %.1f MiB, shown %s s, hidden %s s, program %s\n' \
  "$(awk -v b="$corpus_bytes" 'BEGIN {print b / 1048576}')" "$seconds" "$hidden_seconds" "$program"
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
add() { awk -v a="$1" -v b="$2" 'BEGIN {print a + b}'; }
printf '%-18s %8s %13s %13s %9s %14s\n' process pid "shown CPU %" "hidden CPU %" "PSS MiB" "PSS anon MiB"
web_cpu=0 total_shown=0 total_hidden=0 total_pss=0 total_anon=0
for pid in "${!names[@]}"; do
  shown="${cpu_shown[$pid]:-0}" hidden="${cpu_hidden[$pid]:-0}"
  printf '%-18s %8s %13s %13s %9s %14s\n' "${names[$pid]}" "$pid" "$shown" "$hidden" \
    "$(mib "${pss[$pid]:-0}")" "$(mib "${pss_anon[$pid]:-0}")"
  case "${names[$pid]}" in WebKitWebProces*) web_cpu="$(add "$web_cpu" "$shown")" ;; esac
  total_shown="$(add "$total_shown" "$shown")"
  total_hidden="$(add "$total_hidden" "$hidden")"
  total_pss="$(add "$total_pss" "${pss[$pid]:-0}")"
  total_anon="$(add "$total_anon" "${pss_anon[$pid]:-0}")"
done
verdict() { awk -v v="$1" -v g="$2" 'BEGIN {print (v < g) ? "met" : "NOT met"}'; }
printf 'web process, shown:     %6.2f %% of one core  (goal < 3 %%: %s)\n' "$web_cpu" \
  "$(verdict "$web_cpu" 3)"
printf 'all processes, shown:   %6.2f %% of one core\n' "$total_shown"
printf 'all processes, PSS:     %6s MiB, of it %s MiB anonymous  (goal < 170 MB: %s)\n' \
  "$(mib "$total_pss")" "$(mib "$total_anon")" "$(verdict "$(mib "$total_pss")" 170)"
printf 'all processes, hidden:  %6.2f %% of one core  (goal < 0.1 %%: %s)\n' "$total_hidden" \
  "$(verdict "$total_hidden" 0.1)"
printf 'peak resident (VmHWM):'
for pid in "${!names[@]}"; do printf '  %s %s MiB' "${names[$pid]}" "$(mib "${peak_kb[$pid]:-0}")"; done
echo
