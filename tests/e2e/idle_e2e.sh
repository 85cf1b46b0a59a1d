#!/usr/bin/env bash
# What a resting application costs, beside the floor of its stack (a bare
# wxWidgets window with an empty web view): CPU over 10 s at rest, once each
# screen's first 10 s are over, on the onboarding's first screen, the main shell
# with an empty chat, a finished chat and with the window hidden, each with
# WebKit's compositing off (software painting, as without a GPU) and on, and on
# every other view (skills, automations, wallets, settings, artifacts, then
# hidden); resident memory and where the native process's lies; launch to
# window and to a settled first screen, for a new user (onboarding) and a
# returning one (the main shell), with where the time goes; bridge round trips
# with the page at rest. Figures only: nothing here is asserted but that the
# screens are reached.
#
# Pictures of the onboarding's first screen and the main shell (an empty and a
# finished chat) go beside the figures. The last run's figures and pictures are
# kept as idle-*.previous.*, and the key figures are printed beside theirs, so a
# change can be measured by running this before and after it.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
PICTURES=(idle-onboarding.png idle-shell-empty.png idle-shell-finished.png)
if [ -n "$OUT" ] && [ -f "$OUT/idle-key.txt" ]; then
  for f in idle-figures.txt idle-key.txt "${PICTURES[@]}"; do
    rm -f "$OUT/${f%.*}.previous.${f##*.}"
    [ -f "$OUT/$f" ] && mv "$OUT/$f" "$OUT/${f%.*}.previous.${f##*.}"
  done
fi
e2e_init idle 900
e2e_display
ln -s "$FAKES/claude" "$BIN/claude"
CLI=$(dirname "$PROBE_APP")/corvane
EMAIL=e2e@example.com
SETTLE=10 MEASURE=10
cli() { "${APP_ENV[@]}" "$CLI" "$@" </dev/null 7>&-; }
# The same environment with WebKit's compositing left on (where the machine has
# no GPU, the application itself turns it off).
APP_ENV_OFF=("${APP_ENV[@]}")
APP_ENV_ON=("${APP_ENV[@]/#WEBKIT_DISABLE_COMPOSITING_MODE=1/ZZ_E2E_COMPOSITING=on}")
mode_env() { if [ "$1" = on ]; then APP_ENV=("${APP_ENV_ON[@]}"); else APP_ENV=("${APP_ENV_OFF[@]}"); fi; }

declare -A CPU KEY
picture() { [ -z "$OUT" ] || shot "$OUT/$1"; }
# page_focus <selector> [text]: a real click on a harmless element. Xvfb has no
# window manager to hand the page the focus, and without it the page's
# decorations stand still: the figures are those of a page someone looks at.
page_focus() {
  focus
  find_el "$1" "${2:-}" 30
  click_found
}
pct() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f×", a / b; else printf "-" }'; }
# rest <key> <pid>: settles, then measures; CPU[key] = "total native web".
rest() {
  timeout 5 xdotool mousemove --sync 0 0 2>/dev/null
  # Measured once the screen's first 10 s are over: its entrance, a page just
  # hidden tidying up (web engine memory release), and the message box's caret,
  # which blinks until the desktop's cursor blink timeout (10 s) has passed
  # without input.
  sleep "$SETTLE"
  local state=
  if [ "$2" = "$APP_PID" ]; then
    tell '{"op":"motion"}'
    wait_report "reply-$ASK_N" 120
    state=" page $(jq -c . <<<"$REPORT")"
  fi
  cpu_share "$MEASURE" "$2"
  CPU[$1]="$CPU_TOTAL $CPU_NATIVE $CPU_WEB"
  echo "cpu $1: $CPU_TOTAL % (native $CPU_NATIVE %, WebKit $CPU_WEB %) [at $SECONDS s]$state"
}
# caret_at_rest: the message box's caret is shown once it has stopped blinking:
# the start of the box with the focus in it differs from the same spot once the
# focus has left (the box has no border of its own to change). The focus goes
# back to the box afterwards.
caret_at_rest() {
  find_el 'textarea[aria-label="message"]'
  local crop
  crop=$(jq -r --argjson dy $((WH - VH)) '"12x\(.h | floor)+\(.x | floor)+\(.y + $dy | floor)"' <<<"$REPLY")
  shot "$WORK/caret-rest.png"
  convert "$WORK/caret-rest.png" -crop "$crop" +repage "$WORK/caret-rest-box.png" || e2e_fail "no crop $crop"
  ask '{"op":"blur"}'
  [ "$(field .blurred)" = true ] || e2e_fail "the message box kept the focus"
  local i changed=0
  for ((i = 0; i < 40 && changed == 0; i++)); do
    shot "$WORK/caret-none.png"
    convert "$WORK/caret-none.png" -crop "$crop" +repage "$WORK/caret-none-box.png" || e2e_fail "no crop $crop"
    changed=$(compare -metric AE "$WORK/caret-rest-box.png" "$WORK/caret-none-box.png" null: 2>&1)
    [[ $changed =~ ^[0-9]+$ ]] || e2e_fail "cannot compare the pictures: $changed"
    [ "$changed" = 0 ] && sleep 0.2
  done
  [ "$changed" != 0 ] || e2e_fail "the message box showed no caret at rest (nothing changed where it was once the focus left)"
  ok "the caret at rest is shown"
  ask '{"op":"focus","sel":"textarea[aria-label=\"message\"]"}'
}
quit_app() {
  focus
  press ctrl+q
  app_wait_exit 20
}

