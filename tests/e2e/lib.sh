# Shared by the end-to-end scripts (tests/e2e/*_e2e.sh), which source it. CTest
# gives every script the same arguments:
#   <application> <fake programs folder> <probe build> <output folder> <floor>
# The floor (zz-floor) is a bare wxWidgets window with an empty web view, the
# cost of the stack itself (tests/e2e/floor.cpp).
# The probe build is the same application plus tests/e2e/probe.js, which lets a
# script look at the real page and drive it (see probe_extension.cpp).
#
# Each run gets a work folder with a fresh HOME, its own X display and session
# bus, and an overall time limit. Every process started for the run carries
# ZZ_E2E_RUN=<work folder> in its environment, so the clean-up finds and ends
# all of them (the application, WebKit's helpers, a restarted instance, the
# Corvane daemon the application leaves running, Xvfb, the bus) on every exit
# path, also when the script fails or runs out of time.

APP=$(realpath "$1") FAKES=$(realpath "$2") PROBE_APP=${3:+$(realpath "$3")} OUT=${4:+$(realpath -m "$4")}
FLOOR_APP=${5:+$(realpath "$5")}

# e2e_init <name> <time limit in seconds>
e2e_init() {
  E2E_NAME=$1 E2E_LIMIT=$2
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/zz-e2e-$1-XXXXXX")
  HOME_DIR=$WORK/home BIN=$WORK/bin
  mkdir -p "$HOME_DIR" "$BIN" "$WORK/run"
  chmod 700 "$WORK/run"
  if [ -n "$OUT" ]; then
    mkdir -p "$OUT"
    rm -rf "$OUT/$E2E_NAME-logs" "$OUT/$E2E_NAME-failure.png" "$OUT/$E2E_NAME-figures.txt"
  fi
  APP_PID= WID= REPLY= ASK_N=0
  : >"$WORK/out"
  : >"$WORK/err"
  trap e2e_cleanup EXIT
  trap 'e2e_fail "over the time limit of $E2E_LIMIT s"' USR1
  trap 'e2e_fail "interrupted"' INT TERM
  trap '' PIPE
  # The watchdog: asks the script to fail at the limit, and ends whatever is
  # left if the script itself cannot.
  (
    trap 'kill $s 2>/dev/null; exit 0' TERM
    sleep "$E2E_LIMIT" & s=$!
    wait $s
    kill -USR1 $$ 2>/dev/null
    sleep 30 & s=$!
    wait $s
    e2e_sweep KILL
  ) &
  WATCHDOG=$!
  # The machine's safe stand-ins: no browser opens and nothing touches power
  # settings. Agent programs are added by the scripts that want them.
  local f
  for f in xdg-open systemd-inhibit systemctl caffeinate pmset osascript pkexec; do
    ln -s "$FAKES/$f" "$BIN/$f"
  done
  echo "[e2e] $E2E_NAME: work folder $WORK"
}

