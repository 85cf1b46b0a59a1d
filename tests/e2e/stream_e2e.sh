#!/usr/bin/env bash
# What the chat costs while it works, beside the floor of its stack doing the
# same on a bare page (tests/e2e/floor.cpp): an answer of 1,500 text deltas at
# 100 a second (CPU of the application and its WebKit helpers, against the
# floor appending the same texts to a growing page scrolled to its end); 200
# characters typed into an empty chat's message box (against a bare text box);
# a burst of 20,000 deltas at once and a stream of 30 MB at once (when the
# last text showed, how long a question sent meanwhile waited, WebKit's memory
# before and after); 150 short turns in one chat (the web process's anonymous
# memory as they add up). Compositing off, as without a GPU. Figures only: nothing here is asserted but that the screens
# are reached and the texts arrive.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/views_lib.sh"
e2e_init stream 900
e2e_display
# A turn answers what $WORK/turn.jsonl holds, paced as $WORK/turn.pace says
# (ms a line); everything else is the fake's own.
cat >"$BIN/claude" <<EOF
#!/bin/bash
if [ "\$1" = -p ]; then
  export FAKE_CLAUDE_STDOUT_FILE=$WORK/turn.jsonl FAKE_CLAUDE_PACE_MS=\$(cat $WORK/turn.pace 2>/dev/null)
fi
exec "$FAKES/claude" "\$@"
EOF
chmod +x "$BIN/claude"
CLI=$(dirname "$PROBE_APP")/corvane
EMAIL=e2e@example.com
STREAMED=1500 GAP_MS=10 BURST=20000
TYPED=$(printf 'the quick brown fox jumps over the lazy dog %.0s' 1 2 3 4 5)
TYPED=${TYPED:0:200}
SID=4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11
cli() { "${APP_ENV[@]}" "$CLI" "$@" </dev/null 7>&-; }
# picture <file>: the window as it is, beside the figures.
picture() { [ -z "$OUT" ] || shot "$OUT/$1"; }
[ -n "$FLOOR_APP" ] || e2e_fail "no floor program given"

# texts <n> <last>: an answer's deltas as JSON strings, one a line: words, and
# every 20th a bold point and a list item; <last> closes it.
texts() {
  local i
  for ((i = 0; i < $1; i++)); do
    if ((i % 20 == 19)); then printf '" **point %d**.\\n\\n- item %d\\n\\n"\n' "$i" "$i"; else printf '"word%d and more "\n' "$i"; fi
  done
  printf '" %s"\n' "$2"
}
# answer <texts file>: what claude writes for a turn that answers those texts.
answer() {
  local event='{"type":"stream_event","event":%s,"session_id":"'$SID'"}\n'
  printf '{"type":"system","subtype":"init","cwd":"%s","session_id":"%s","tools":[],"model":"claude-sonnet-4-5","permissionMode":"bypassPermissions"}\n' "$HOME_DIR" "$SID"
  printf "$event" '{"type":"message_start","message":{"id":"msg_1","role":"assistant","content":[]}}'
  printf "$event" '{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}'
  sed 's/.*/{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":&}},"session_id":"'$SID'"}/' "$1"
  printf "$event" '{"type":"content_block_stop","index":0}'
  printf '{"type":"assistant","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":%s}]},"session_id":"%s"}\n' \
    "$(jq -sc add "$1")" "$SID"
  printf '{"type":"result","subtype":"success","is_error":false,"duration_ms":12,"num_turns":1,"result":"done","session_id":"%s"}\n' "$SID"
}
texts "$STREAMED" END-OF-ANSWER >"$WORK/streamed.txt"
answer "$WORK/streamed.txt" >"$WORK/streamed.jsonl"
texts "$BURST" END-OF-BURST >"$WORK/burst.txt"
answer "$WORK/burst.txt" >"$WORK/burst.jsonl"

