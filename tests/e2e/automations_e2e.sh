#!/usr/bin/env bash
# Starts the real application with a fake Claude Code on PATH and one automation
# that is due at once, and checks the scheduler's first tick: the run file
# records success, the tray's status line counts the run while it runs and after
# it, and the notification the reply asks for reaches a notification server on
# the run's session bus; a run started now is still going when the application
# quits, and nothing of it outlives the application. Arguments and the run's
# display, bus and clean-up: see lib.sh.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init automations 150
e2e_display
ln -s "$FAKES/claude" "$BIN/claude"
root=$HOME_DIR/.zudozudevu
run_file=$root/automation-runs/e2e-daily.json

# The notification server the application will talk to.
server=$(dirname "$APP")/../tests/fakes/zz-notification-server
[ -x "$server" ] || e2e_fail "no notification server at $server"
"${APP_ENV[@]}" "$server" "$WORK/notifications.jsonl" >"$WORK/server.out" 2>"$WORK/server.log" &
wait_until 20 'grep -q ready "$WORK/server.out"' || e2e_fail "the notification server did not start"
ok "notification server on the session bus"

# One automation, every minute, created long ago: due at the first tick.
mkdir -p "$root"
cat >"$root/automations.json" <<'JSON'
[
  {
    "id": "e2e-daily",
    "name": "Daily check",
    "body": "Check the build",
    "cron": "* * * * *",
    "backend": "claude",
    "enabled": true,
    "createdAt": "2020-01-01T00:00:00+00:00"
  }
]
JSON
reply='Build is green <<notify: Build done | three tests fixed & <b>merged</b> today>>'
stream=$(jq -nc --arg t "$reply" '
  {type: "system", subtype: "init", session_id: "e2e-session"},
  {type: "stream_event", event: {type: "content_block_start", index: 0, content_block: {type: "text", text: ""}}},
  {type: "stream_event", event: {type: "content_block_delta", index: 0, delta: {type: "text_delta", text: $t}}},
  {type: "stream_event", event: {type: "content_block_stop", index: 0}}')

app_start "$PROBE_APP" "FAKE_CLAUDE_STDOUT=$stream"$'\n' FAKE_CLAUDE_SLEEP=8
wait_report hello 60

# While the agent runs, the tray counts it.
running=
for _ in $(seq 200); do
  ask '{"op":"tray"}'
  if [ "$(field .running)" = 1 ]; then running=$(field .status); break; fi
  [ -f "$run_file" ] && [ "$(jq -r .lastStatus "$run_file")" = success ] && break
  sleep 0.1
done
expect "tray status line during the run" "$running" "Running 1 automation"
started_at=$(( ($(date +%s%N) - E2E_STARTED_AT) / 1000000 ))

wait_until 50 '[ -f "$run_file" ] && [ "$(jq -r .lastStatus "$run_file")" = success ]' ||
  e2e_fail "the run file records no success: $(cat "$run_file" 2>/dev/null)"
done_at=$(( ($(date +%s%N) - E2E_STARTED_AT) / 1000000 ))
expect "run output" "$(jq -r .lastOutput "$run_file")" "Build is green "
expect "session kept" "$(jq -r .sessionId "$run_file")" "e2e-session"
expect "one recorded run" "$(jq '.recentRuns | length' "$run_file")" 1

# After it: one new result, unless the window has the focus.
wait_until 10 'ask "{\"op\":\"tray\"}"; [ "$(field .running)" = 0 ]' || e2e_fail "the tray still counts a running automation"
if [ "$(field .focused)" = true ]; then
  expect "tray status line after the run (window focused)" "$(field .status)" "No automations running"
else
  expect "tray status line after the run" "$(field .status)" "1 new result"
fi

wait_until 10 '[ -s "$WORK/notifications.jsonl" ]' || e2e_fail "no notification reached the server"
expect "notification" "$(cat "$WORK/notifications.jsonl")" \
  '{"app":"ZudoZudevu","summary":"Build done","body":"three tests fixed &amp; &lt;b&gt;merged&lt;/b&gt; today"}'

# Quitting while a run is in progress ends the agent and what it started.
ask '{"op":"send","cmd":"run_automation_now","args":{"id":"e2e-daily"}}'
wait_until 30 'ask "{\"op\":\"tray\"}"; [ "$(field .running)" = 1 ]' || e2e_fail "the run started now is not counted"
find_window
press ctrl+q
app_wait_exit 30
expect "exit status after Quit" "$APP_STATUS" 0
left=$(for p in $(e2e_pids); do tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -E 'claude|sleep'; done)
expect "no agent process outlives the application" "$left" ""

figure "automations: first tick's run seen running $started_at ms after start, recorded $done_at ms after start (the agent takes 8 s)"
e2e_figures_out