# Every process of this run: those whose environment carries the marker.
e2e_pids() {
  local f pid
  for f in $(grep -lzxF "ZZ_E2E_RUN=$WORK" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || echo "$pid"
  done
}

e2e_sweep() {
  local pid
  for pid in $(e2e_pids); do kill -"$1" "$pid" 2>/dev/null; done
}

e2e_cleanup() {
  local code=$? i
  trap - EXIT USR1 INT TERM
  exec 7>&- 2>/dev/null
  e2e_sweep TERM
  for ((i = 0; i < 50; i++)); do [ -z "$(e2e_pids)" ] && break; sleep 0.1; done
  e2e_sweep KILL
  kill "$WATCHDOG" 2>/dev/null
  if [ "$code" -ne 0 ] && [ -n "$OUT" ]; then
    mkdir -p "$OUT/$E2E_NAME-logs"
    cp "$WORK"/*.log "$WORK"/out* "$WORK/err" "$OUT/$E2E_NAME-logs/" 2>/dev/null
    echo "[e2e] logs kept in $OUT/$E2E_NAME-logs"
  fi
  rm -rf "$WORK"
  echo "[e2e] $E2E_NAME ended after $SECONDS s"
  exit "$code"
}

e2e_fail() {
  trap - USR1 INT TERM
  echo "e2e FAILED ($E2E_NAME): $*"
  echo "--- probe reports (last 30)"
  grep '^E2E ' "$WORK/out" 2>/dev/null | tail -30 | cut -c1-400
  echo "--- application stderr (last 40 lines)"
  grep -v 'dbus-daemon\|Failed to set fd limit' "$WORK/err" 2>/dev/null | tail -40 | cut -c1-400
  if [ -n "${DISPLAY:-}" ] && [ -n "$OUT" ]; then
    timeout 20 import -window root "$OUT/$E2E_NAME-failure.png" 2>/dev/null &&
      echo "--- screen at the failure: $OUT/$E2E_NAME-failure.png"
  fi
  exit 1
}

# wait_until <seconds> <shell condition>: polls the condition every 0.1 s.
wait_until() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

ok() { echo "ok  $*"; }

# expect <what> <got> <want>
expect() {
  [ "$2" = "$3" ] || e2e_fail "$1: got $2, want $3"
  ok "$1"
}

# figure <line>: a measured figure, printed by `make test` (never asserted).
figure() {
  echo "  $*" >>"$WORK/figures"
  echo "figure  $*"
}

e2e_figures_out() {
  [ -n "$OUT" ] && [ -f "$WORK/figures" ] || return 0
  { echo "$E2E_NAME (end-to-end, real application under Xvfb; printed, not asserted):"; cat "$WORK/figures"; } \
    >"$OUT/$E2E_NAME-figures.txt"
}

# A private display (the first free number) and a private session bus.
e2e_display() {
  # -noreset: the server otherwise resets when its last client leaves (a run
  # that ends the application and starts it again), and a program that connects
  # during the reset cannot open the display.
  env -i "ZZ_E2E_RUN=$WORK" PATH=/usr/bin:/bin \
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1600x1000x24 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  wait_until 30 '[ -s "$WORK/display" ]' || e2e_fail "Xvfb did not start"
  export DISPLAY=:$(cat "$WORK/display")
  env -i "ZZ_E2E_RUN=$WORK" PATH=/usr/bin:/bin "HOME=$HOME_DIR" \
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$WORK/bus" >"$WORK/dbus.log" 2>&1 &
  wait_until 30 '[ -S "$WORK/bus" ]' || e2e_fail "the session bus did not start"
  # What the application runs with. The login shell that start-up asks for PATH
  # answers with the run's own folder first, so a real agent program installed
  # on this machine can never stand in for a fake one.
  E2E_DAEMON_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  APP_ENV=(env -i "ZZ_E2E_RUN=$WORK" "HOME=$HOME_DIR" USER=e2e LOGNAME=e2e LANG=C.UTF-8 "E2E_DAEMON_PORT=$E2E_DAEMON_PORT"
    "PATH=$BIN:/usr/bin:/bin" "SHELL=$FAKES/login-shell" "FAKE_SHELL_OUT=$BIN:/usr/bin:/bin"
    "DISPLAY=$DISPLAY" "DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/bus" "XDG_RUNTIME_DIR=$WORK/run"
    WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 GTK_A11Y=none "FAKE_OPENER_LOG=$WORK/opened")
}

# install_copy <program> <folder>: the application installed outside the build
# tree (the program with its Corvane CLI and resources) in <folder>; EXE = the
# installed program.
install_copy() {
  mkdir -p "$2"
  cp "$1" "$2/" || e2e_fail "cannot copy the application"
  cp -L "$(dirname "$1")/corvane" "$2/corvane" 2>/dev/null || true
  cp -rL "$(dirname "$1")/resources" "$2/resources" || e2e_fail "cannot copy the resources"
  EXE=$2/$(basename "$1")
}

# app_start <program> [NAME=value...]: starts the application with the test's
# command pipe on its standard input.
app_start() {
  local prog=$1
  shift
  rm -f "$WORK/cmd"
  mkfifo "$WORK/cmd"
  # Reports are looked for in this start's output only.
  cat "$WORK/out" >>"$WORK/out.earlier"
  : >"$WORK/out"
  exec 7<>"$WORK/cmd"  # read-write: opening never blocks, writing never breaks
  "${APP_ENV[@]}" "$@" "$prog" <"$WORK/cmd" >>"$WORK/out" 2>>"$WORK/err" 7>&- &
  APP_PID=$!
  E2E_STARTED_AT=$(date +%s%N)
}

# wait_report <name> [seconds]: waits for "E2E <name> <json>"; REPORT = <json>.
wait_report() {
  local name=$1 limit=${2:-60} i line
  for ((i = 0; i < limit * 10; i++)); do
    # A long report reaches the file in several writes: until its last one has
    # landed, the line read here is cut short and no JSON yet.
    if line=$(grep -m1 "^E2E $name " "$WORK/out") && jq -e . >/dev/null 2>&1 <<<"${line#"E2E $name "}"; then
      REPORT=${line#"E2E $name "}
      return 0
    fi
    if [ -n "$APP_PID" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
      e2e_fail "the application ended while waiting for '$name'"
    fi
    sleep 0.1
  done
  e2e_fail "no '$name' report within $limit s"
}

# ask <json> [seconds]: sends a command to the probe; REPLY = its answer.
ask() {
  ASK_N=$((ASK_N + 1))
  jq -c --arg id "$ASK_N" '. + {id: $id}' <<<"$1" >&7 || e2e_fail "cannot send $1"
  wait_report "reply-$ASK_N" "${2:-60}"
  REPLY=$REPORT
  if [ "$(jq -r '.error // empty' <<<"$REPLY")" != "" ]; then e2e_fail "the probe could not do $1: $REPLY"; fi
}

# tell <json>: sends a command without waiting for an answer (one that ends the
# application may never get to answer).
tell() {
  ASK_N=$((ASK_N + 1))
  jq -c --arg id "$ASK_N" '. + {id: $id}' <<<"$1" >&7 || e2e_fail "cannot send $1"
}

# field <jq filter>: reads the last reply.
field() { jq -r "$@" <<<"$REPLY"; }

# find_el <CSS selector> [text] [seconds] [extra jq object]: waits until the page
# shows a matching element (settled); REPLY holds its box and text.
find_el() {
  local q extra=${4:-}
  [ -n "$extra" ] || extra='{}'
  q=$(jq -nc --arg sel "$1" --arg text "${2:-}" --argjson t "$((${3:-30} * 1000))" --argjson extra "$extra" \
    '{op: "find", sel: $sel, text: $text, timeout: $t} + $extra')
  ask "$q" "$((${3:-30} + 30))"
  [ "$(field .found)" = true ] || e2e_fail "the page shows no '$1' ${2:+with '$2' }within ${3:-30} s; it shows: $(field .page)"
}

# The window and where the page sits in it (below the menu bar).
find_window() {
  wait_until 60 'WID=$(xdotool search --onlyvisible --name "^ZudoZudevu\$" 2>/dev/null | head -1); [ -n "$WID" ]' ||
    e2e_fail "no visible window titled ZudoZudevu"
  local g
  g=$(xdotool getwindowgeometry --shell "$WID") || e2e_fail "no geometry for window $WID"
  WX=$(sed -n 's/^X=//p' <<<"$g") WY=$(sed -n 's/^Y=//p' <<<"$g")
  WW=$(sed -n 's/^WIDTH=//p' <<<"$g") WH=$(sed -n 's/^HEIGHT=//p' <<<"$g")
  ask '{"op":"viewport"}'
  VW=$(field .w) VH=$(field .h)
  VX=$WX VY=$((WY + WH - VH))
}

window_visible() { xdotool search --onlyvisible --name '^ZudoZudevu$' >/dev/null 2>&1; }

focus() { timeout 5 xdotool windowfocus --sync "$WID" 2>/dev/null || true; }

press() {
  focus
  timeout 10 xdotool key --clearmodifiers "$@" || e2e_fail "xdotool could not press $*"
}

# click_found: a real pointer click in the middle of the element of the last reply.
click_found() {
  local cx cy
  read -r cx cy < <(jq -r '"\(.x + .w / 2 | floor) \(.y + .h / 2 | floor)"' <<<"$REPLY")
  timeout 10 xdotool mousemove --sync $((VX + cx)) $((VY + cy)) click 1 || e2e_fail "xdotool could not click"
}

# shot <file>: the window as the user sees it.
shot() {
  timeout 20 import -window root -crop "${WW}x${WH}+${WX}+${WY}" +repage "$1" || e2e_fail "no screenshot"
}

# pixel <png> <x> <y>: "#RRGGBB" (x, y inside the page).
pixel() {
  local px=$2 py=$(($3 + WH - VH))
  stream -map rgb -storage-type char -extract "1x1+$px+$py" "$1" - 2>/dev/null | od -An -tx1 |
    tr -d ' \n' | tr 'a-f' 'A-F' | sed 's/^/#/'
}

# share <png> <x> <y> <colour>: how many of the 5x5 pixels from (x, y) inside
# the page have the colour (a star of the backdrop may sit on one of them).
share() {
  local px=$2 py=$(($3 + WH - VH))
  stream -map rgb -storage-type char -extract "5x5+$px+$py" "$1" - 2>/dev/null | od -An -v -tx1 -w3 |
    tr -d ' ' | tr 'a-f' 'A-F' | grep -c "^${4#\#}\$"
}

# backdrop <png> <what>: fails unless the bottom-left and top-right corners of
# the page are the window's #08060F (20 of 25 pixels each).
backdrop() {
  local bl tr
  bl=$(share "$1" 0 $((VH - 5)) "#08060F")
  tr=$(share "$1" $((VW - 5)) 0 "#08060F")
  ((bl >= 20 && tr >= 20)) || e2e_fail "$2: $bl and $tr of 25 pixels in two corners are #08060F"
}

# css_hex "rgb(124, 92, 255)" -> "#7C5CFF"
css_hex() {
  sed -E 's/rgba?\(([0-9]+), *([0-9]+), *([0-9]+).*/\1 \2 \3/' <<<"$1" | { read -r r g b; printf '#%02X%02X%02X' "$r" "$g" "$b"; }
}

# app_wait_exit <seconds>: APP_STATUS = the exit status.
app_wait_exit() {
  wait_until "$1" '! kill -0 "$APP_PID" 2>/dev/null' || e2e_fail "the application still runs $1 s later"
  wait "$APP_PID"
  APP_STATUS=$?
  APP_PID=
}

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }

# The processes that make up a window: the program and the WebKit helpers of
# this run (the network process is shared by all web views of one program).
webkit_pids() {
  local pid
  for pid in $(e2e_pids); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in WebKit*) echo "$pid" ;; esac
  done
}

# ticks <pid...>: user + system clock ticks the processes have used so far.
ticks() {
  local t=0 pid v
  for pid; do
    v=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13}')
    t=$((t + ${v:-0}))
  done
  echo "$t"
}

# cpu_share <seconds> <native pid>: CPU_NATIVE and CPU_WEB, each in percent of
# one core over the next <seconds>, for the program and for its WebKit helpers.
cpu_share() {
  local secs=$1 native=$2 hz web n0 w0 n1 w1 t0 t1
  hz=$(getconf CLK_TCK)
  web=$(webkit_pids | tr '\n' ' ')
  n0=$(ticks "$native") w0=$(ticks $web) t0=$(date +%s%N)
  sleep "$secs"
  n1=$(ticks "$native") w1=$(ticks $web) t1=$(date +%s%N)
  local wall_ms=$(((t1 - t0) / 1000000))
  CPU_NATIVE=$(awk -v d=$((n1 - n0)) -v hz="$hz" -v ms="$wall_ms" 'BEGIN {printf "%.1f", d / hz * 100000 / ms}')
  CPU_WEB=$(awk -v d=$((w1 - w0)) -v hz="$hz" -v ms="$wall_ms" 'BEGIN {printf "%.1f", d / hz * 100000 / ms}')
  CPU_TOTAL=$(awk -v a="$CPU_NATIVE" -v b="$CPU_WEB" 'BEGIN {printf "%.1f", a + b}')
}