# until_ms <since, ns> <seconds> <condition>: polls the condition every 5 ms,
# finer than wait_until's 0.1 s steps, which the start-up figures would show;
# MS = when it first held, in ms after <since>.
until_ms() {
  local since=$1 end=$(($(date +%s) + $2))
  until eval "$3"; do
    (($(date +%s) < end)) || return 1
    sleep 0.005
  done
  MS=$((($(date +%s%N) - since) / 1000000))
}

# start_measured <key> <screen>: starts the probe build, which looks out for the
# first screen (probe.js's screens: every element shown, none still loading)
# from the document's start; START[<key>] = the start's figures line, and
# KEY[<key>_window_ms], KEY[<key>_first_ms], KEY[<key>_calls_done_ms].
declare -A START
start_measured() {
  local key=$1 screen=$2 window_ms hello native timing calls launch_ms drawn_ms first_ms seen_ms
  app_start "$PROBE_APP" "E2E_WATCH=$screen"
  # The window as soon as it is mapped, found the way the floor's is.
  until_ms "$E2E_STARTED_AT" 60 'xdotool search --onlyvisible --name "^ZudoZudevu\$" >/dev/null 2>&1' || e2e_fail "no window"
  window_ms=$MS
  wait_report hello 60
  hello=$REPORT
  # Printed before the page loads (when the shell has built its web view).
  native=$(sed -n 's/^E2E native //p' "$WORK/out" | head -1)
  find_window
  # Drawn: all of the screen first shown; settled: the document's entrance
  # animations over too. Both by the page's clock; the test learns of them later.
  ask '{"op":"watched","timeout":60000}' 90
  [ "$(field '.at // empty')" != "" ] || e2e_fail "the first screen ($key) was not shown within 60 s: $REPLY"
  seen_ms=$((($(date +%s%N) - E2E_STARTED_AT) / 1000000))
  launch_ms=$((E2E_STARTED_AT / 1000000))
  drawn_ms=$(($(field .seen) - launch_ms))
  first_ms=$(($(field .at) - launch_ms))
  local waited
  waited=$(field '.waited // [] | if length > 0 then join(", ") else "nothing" end')
  tell '{"op":"timing"}'
  wait_report "reply-$ASK_N" 30
  timing=$REPORT
  ask '{"op":"calls"}'
  calls=$REPLY
  # Where the start's time went, from the page's own clocks (ms after launch).
  since() { jq -r --argjson l "$launch_ms" "($1) as \$t | if \$t then \$t - \$l else \"?\" end" <<<"$2"; }
  # The calls the page made before its first screen had settled.
  local early=".calls[] | select(.sent <= $((first_ms + launch_ms)))"
  local probes
  probes=$(jq -r --argjson l "$launch_ms" "
    [$early | \"\\(.cmd) \\(.sent - \$l)–\\(if .answered then .answered - \$l else \"…\" end)\"] | join(\", \")" <<<"$calls")
  KEY[${key}_window_ms]=$window_ms KEY[${key}_first_ms]=$first_ms
  KEY[${key}_calls_done_ms]=$(jq -r --argjson l "$launch_ms" "[$early | select(.answered) | .answered - \$l] | max // \"?\"" <<<"$calls")
  START[$key]="window ${window_ms} ms, first screen drawn ${drawn_ms} ms, settled ${first_ms} ms [target: under 900 ms] (the test saw it at ${seen_ms} ms; settling waited on: ${waited});
    web view built $(since .built "${native:-{\}}") ms, navigation began $(since .navigation "$hello") ms, probe script ran $(since .now "$hello") ms, document loaded $(since .dom "$timing") ms, first contentful paint $(since '.paint["first-contentful-paint"]?' "$timing") ms;
    calls before it settled (sent–answered, ms after launch): $probes"
}

# --- the floor, both ways
floor_run() {
  mode_env "$1"
  local t0 pid
  t0=$(date +%s%N)
  "${APP_ENV[@]}" "$FLOOR_APP" </dev/null >"$WORK/floor.out" 2>>"$WORK/err" 7>&- &
  pid=$!
  until_ms "$t0" 60 'xdotool search --onlyvisible --name "^zz-floor$" >/dev/null 2>&1' || e2e_fail "no floor window"
  FLOOR_WINDOW_MS=$MS
  wait_until 60 'grep -q "FLOOR loaded" "$WORK/floor.out"' || e2e_fail "the floor's page did not load"
  # The floor says when (ms since the epoch).
  FLOOR_LOADED_MS=$(($(sed -n 's/^FLOOR loaded //p' "$WORK/floor.out" | head -1) - t0 / 1000000))
  rest "floor-$1" "$pid"
  FLOOR_RSS=$(rss_kb "$pid") FLOOR_HELPERS=$(helpers_rss_kb) FLOOR_PARTS=$(rss_parts "$pid" "$FLOOR_APP")
  kill "$pid"
  wait_until 20 '! kill -0 "$pid" 2>/dev/null' || e2e_fail "the floor did not end"
  wait "$pid" 2>/dev/null
  wait_until 20 '[ -z "$(webkit_pids)" ]' || e2e_fail "the floor's WebKit helpers did not end"
}
[ -n "$FLOOR_APP" ] || e2e_fail "no floor program given"
floor_run on
floor_run off
figure "floor (a wxWidgets window with an empty web view): window ${FLOOR_WINDOW_MS} ms, page loaded ${FLOOR_LOADED_MS} ms after launch;" \
  "resident memory: native process $((FLOOR_RSS / 1024)) MiB, WebKit helpers $((FLOOR_HELPERS / 1024)) MiB"

# --- a new user (signed in from a terminal already): the first screen, compositing off
out=$(cli consent accept) || e2e_fail "corvane consent accept: $out"
out=$(cli login --email "$EMAIL") || e2e_fail "corvane login: $out"
code=$(grep -oE '\b[0-9]{6}\b' <<<"$out" | head -1)
out=$(cli verify --email "$EMAIL" --code "$code") || e2e_fail "corvane verify: $out"
mode_env off
# The onboarding's first screen: its button, and nothing still coming in.
ONBOARDING_SCREEN=$(jq -nc '{all: [{sel: "[data-testid=\"onboarding-flow\"][data-step=\"splash\"] button", text: "Get started"}]}')
start_measured fresh "$ONBOARDING_SCREEN"
picture idle-onboarding.png
rss_native=$(rss_kb "$APP_PID") rss_helpers=$(helpers_rss_kb)
parts=$(rss_parts "$APP_PID" "$PROBE_APP")
page_focus p "How agents move value"
rest onboarding-off "$APP_PID"
quit_app

# --- compositing on: the first screen again (no consent given yet)
mode_env on
app_start "$PROBE_APP"
wait_report hello 60
find_window
find_el 'button' "Get started" 60
page_focus p "How agents move value"
rest onboarding-on "$APP_PID"
quit_app

# The main shell: an empty chat, a finished chat, the window hidden.
shell_screens() {
  local mode=$1
  find_el '[data-testid="sidebar"]' "" 60
  find_el '[data-testid="chat-empty"]' "" 30
  page_focus '[data-testid="chat-empty"] h1'
  rest "empty-$mode" "$APP_PID"
  # Pictures after the rest: what was measured, painted (a loaded machine may
  # paint a frame or two behind the document the probe just read).
  [ "$mode" = on ] || picture idle-shell-empty.png
  if [ "$mode" = off ]; then
    ask '{"op":"figures","paused":false}' 120
    live=$REPLY
    ask '{"op":"figures","paused":true}' 120
    paused=$REPLY
  fi
  find_el 'textarea[aria-label="message"]'
  focus
  click_found
  tell '{"op":"focus","sel":"textarea[aria-label=\"message\"]"}'
  wait_report "reply-$ASK_N" 120
  timeout 20 xdotool type --delay 5 "hello" || e2e_fail "xdotool could not type"
  press Return
  find_el '[data-role="assistant"]' "Hello from claude" 60
  rest "finished-$mode" "$APP_PID"
  [ "$mode" = on ] || picture idle-shell-finished.png
  caret_at_rest
  press ctrl+w
  wait_until 10 '! window_visible' || e2e_fail "the window is still visible after Close Window"
  rest "hidden-$mode" "$APP_PID"
  # Hidden, the menu's accelerators cannot reach it: end it as the system would.
  kill "$APP_PID"
  app_wait_exit 20
}

# --- compositing off: through onboarding to the shell
mode_env off
app_start "$PROBE_APP"
wait_report hello 60
find_window
onboard_to_shell
shell_screens off

# --- a returning user (onboarding done), compositing off: the main shell at
# once. Its first screen: the sidebar with its chats (none here: the fake agent
# stores no sessions) and the account, the
# greeting with its suggestions and the message box, nothing still loading.
SHELL_SCREEN=$(jq -nc --arg email "$EMAIL" '{all: [
  {sel: "[data-testid=\"new-chat\"]"},
  {sel: "[data-testid=\"account-row\"]", text: $email},
  {sel: "[data-testid=\"session-placeholder\"]", absent: true},
  {sel: "[data-testid=\"chat-empty\"] h1"},
  {sel: "[data-testid=\"suggestions\"] button"},
  {sel: "textarea[aria-label=\"message\"]"}]}')
