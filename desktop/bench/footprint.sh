#!/usr/bin/env bash
# CPU and memory of the real widget on an X server without a GPU, the way a new user meets it:
# its own Xvfb with a window manager (jwm, bottom tray) and a compositor (xcompmgr), a home
# folder with a generated transcript corpus, a loopback ranking service, the widget shown with
# the username field focused (first start), then hidden. Then, on a fresh X server of its own
# set up the same way, the floor: a bare WebKitGTK view of the widget's size and rendering
# settings showing a small page with a focused field (bench/bare_web_view), measured the same
# way while shown.
#
#   desktop/bench/footprint.sh [--build DIR] [--program PATH] [--mb N] [--seconds S]
#                              [--hidden-seconds H] [--screenshot FILE] [--bare-program PATH]
#                              [--prompt-mb P] [--bare-hides-gl]
#
# Prints, for the program and each of its WebKit child processes, the share of one core (from
# utime + stime in /proc/<pid>/stat) over S seconds shown (default 20) and H seconds hidden
# (default 60: two periods of the 30-second refresh), and the PSS and USS (private clean +
# private dirty, from /proc/<pid>/smaps_rollup) while shown, with the totals and the goals, and
# the widget's peak resident size per process (VmHWM); the same for the bare view while shown;
# and the widget's PSS and USS as multiples of the bare view's. Those two figures fall when other
# programs map the same libraries and move from run to run on a busy machine, so each is also
# given "alone": with every resident page divided only among the measured processes
# (bench/group_memory; needs root, "-" otherwise), which does not depend on what else runs.
# --prompt-mb adds the newest session, whose first prompt is a pasted log of P MiB.
# --bare-hides-gl gives the bare view the widget's own saving too (no GL driver in its process).
# With
# --screenshot FILE the screen is also saved while shown, the bare view's beside it as FILE with
# "-bare" before its extension.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

build="$root/build"
program=""
corpus_mb=20
seconds=20
hidden_seconds=60
screenshot=""
bare_program=""
prompt_mb=0
bare_hides_gl=0
while (($#)); do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift ;;
    --program) program="$(realpath "$2")"; shift ;;
    --mb) corpus_mb="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --hidden-seconds) hidden_seconds="$2"; shift ;;
    --screenshot) screenshot="$(realpath -m "$2")"; shift ;;
    --bare-program) bare_program="$(realpath "$2")"; shift ;;
    --prompt-mb) prompt_mb="$2"; shift ;;
    --bare-hides-gl) bare_hides_gl=1 ;;
    *) echo "usage: footprint.sh [--build DIR] [--program PATH] [--mb N] [--seconds S]" \
         "[--hidden-seconds H] [--screenshot FILE] [--bare-program PATH] [--prompt-mb P]" \
         "[--bare-hides-gl]" >&2
       exit 2 ;;
  esac
  shift
done
program="${program:-$build/src/shell/uvo-desktop}"
bare_program="${bare_program:-$build/bench/bare_web_view}"

mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# Everything below runs inside its own X server, home folder and XDG folders: first the widget,
# then the bare view, each alone. Each run leaves its totals (PSS and USS in KiB) in a file.
if [ -z "${UVO_FOOTPRINT_INNER:-}" ]; then
  args=(--build "$build" --program "$program" --mb "$corpus_mb" --seconds "$seconds"
        --hidden-seconds "$hidden_seconds" --bare-program "$bare_program" --prompt-mb "$prompt_mb")
  ((bare_hides_gl)) && args+=(--bare-hides-gl)
  [ -n "$screenshot" ] && args+=(--screenshot "$screenshot")
  totals="$(mktemp -d "${TMPDIR:-/tmp}/uvo-footprint.XXXXXX")"
  trap 'rm -rf "$totals"' EXIT
  for subject in widget bare; do
    env UVO_FOOTPRINT_INNER="$subject" UVO_FOOTPRINT_TOTALS="$totals/$subject" \
      "$root/desktop/tests/gui/with-xvfb.sh" --compositor -- "${BASH_SOURCE[0]}" "${args[@]}"
  done
  read -r widget_pss widget_uss widget_pss_alone widget_uss_alone <"$totals/widget"
  read -r bare_pss bare_uss bare_pss_alone bare_uss_alone <"$totals/bare"
  compare() {  # compare <label> <widget PSS> <bare PSS> <widget USS> <bare USS> (KiB)
    local pss_ratio uss_ratio
    pss_ratio="$(awk -v a="$2" -v b="$3" 'BEGIN {printf "%.2f", a / b}')"
    uss_ratio="$(awk -v a="$4" -v b="$5" 'BEGIN {printf "%.2f", a / b}')"
    printf '%-23s PSS %s / %s MiB = %sx, USS %s / %s MiB = %sx  (goal <= 1.1x: %s)\n' "$1" \
      "$(mib "$2")" "$(mib "$3")" "$pss_ratio" "$(mib "$4")" "$(mib "$5")" "$uss_ratio" \
      "$(awk -v p="$pss_ratio" -v u="$uss_ratio" 'BEGIN {print (p <= 1.1 && u <= 1.1) ? "met" : "NOT met"}')"
  }
  compare 'widget / bare view:' "$widget_pss" "$bare_pss" "$widget_uss" "$bare_uss"
  # The difference moves less than the ratio with what other programs share.
  printf 'widget - bare view:     PSS %+.1f MiB, USS %+.1f MiB\n' \
    "$(awk -v a="$widget_pss" -v b="$bare_pss" 'BEGIN {print (a - b) / 1024}')" \
    "$(awk -v a="$widget_uss" -v b="$bare_uss" 'BEGIN {print (a - b) / 1024}')"
  # Counted alone, PSS adds up to every page the group keeps resident, its whole cost. USS alone
  # leaves out whatever two processes of one group share, such as the GL driver that the bare view
  # maps in both of its processes and the widget in one: it tells how pages are shared, not what
  # they cost, so it gets no verdict.
  if [ "$widget_pss_alone" != - ] && [ "$bare_pss_alone" != - ]; then
    pss_ratio="$(awk -v a="$widget_pss_alone" -v b="$bare_pss_alone" 'BEGIN {printf "%.2f", a / b}')"
    printf '%-23s PSS %s / %s MiB = %sx  (goal <= 1.1x: %s); USS %s / %s MiB\n' \
      'alone, widget / bare:' "$(mib "$widget_pss_alone")" "$(mib "$bare_pss_alone")" "$pss_ratio" \
      "$(awk -v p="$pss_ratio" 'BEGIN {print (p <= 1.1) ? "met" : "NOT met"}')" \
      "$(mib "$widget_uss_alone")" "$(mib "$bare_uss_alone")"
  fi
  exit 0
fi
subject="$UVO_FOOTPRINT_INNER"  # widget or bare
tools=("$program" "$build/bench/corpus_gen" "$build/bench/group_memory")
if [ "$subject" = bare ]; then
  tools=("$bare_program" "$build/bench/group_memory")
  if [[ "${screenshot##*/}" == *.* ]]; then
    screenshot="${screenshot%.*}-bare.${screenshot##*.}"
  elif [ -n "$screenshot" ]; then
    screenshot+="-bare"
  fi
fi
for tool in "${tools[@]}"; do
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

window_viewable() {  # window_viewable <name pattern>
  local id
  id="$(xdotool search --name "$1" 2>/dev/null | head -n1)"
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'IsViewable'
}

if [ "$subject" = bare ]; then
  bare_args=()
  ((bare_hides_gl)) && bare_args+=(--hide-gl-drivers)
  GDK_BACKEND=x11 "$bare_program" "${bare_args[@]}" >"$HOME/app.out" 2>&1 &
  app=$!
  started+=("$app")
  wait_for 60 "the bare view's page" grep -q '^ready: input' "$HOME/app.out"
  grep -q '^ready: input focused' "$HOME/app.out" ||
    { echo "footprint.sh: the bare view's field did not get the focus" >&2; exit 1; }
  wait_for 30 "the bare view" window_viewable '^bare web view$'
  sleep 5  # as long as the widget gets after showing
else
  "$build/bench/corpus_gen" --out "$HOME" --mb "$corpus_mb" --prompt-mb "$prompt_mb" --seed 1 >/dev/null
  corpus_bytes="$(du -sb "$HOME/.claude" | cut -f1)"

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

  widget_viewable() { window_viewable '^Uvo Rankings$'; }
  widget_hidden() { ! widget_viewable; }
  wait_for 120 "the first refresh" grep -q '\[stats-watcher\] started' "$HOME/app.out"
  wait_for 30 "the widget" widget_viewable
  sleep 5  # the page's first replies and figures
fi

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
uss_kb() {  # the pages only this process maps
  local kb
  kb="$(awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" {sum += $2} END {print sum + 0}' \
    "/proc/$1/smaps_rollup" 2>/dev/null)" || true
  echo "${kb:-0}"
}
name_of() { cat "/proc/$1/comm" 2>/dev/null || echo "?"; }

hz="$(getconf CLK_TCK)"
declare -A cpu_shown cpu_hidden pss pss_anon pss_file uss pss_alone uss_alone names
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
  pss_file[$pid]="$(pss_kb "$pid" Pss_File)"
  uss[$pid]="$(uss_kb "$pid")"
  names[$pid]="$(name_of "$pid")"