# span_begin <pid>, then span_end: SPAN_S (wall), SPAN_NATIVE_S and SPAN_WEB_S
# (CPU seconds of the program and of its WebKit helpers) and SPAN_PCT (percent
# of one core, both together) over the span.
span_begin() {
  SPAN_PID=$1 SPAN_WEB=$(webkit_pids | tr '\n' ' ')
  SPAN_N0=$(ticks "$1") SPAN_W0=$(ticks $SPAN_WEB) SPAN_T0=$(date +%s%N)
}
span_end() {
  local n1 w1 t1 hz
  n1=$(ticks "$SPAN_PID") w1=$(ticks $SPAN_WEB) t1=$(date +%s%N) hz=$(getconf CLK_TCK)
  SPAN_S=$(awk -v ns=$((t1 - SPAN_T0)) 'BEGIN {printf "%.1f", ns / 1e9}')
  SPAN_NATIVE_S=$(awk -v d=$((n1 - SPAN_N0)) -v hz="$hz" 'BEGIN {printf "%.2f", d / hz}')
  SPAN_WEB_S=$(awk -v d=$((w1 - SPAN_W0)) -v hz="$hz" 'BEGIN {printf "%.2f", d / hz}')
  SPAN_PCT=$(awk -v a="$SPAN_NATIVE_S" -v b="$SPAN_WEB_S" -v s="$SPAN_S" 'BEGIN {printf "%.1f", (a + b) * 100 / s}')
}
span_line() { echo "$SPAN_PCT % of a core over $SPAN_S s ($(awk -v a="$SPAN_NATIVE_S" -v b="$SPAN_WEB_S" 'BEGIN {printf "%.2f", a + b}') CPU-s: native $SPAN_NATIVE_S, WebKit $SPAN_WEB_S)"; }
# drawn <draws> <pixels>: what the web view drew over the span, a second.
drawn() { awk -v n="$1" -v p="$2" -v s="$SPAN_S" 'BEGIN {printf "%d draws (%.0f a second, %.1f Mpx a second)", n, n / s, p / s / 1e6}'; }
draws_reset() { ask '{"op":"invoke","cmd":"e2e_draws"}'; }
# draws_taken: DRAWN = what the application's web view drew since draws_reset.
draws_taken() { ask '{"op":"invoke","cmd":"e2e_draws"}'; DRAWN=$(drawn "$(field .value.draws)" "$(field .value.pixels)"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f×", a / b; else printf "-" }'; }
cpu_s() { awk -v a="$SPAN_NATIVE_S" -v b="$SPAN_WEB_S" 'BEGIN {printf "%.2f", a + b}'; }
# type_text: types TYPED into what has the focus, 40 ms a key, within a span.
type_text() {
  span_begin "$1"
  timeout 60 xdotool type --delay 40 "$TYPED" || e2e_fail "xdotool could not type"
  span_end
  KEY_MS=$(awk -v c="$(cpu_s)" -v n="${#TYPED}" 'BEGIN {printf "%.1f", c * 1000 / n}')
}

# --- the floor: the same texts appended to a bare page, then a bare text box
floor_start() {
  "${APP_ENV[@]}" "$@" "$FLOOR_APP" </dev/null >"$WORK/floor.out" 2>>"$WORK/err" 7>&- &
  FLOOR_PID=$!
  wait_until 60 'grep -q "FLOOR loaded" "$WORK/floor.out"' || e2e_fail "the floor's page did not load"
}
floor_end() {
  kill "$FLOOR_PID"
  wait_until 20 '! kill -0 "$FLOOR_PID" 2>/dev/null' || e2e_fail "the floor did not end"
  wait "$FLOOR_PID" 2>/dev/null
  wait_until 20 '[ -z "$(webkit_pids)" ]' || e2e_fail "the floor's WebKit helpers did not end"
}
floor_start "ZZ_FLOOR_STREAM=$WORK/streamed.txt" "ZZ_FLOOR_GAP_MS=$GAP_MS"
span_begin "$FLOOR_PID"
wait_until 120 'grep -q "^FLOOR title streamed" "$WORK/floor.out"' || e2e_fail "the floor did not finish its stream"
span_end
FLOOR_STREAM_PCT=$SPAN_PCT FLOOR_STREAM_CPU=$(cpu_s)
figure "floor: ${STREAMED} texts appended 10 ms apart to a bare page (from 1 s before the first): $(span_line);" \
  "$(drawn $(sed -n 's/^FLOOR draws //p' "$WORK/floor.out" | tail -1))"
floor_end

floor_start ZZ_FLOOR_TEXT_BOX=1
wait_until 30 'FWID=$(xdotool search --onlyvisible --name "^zz-floor\$" 2>/dev/null | head -1); [ -n "$FWID" ]' || e2e_fail "no floor window"
timeout 5 xdotool windowfocus --sync "$FWID" 2>/dev/null
timeout 10 xdotool mousemove --window "$FWID" --sync 300 60 click 1 || e2e_fail "xdotool could not click the floor's box"
sleep 1
type_text "$FLOOR_PID"
FLOOR_KEY_MS=$KEY_MS
figure "floor: ${#TYPED} characters typed into a bare text box 40 ms apart: $KEY_MS CPU-ms a key; $(span_line)"
floor_end

# --- the application: an empty chat's message box, then the streamed answer
out=$(cli consent accept) || e2e_fail "corvane consent accept: $out"
out=$(cli login --email "$EMAIL") || e2e_fail "corvane login: $out"
code=$(grep -oE '\b[0-9]{6}\b' <<<"$out" | head -1)
out=$(cli verify --email "$EMAIL" --code "$code") || e2e_fail "corvane verify: $out"
cp "$WORK/streamed.jsonl" "$WORK/turn.jsonl"
echo "$GAP_MS" >"$WORK/turn.pace"
wait_daemon_port
app_start "$PROBE_APP"
wait_report hello 60
find_window
onboard_to_shell
find_el '[data-testid="chat-empty"]' "" 60
find_el 'textarea[aria-label="message"]'
focus
click_found
sleep 1
type_text "$APP_PID"
find_el 'textarea[aria-label="message"]'
[ "$(field .value)" = "$TYPED" ] || e2e_fail "the message box holds '$(field .value)' after typing"
APP_KEY_MS=$KEY_MS
figure "${#TYPED} characters typed into an empty chat's message box 40 ms apart: $KEY_MS CPU-ms a key" \
  "[$(ratio "$KEY_MS" "$FLOOR_KEY_MS") the bare text box's]; $(span_line)"
press ctrl+a BackSpace
timeout 20 xdotool type --delay 5 "stream please" || e2e_fail "xdotool could not type"
draws_reset
press Return
span_begin "$APP_PID"
find_el '[data-role="assistant"] .zz-md > :last-child' "END-OF-ANSWER" 120 '{"settle":false}'
span_end
draws_taken
APP_STREAM_CPU=$(cpu_s)
figure "an answer of ${STREAMED} deltas 10 ms apart, from Enter to its last text: $(span_line)" \
  "[$(ratio "$SPAN_PCT" "$FLOOR_STREAM_PCT") the floor's share, $(ratio "$APP_STREAM_CPU" "$FLOOR_STREAM_CPU") its CPU-s]; $DRAWN"
picture stream-answer.png
press ctrl+q
app_wait_exit 20

# --- a burst: 20,000 deltas at once
# send_at_once <prompt>: starts the application and sends <prompt> in its empty
# chat, for an answer with no pace; rss_before and t0 just before the key, and
# a span begun.
send_at_once() {
  rm -f "$WORK/turn.pace"
  app_start "$PROBE_APP"
  wait_report hello 60
  find_window
  find_el 'textarea[aria-label="message"]' "" 60
  focus
  # Where the last click was: the pointer has to move for the click's --sync.
  timeout 5 xdotool mousemove --sync 0 0 2>/dev/null
  click_found
  timeout 20 xdotool type --delay 5 "$1" || e2e_fail "xdotool could not type"
  rss_before=$(helpers_rss_kb)
  t0=$(date +%s%N)
  press Return
  span_begin "$APP_PID"
}
# answers_until <selector> <text> <seconds>: until the page shows <text> in
# <selector>, waited for by the probe itself (a question that fails reads the
# whole page's text, which would weigh on the page as much as what it
# measures), the page is asked a question that costs it nothing, one after
# another: longest (ms), asked and slow (over 200 ms) say how it answered.
answers_until() {
  local q t rt end
  q=$(jq -nc --arg sel "$1" --arg text "$2" --argjson t "$(($3 * 1000))" '{op: "find", sel: $sel, text: $text, timeout: $t, settle: false}')
  tell "$q"
  end=$ASK_N longest=0 asked=0 slow=0
  until grep -q "^E2E reply-$end " "$WORK/out"; do
    t=$(date +%s%N)
    ask '{"op":"hello"}' "$3"
    rt=$((($(date +%s%N) - t) / 1000000))
    ((rt > longest)) && longest=$rt
    ((rt > 200)) && slow=$((slow + 1))
    asked=$((asked + 1))
  done
  wait_report "reply-$end" 10
  REPLY=$REPORT
  [ "$(field .found)" = true ] || e2e_fail "'$2' did not show within $3 s: $REPLY"
}
cp "$WORK/burst.jsonl" "$WORK/turn.jsonl"
send_at_once "burst please"
answers_until '[data-role="assistant"] .zz-md > :last-child' END-OF-BURST 120
last_ms=$((($(date +%s%N) - t0) / 1000000))
span_end
sleep 3
rss_after=$(helpers_rss_kb)
figure "a burst of ${BURST} deltas at once: last text shown ${last_ms} ms after Enter; the page's longest answer to a question" \
  "sent meanwhile (behind what was delivered before it) ${longest} ms over $asked ($slow over 200 ms); $(span_line);" \
  "WebKit helpers $((rss_before / 1024)) → $((rss_after / 1024)) MiB"
picture stream-burst.png
size 720 520
picture stream-burst-720x520.png
press ctrl+q
app_wait_exit 20

# --- a long stream: BIG_MB of output at once (about a third of it text), one
# answer; the page's answers to questions meanwhile, WebKit's memory before and
# after. 30 MB by default, which takes the page tens of seconds here; 100 MB
# (ZZ_STREAM_BIG_MB=100) more than a minute, too long for every run.
BIG_MB=${ZZ_STREAM_BIG_MB:-30}
awk -v mb="$BIG_MB" -v sid="$SID" 'BEGIN {
  head = "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\""
  tail = "\"}},\"session_id\":\"" sid "\"}"
  printf "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"%s\",\"tools\":[],\"model\":\"claude-sonnet-4-5\"}\n", sid
  printf "{\"type\":\"stream_event\",\"event\":{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"role\":\"assistant\",\"content\":[]}},\"session_id\":\"%s\"}\n", sid
  printf "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}},\"session_id\":\"%s\"}\n", sid
  for (i = 0; bytes < mb * 1048576; i++) {
    if (i % 20 == 19) t = sprintf(" **point %d** of a long stream.\\n\\n- item %d, and a few more words\\n\\n", i, i)
    else t = sprintf("word%d and more of the words of a long stream, one after another ", i)
    line = head t tail
    print line
    bytes += length(line) + 1
    text += length(t)
  }
  print head " END-OF-STREAM" tail
  printf "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_stop\",\"index\":0},\"session_id\":\"%s\"}\n", sid
  printf "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"duration_ms\":12,\"num_turns\":1,\"result\":\"done\",\"session_id\":\"%s\"}\n", sid
  printf "%d %d\n", i, text > "/dev/stderr"
}' >"$WORK/turn.jsonl" 2>"$WORK/big.count"
read -r BIG_DELTAS BIG_TEXT <"$WORK/big.count"
send_at_once "a long stream please"
answers_until '[data-testid="chat-view"][data-status="ready"] [data-role="assistant"] .zz-md > :last-child' END-OF-STREAM 300
last_ms=$((($(date +%s%N) - t0) / 1000000))
span_end
sleep 3
rss_after=$(helpers_rss_kb)
figure "a stream of $BIG_MB MB at once ($BIG_DELTAS deltas, $(awk -v t="$BIG_TEXT" 'BEGIN {printf "%.1f", t / 1048576}') MB of text): its end shown ${last_ms} ms after Enter;" \
  "the page's longest answer to a question sent meanwhile ${longest} ms over $asked ($slow over 200 ms) [target: within 200 ms];" \
  "$(span_line); WebKit helpers $((rss_before / 1024)) → $((rss_after / 1024)) MiB [target: within +100 MiB]"
picture stream-long.png
press ctrl+q
app_wait_exit 20

# --- a long chat: 150 short turns in one chat, the web process's anonymous
# memory (heaps, JIT code) after 0, 50, 100 and 150 of them, and the CPU a turn
# costs
web_anon_kb() {
  local kb=0 pid
  for pid in $(webkit_pids); do
    grep -q WebKitWebProcess "/proc/$pid/cmdline" 2>/dev/null && kb=$((kb + $(awk '/^RssAnon/ {print $2}' "/proc/$pid/status")))
  done
  echo "$kb"
}
# settled_anon_kb: web_anon_kb once it holds still. What a collection frees
# goes back over seconds, so one early sample tells more of when the last
# collection ran than of what the chat keeps: sampled each second until two in
# a row are within 256 KiB, at most 20 s.
settled_anon_kb() {
  local last now i
  now=$(web_anon_kb)
  for ((i = 0; i < 20; i++)); do
    last=$now
    sleep 1
    now=$(web_anon_kb)
    ((now - last < 256 && last - now < 256)) && break
  done
  echo "$now"
}
TURNS=150
rm -f "$WORK/turn.pace"
app_start "$PROBE_APP"
wait_report hello 60
find_window
find_el '[data-testid="chat-empty"]' "" 60
find_el 'textarea[aria-label="message"]'
focus
timeout 5 xdotool mousemove --sync 0 0 2>/dev/null
click_found
sleep 2
anon=("$(settled_anon_kb)")
span_begin "$APP_PID"
for ((n = 1; n <= TURNS; n++)); do
  printf '"reply %d, short."\n' "$n" >"$WORK/short.txt"
  answer "$WORK/short.txt" >"$WORK/turn.jsonl"
  timeout 20 xdotool type --delay 2 "turn $n" || e2e_fail "xdotool could not type"
  press Return
  # The newest message only: the probe reading every message's text on each
  # look would itself cost the web process more with every turn.
  find_el '[data-testid="chat-view"][data-status="ready"] [data-role="assistant"]:last-child .zz-md' "reply $n, short." 60 '{"settle":false}'
  ((n % 50 == 0)) && anon+=("$(settled_anon_kb)")
done
span_end
figure "${TURNS} short turns in one chat: WebKit web process anonymous memory after 0/50/100/150 turns, each once it held still," \
  "$(for kb in "${anon[@]}"; do awk -v k="$kb" 'BEGIN {printf "%.1f ", k / 1024}'; done | sed 's/ $//; s/ /\//g') MiB" \
  "(growth from turn 100 to 150: $(awk -v a="${anon[2]}" -v b="${anon[3]}" 'BEGIN {printf "%.1f", (b - a) / 1024}') MiB [target: under 2 MiB]);" \
  "a turn: $(awk -v a="$SPAN_NATIVE_S" -v b="$SPAN_WEB_S" -v n="$TURNS" 'BEGIN {printf "%.0f CPU-ms native, %.0f WebKit", a * 1000 / n, b * 1000 / n}'); $(span_line)"
picture stream-turns.png
press ctrl+q
app_wait_exit 20

e2e_figures_out
echo "e2e stream: passed"