# helpers_rss_kb: resident memory of this run's WebKit helpers together.
helpers_rss_kb() {
  local kb=0 pid
  for pid in $(webkit_pids); do kb=$((kb + $(rss_kb "$pid"))); done
  echo "$kb"
}

# rss_parts <pid> <executable>: where a process's resident memory lies, in MiB:
# the executable's own mapping, the web engine's libraries, GTK and its
# companions, other libraries, and anonymous memory (heaps, stacks).
rss_parts() {
  awk -v exe="$(realpath "$2")" '
    /^[0-9a-f]+-[0-9a-f]+ / { path = $6; next }
    /^Rss:/ {
      kb = $2
      if (path == exe) part = "executable"
      else if (path ~ /libwebkit2gtk|libjavascriptcoregtk/) part = "WebKit/JSC libraries"
      else if (path ~ /lib(gtk|gdk|glib|gobject|gio|cairo|pango|harfbuzz|fontconfig|freetype|atk|epoxy|X11|xcb)/) part = "GTK and its libraries"
      else if (path ~ /libwx_/) part = "wxWidgets"
      else if (path ~ /^\//) { part = "other files"; other[path] += kb }
      else part = "anonymous (heaps and stacks)"
      sum[part] += kb
    }
    END {
      n = split("executable|wxWidgets|WebKit/JSC libraries|GTK and its libraries|other files|anonymous (heaps and stacks)", order, "|")
      for (i = 1; i <= n; i++) printf "%s%s %.1f", (i > 1 ? "; " : ""), order[i], sum[order[i]] / 1024
      # The largest of the other files, by name.
      printf "; largest other files:"
      for (k = 0; k < 4; k++) {
        best = ""
        for (f in other) if (best == "" || other[f] > other[best]) best = f
        if (best == "") break
        m = split(best, parts, "/")
        printf " %s %.1f", parts[m], other[best] / 1024
        delete other[best]
      }
    }' "/proc/$1/smaps" 2>/dev/null
}

# The application takes any Corvane daemon that answers on its daemon port. Each
# run's application uses a port of its own (E2E_DAEMON_PORT, free when the run
# began), so another run on this machine, with its own HOME and account, never
# lends it a daemon; a run that needs its own daemon still starts once that port
# is free, should something have taken it since.
daemon_port_taken() {
  local hex
  hex=$(printf '%04X' "$E2E_DAEMON_PORT")
  awk -v p=":$hex\$" '$4 == "0A" && $2 ~ p { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
wait_daemon_port() {
  if daemon_port_taken; then
    echo "[e2e] another program listens on :$E2E_DAEMON_PORT; waiting for it to go"
    wait_until 300 '! daemon_port_taken' || e2e_fail "port $E2E_DAEMON_PORT stayed taken by another program"
  fi
}

# tick_consent_boxes: ticks the onboarding's five consent boxes, one at a time.
tick_consent_boxes() {
  local box
  for box in consent-1 consent-2 consent-3 consent-4 consent-terms; do
    find_el "[data-testid=\"$box\"]"
    click_found
    find_el "[data-testid=\"$box\"]:checked" "" 10
  done
}

# onboard_to_shell: from the welcome screen through consent, skipping the wallet
# step; the main shell follows.
onboard_to_shell() {
  find_el 'button' "Get started" 60
  click_found
  find_el '[data-testid="onboarding-flow"][data-step="consent"]' "" 30
  tick_consent_boxes
  find_el 'button' "Next" 10 '{"enabled":true}'
  click_found
  find_el '[data-testid="wallet-step"] button' "Skip" 60
  click_found
}

# corvane_signed_in: signs a new user in with the Corvane CLI of the build (as
# from a terminal, before the first start), so onboarding goes through. CLI is
# the program.
corvane_signed_in() {
  CLI=$(dirname "$PROBE_APP")/corvane
  local out code email=e2e@example.com
  cli consent accept >/dev/null || e2e_fail "corvane consent accept"
  out=$(cli login --email "$email") || e2e_fail "corvane login: $out"
  code=$(grep -oE '\b[0-9]{6}\b' <<<"$out" | head -1)
  cli verify --email "$email" --code "$code" >/dev/null || e2e_fail "corvane verify"
}
cli() { "${APP_ENV[@]}" "$CLI" "$@" </dev/null 7>&-; }