done
# Web processes of other programs map the same libraries and so lower both figures; the same
# figures with pages divided only among these processes do not depend on them.
read -ra tree <<<"$(process_tree)"
other_web=0
for pid in $(pgrep -x WebKitWebProces || true); do
  [[ " ${tree[*]} " == *" $pid "* ]] || ((++other_web))
done
total_pss_alone=- total_uss_alone=-
if alone="$("$build/bench/group_memory" "${tree[@]}")"; then
  while read -r pid pss_kib uss_kib; do
    if [ "$pid" = total ]; then
      total_pss_alone="$pss_kib" total_uss_alone="$uss_kib"
    else
      pss_alone[$pid]="$pss_kib" uss_alone[$pid]="$uss_kib"
    fi
  done <<<"$alone"
fi
if [ -n "$screenshot" ]; then import -window root "$screenshot"; fi

if [ "$subject" = widget ]; then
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
else
  printf 'bare view, shown %s s, program %s\n' "$seconds" "$bare_program"
fi
add() { awk -v a="$1" -v b="$2" 'BEGIN {print a + b}'; }
mib_or_dash() { if [ -n "${1:-}" ] && [ "$1" != - ]; then mib "$1"; else echo -; fi; }
printf '%-18s %8s %13s %13s %9s %14s %14s %9s %15s %15s\n' process pid "shown CPU %" "hidden CPU %" \
  "PSS MiB" "PSS anon MiB" "PSS file MiB" "USS MiB" "PSS alone MiB" "USS alone MiB"
web_cpu=0 total_shown=0 total_hidden=0 total_pss=0 total_anon=0 total_uss=0
for pid in "${!names[@]}"; do
  shown="${cpu_shown[$pid]:-0}" hidden="${cpu_hidden[$pid]:-0}"
  printf '%-18s %8s %13s %13s %9s %14s %14s %9s %15s %15s\n' "${names[$pid]}" "$pid" "$shown" \
    "$([ "$subject" = widget ] && echo "$hidden" || echo -)" "$(mib "${pss[$pid]:-0}")" \
    "$(mib "${pss_anon[$pid]:-0}")" "$(mib "${pss_file[$pid]:-0}")" "$(mib "${uss[$pid]:-0}")" \
    "$(mib_or_dash "${pss_alone[$pid]:-}")" "$(mib_or_dash "${uss_alone[$pid]:-}")"
  case "${names[$pid]}" in WebKitWebProces*) web_cpu="$(add "$web_cpu" "$shown")" ;; esac
  total_shown="$(add "$total_shown" "$shown")"
  total_hidden="$(add "$total_hidden" "$hidden")"
  total_pss="$(add "$total_pss" "${pss[$pid]:-0}")"
  total_anon="$(add "$total_anon" "${pss_anon[$pid]:-0}")"
  total_uss="$(add "$total_uss" "${uss[$pid]:-0}")"
done
echo "$total_pss $total_uss $total_pss_alone $total_uss_alone" >"${UVO_FOOTPRINT_TOTALS:-/dev/null}"
verdict() { awk -v v="$1" -v g="$2" 'BEGIN {print (v < g) ? "met" : "NOT met"}'; }
if [ "$subject" = bare ]; then
  printf 'web process, shown:     %6.2f %% of one core\n' "$web_cpu"
else
  printf 'web process, shown:     %6.2f %% of one core  (goal < 3 %%: %s)\n' "$web_cpu" \
    "$(verdict "$web_cpu" 3)"
fi
printf 'all processes, shown:   %6.2f %% of one core\n' "$total_shown"
printf 'all processes, PSS:     %6s MiB, of it %s MiB anonymous\n' \
  "$(mib "$total_pss")" "$(mib "$total_anon")"
printf 'all processes, USS:     %6s MiB  (other WebKit web processes running: %s)\n' \
  "$(mib "$total_uss")" "$other_web"
printf 'alone, PSS and USS:     %6s MiB, %s MiB  (pages divided only among these processes)\n' \
  "$(mib_or_dash "$total_pss_alone")" "$(mib_or_dash "$total_uss_alone")"
[ "$subject" = bare ] && exit 0
printf 'all processes, hidden:  %6.2f %% of one core  (goal < 0.1 %%: %s)\n' "$total_hidden" \
  "$(verdict "$total_hidden" 0.1)"
printf 'peak resident (VmHWM):'
for pid in "${!names[@]}"; do printf '  %s %s MiB' "${names[$pid]}" "$(mib "${peak_kb[$pid]:-0}")"; done
echo