mode_env off
start_measured returning "$SHELL_SCREEN"
picture idle-shell-start.png
# Each view at rest once its first 10 s are over, then the window hidden from
# the last one (the artifacts' carousel).
# view_rest <key> <how: a sidebar label, or "keys <keys>"> <its screen as jq>
view_rest() {
  if [[ $2 == keys\ * ]]; then press "${2#keys }"; else
    find_el '[data-testid="sidebar"] button' "$2" 30
    click_found
  fi
  ask "$(jq -nc "{op: \"screen\", timeout: 60000, all: $3}")" 90
  [ "$(field .shown)" = true ] || e2e_fail "the $1 view was not shown: $(field .page)"
  rest "view-$1-off" "$APP_PID"
}
view_rest skills Skills '[{sel: "[data-skill=\"zudozudevu-orient\"]"}]'
view_rest automations Automations '[{sel: "[data-testid=\"template-row\"]"}, {sel: "[aria-busy=\"true\"]", absent: true}]'
view_rest wallets Wallets '[{sel: "[data-testid=\"wallets-view\"]"}, {sel: "[data-testid=\"wallet-placeholders\"]", absent: true}]'
view_rest settings "keys ctrl+comma" '[{sel: "[data-testid=\"settings-view\"] h1"}]'
view_rest artifacts Artifacts '[{sel: "[data-slug=\"tokens\"]"}]'
press ctrl+w
wait_until 10 '! window_visible' || e2e_fail "the window is still visible after Close Window"
rest "view-hidden-off" "$APP_PID"
kill "$APP_PID"
app_wait_exit 20

