#!/usr/bin/env bash
# The desktop shell under Xvfb with a fresh HOME: the window titled ZudoZudevu,
# the first paint, bridge round trips and refusals through the real page, a
# native event (a menu accelerator) reaching the page, Close Window only hiding,
# a second launch handing over to the first, Quit and a restart ending with
# status 0. Measures the bridge, the executable and the memory after start.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init shell 150
e2e_display

# --- start: the probe holds the page's own messages, so the page stays on its
# first paint (the boot splash) while the test looks at it.
app_start "$PROBE_APP" E2E_HOLD=1
wait_report hello 60
expect "the app document holds this launch's token" "$(jq -c '{token, hold}' <<<"$REPORT")" '{"token":true,"hold":true}'
find_window
shown_ms=$((($(date +%s%N) - E2E_STARTED_AT) / 1000000))
expect "the page's viewport" "${VW}x${VH}" "1180x800"

shot "$WORK/first-paint.png"
[ -n "$OUT" ] && cp "$WORK/first-paint.png" "$OUT/first-paint.png"
backdrop "$WORK/first-paint.png" "first paint"
ok "first paint: the page's background is #08060F"
rss_after_start=$(rss_kb "$APP_PID")
helpers_kb=0
for pid in $(e2e_pids); do
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in WebKit*) helpers_kb=$((helpers_kb + $(rss_kb "$pid"))) ;; esac
done

# --- the bridge through the real page
ask '{"op":"release"}'
ask '{"op":"checks"}' 90
expect "round trip through the real page" "$(field -cS .roundtrip)" '{"ok":true,"value":"1.5"}'
expect "a built-in outside the permission set" "$(field -cS .acl)" \
  '{"error":"Command plugin:window|close not allowed by ACL","ok":false}'
expect "plugin:app|version" "$(field -cS .version)" '{"ok":true,"value":"1.1.30"}'
expect "an unknown command" "$(field -cS .unknown)" '{"error":"Command no_such_command not found","ok":false}'
expect "a sandboxed frame sees no token and cannot reach the page" "$(field -c '.frame | {handler, token, parentToken}')" \
  '{"handler":true,"token":"undefined","parentToken":"unreadable"}'
expect "both messages from the frame were dropped" "$(field .dropped)" "2"

ask '{"op":"figures","paused":false}' 120
live=$REPLY
ask '{"op":"figures","paused":true}' 120
idle=$REPLY

# --- Close Window (Ctrl+W) only hides the window; a second launch hands over to
# the first, which shows it again, and ends with 0.
press ctrl+w
wait_until 10 '! window_visible' || e2e_fail "the window is still visible after Close Window"
kill -0 "$APP_PID" 2>/dev/null || e2e_fail "closing the window ended the application"
ok "Close Window hides the window and the application keeps running"
timeout 30 "${APP_ENV[@]}" "$PROBE_APP" </dev/null >"$WORK/second.out" 2>"$WORK/second.log" 7>&-
expect "exit status of a second launch (it hands over)" "$?" "0"
wait_until 10 window_visible || e2e_fail "the window did not come back for the second launch"
ok "the second launch showed the first instance's window"

# --- a native event: the Preferences accelerator reaches the page as menu:preferences.
ask '{"op":"listen","event":"menu:preferences"}'
press ctrl+comma
ask '{"op":"wait_event","event":"menu:preferences","timeout":10000}' 30
expect "the menu accelerator's event reaches the page" "$(field -c '{seen, payload}')" '{"seen":true,"payload":null}'

# --- Quit (Ctrl+Q) ends the application with 0.
press ctrl+q
app_wait_exit 20
expect "exit status after Quit" "$APP_STATUS" "0"

# --- restart: the page asks for it; this instance ends with 0 and a new one
# takes its place (it must not hand over to the old one).
app_start "$PROBE_APP"
wait_report hello 60
expect "a new start is not a restart" "$(jq -c .restarted <<<"$REPORT")" "false"
tell '{"op":"restart"}'
app_wait_exit 30
expect "exit status of the instance that restarted" "$APP_STATUS" "0"
restarted=
wait_until 60 'restarted=$(grep -c "^E2E hello .*\"restarted\":true" "$WORK/out"); [ "$restarted" -ge 1 ]' ||
  e2e_fail "no new instance reported after the restart"
ok "the restarted instance runs its page"
WID=
wait_until 60 'WID=$(xdotool search --onlyvisible --name "^ZudoZudevu\$" 2>/dev/null | head -1); [ -n "$WID" ]' ||
  e2e_fail "no window after the restart"
new_pid=$(xdotool getwindowpid "$WID")
press ctrl+q
wait_until 20 '! kill -0 "$new_pid" 2>/dev/null' || e2e_fail "the restarted instance still runs 20 s after Quit"
ok "the restarted instance quits"

# --- figures
exe_bytes=$(stat -c %s "$APP")
stripped=$WORK/stripped
objcopy --strip-debug "$APP" "$stripped" 2>/dev/null && exe_stripped=$(stat -c %s "$stripped") || exe_stripped=
fmt() { jq -r '"median \(.roundtrip_median_ms) ms, mean \(.roundtrip_mean_ms) ms over \(.roundtrips); burst of 1,000 events \(.burst_1000_ms) ms"' <<<"$1"; }
figure "bridge round trip, page idle (animations paused): $(fmt "$idle")  [targets: 0.5 ms, 100 ms]"
figure "bridge round trip, page as shown (its animations painted without a GPU): $(fmt "$live")"
figure "executable: $exe_bytes bytes as built${exe_stripped:+, $exe_stripped bytes without debug sections} ($(basename "$APP"))"
figure "resident memory after start: native process $((rss_after_start / 1024)) MiB; WebKit helper processes $((helpers_kb / 1024)) MiB"
figure "window shown ${shown_ms} ms after launch"
e2e_figures_out
echo "e2e shell: passed"