# --- compositing on: the settled account opens the shell directly
mode_env on
app_start "$PROBE_APP"
wait_report hello 60
find_window
shell_screens on

# --- figures
row() {
  local k=$1 label=$2 total native web
  read -r total native web <<<"${CPU[$k-off]}"
  local line="$label: compositing off $total % (native $native, WebKit $web)"
  read -r total native web <<<"${CPU[$k-on]}"
  line+="; on $total % (native $native, WebKit $web)"
  echo "$line"
}
read -r floor_off _ <<<"${CPU[floor-off]}"
read -r floor_on _ <<<"${CPU[floor-on]}"
figure "CPU at rest over ${MEASURE} s, percent of one core (application and its WebKit helpers) [targets: under 1 % shown, under 0.2 % hidden]:"
figure "  floor: compositing off ${floor_off} %; on ${floor_on} %"
compgen -G "/dev/dri/renderD*" >/dev/null ||
  figure "  (no GPU here: left on, the application turns WebKit's compositing off itself; the floor does not)"
for k in onboarding:"onboarding's first screen" empty:"main shell, empty chat" finished:"main shell, finished chat" hidden:"window hidden"; do
  key=${k%%:*}
  read -r a _ <<<"${CPU[$key-off]}"
  read -r b _ <<<"${CPU[$key-on]}"
  figure "  $(row "$key" "${k#*:}")  [$(pct "$a" "$floor_off") and $(pct "$b" "$floor_on") the floor]"
done
vcpu() { local total native web; read -r total native web <<<"${CPU[view-$1-off]}"; echo "$total % (native $native, WebKit $web)"; }
figure "  views of a returning user, compositing off: skills $(vcpu skills), automations $(vcpu automations), wallets $(vcpu wallets)," \
  "settings $(vcpu settings), artifacts $(vcpu artifacts); the window hidden from the artifacts $(vcpu hidden)"
fmt() { jq -r '"median \(.roundtrip_median_ms) ms over \(.roundtrips); burst of 1,000 events \(.burst_1000_ms) ms"' <<<"$1"; }
figure "bridge round trip on the empty chat, compositing off: page as shown $(fmt "$live"); animations paused $(fmt "$paused")" \
  "[$(jq -rn --argjson a "$(jq .roundtrip_median_ms <<<"$live")" --argjson b "$(jq .roundtrip_median_ms <<<"$paused")" \
    'if $b > 0 then "\($a / $b * 10 | round / 10)× paused" else "-" end'); target: within 2×]"
figure "resident memory on the first screen: native process $((rss_native / 1024)) MiB ($(pct "$rss_native" "$FLOOR_RSS") the floor's)," \
  "WebKit helpers $((rss_helpers / 1024)) MiB ($(pct "$rss_helpers" "$FLOOR_HELPERS") the floor's)"
figure "  native process by mapping (MiB): $parts"
figure "  the floor's by mapping (MiB): $FLOOR_PARTS"
figure "start, a new user (fresh HOME, compositing off; floor: window ${FLOOR_WINDOW_MS} ms, page loaded ${FLOOR_LOADED_MS} ms): ${START[fresh]}"
figure "start, a returning user (onboarding done: the main shell, compositing off): ${START[returning]}"
# The key figures, and beside them the previous run's.
KEY[floor_window_ms]=$FLOOR_WINDOW_MS
KEY[rss_native_mib]=$((rss_native / 1024)) KEY[rss_helpers_mib]=$((rss_helpers / 1024))
KEY[floor_rss_mib]=$((FLOOR_RSS / 1024)) KEY[floor_helpers_mib]=$((FLOOR_HELPERS / 1024))
KEY[roundtrip_shown_ms]=$(jq .roundtrip_median_ms <<<"$live") KEY[roundtrip_paused_ms]=$(jq .roundtrip_median_ms <<<"$paused")
for k in "${!CPU[@]}"; do read -r total _ <<<"${CPU[$k]}"; KEY[cpu_$k]=$total; done
if [ -n "$OUT" ]; then
  for k in "${!KEY[@]}"; do echo "$k ${KEY[$k]}"; done | sort >"$OUT/idle-key.txt"
fi
if [ -n "$OUT" ] && [ -f "$OUT/idle-key.previous.txt" ]; then
  before() { awk -v k="$1" '$1 == k { print $2 }' "$OUT/idle-key.previous.txt"; }
  was() { local b; b=$(before "$1"); echo "${b:-?} → ${KEY[$1]:-?}"; }
  figure "previous run → this run (the same figures; pictures in idle-*.png and idle-*.previous.png):"
  for k in fresh:"a new user" returning:"a returning user"; do
    figure "  start, ${k#*:}: window $(was "${k%%:*}_window_ms") ms (floor $(was floor_window_ms)); first screen settled $(was "${k%%:*}_first_ms") ms;" \
      "the last call before it answered at $(was "${k%%:*}_calls_done_ms") ms"
  done
  for k in onboarding:"onboarding" empty:"empty chat" finished:"finished chat" hidden:"hidden" floor:"floor"; do
    figure "  CPU ${k#*:}: compositing off $(was "cpu_${k%%:*}-off") %, on $(was "cpu_${k%%:*}-on") %"
  done
  figure "  memory: native $(was rss_native_mib) MiB (floor $(was floor_rss_mib)), WebKit helpers $(was rss_helpers_mib) MiB (floor $(was floor_helpers_mib))"
  figure "  bridge round trip: shown $(was roundtrip_shown_ms) ms, paused $(was roundtrip_paused_ms) ms"
fi
e2e_figures_out
echo "e2e idle: passed"
