#!/usr/bin/env bash
# The Automations and Settings views in the real application, filled from the
# real native commands with a fake Claude Code on PATH: the automations an agent
# wrote into automations.json are listed with their schedules and past runs;
# pausing one from the view writes the change back; "Run now" runs the fake agent
# and the row shows its answer; a Telegram bot token typed into Settings is
# written to telegram.json, readable by its owner only. Both views are pictured
# at the window's first size (1180x800) and at its smallest (720x520).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/views_lib.sh"
e2e_init automation_views 600
e2e_display
ln -s "$FAKES/claude" "$BIN/claude"
APPDIR=$HOME_DIR/.zudozudevu
corvane_signed_in

# --- three automations as an agent appends them. None is due while the test
# runs: the digest ran two hours ago (its run file), the stop is paused and the
# yearly check was created now, so only "Run now" starts a run.
now=$(date -u +%Y-%m-%dT%H:%M:%S+00:00)
ago() { date -u -d "@$(($(date +%s) - $1))" +%Y-%m-%dT%H:%M:%S+00:00; }
mkdir -p "$APPDIR/automation-runs"
jq -n --arg now "$now" '[
  {id: "e2e-digest", name: "Morning digest", body: "Summarize the market for me.", cron: "0 9 * * 1-5",
   backend: "claude", enabled: true, createdAt: "2026-01-05T08:00:00+00:00"},
  {id: "e2e-sol", name: "SOL stop", body: "Check SOL against the stop.", cron: "*/5 * * * *",
   backend: "claude", enabled: false, createdAt: "2026-01-05T08:00:00+00:00"},
  {id: "e2e-yearly", name: "Yearly review", body: "Review the year.", cron: "0 8 1 1 *",
   backend: "claude", createdAt: $now}
]' >"$APPDIR/automations.json"
# lastRun a minute ago: a digest missed since its last run would be caught up
# at start (a run at 09:0x UTC on a weekday), which is not what this view test is about.
jq -n --arg t0 "$(ago 60)" --arg t1 "$(ago 7200)" --arg t2 "$(ago 93600)" --arg t3 "$(ago 180000)" '{
  sessionId: "4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11", lastRun: $t0, lastStatus: "success",
  lastOutput: "BTC 97,120 (+1.2%), ETH 3,410 (-0.4%), SOL 151 (+2.5%). Nothing crossed your alerts overnight.",
  recentRuns: [
    {at: $t3, status: "error", output: "spawn failed: automation run exceeded 10 minutes — aborted"},
    {at: $t2, status: "success", output: "BTC 96,000 (-0.8%). Quiet night."},
    {at: $t1, status: "success", output: "BTC 97,120 (+1.2%), ETH 3,410 (-0.4%), SOL 151 (+2.5%). Nothing crossed your alerts overnight."}
  ]}' >"$APPDIR/automation-runs/e2e-digest.json"

# The fake agent answers a run after about three seconds.
app_start "$PROBE_APP" FAKE_CLAUDE_DELAY=0.4
wait_report hello 60
find_window

# --- through onboarding to the main shell (the account and the agent are found)
onboard_to_shell
find_el '[data-testid="sidebar"]' "" 60
ok "the main shell is shown"

# row <id>: the selector of an automation's row.
row() { echo "[data-testid=\"automation-row\"][data-id=\"$1\"]"; }

size 1180 800

# --- Automations: listed from automations.json and the run files
nav Automations
find_el "$(row e2e-digest)" "Weekdays at 9:00 AM" 60
find_el "$(row e2e-sol)" "Every 5 minutes" 10
find_el "$(row e2e-yearly)" "Custom schedule" 10
ok "the view lists the three automations with their schedules"
find_el '[data-testid="template-row"]' "Strategy Builder" 60
ok "the shipped templates are offered"

# Run now: the fake agent runs, the row shows it running, then its answer.
find_el "$(row e2e-yearly) button[aria-label=\"More options\"]"
click_found
find_el '[role="menuitem"]' "Run now" 10
click_found
find_el "$(row e2e-yearly)" "Running now" 20
ok "the row shows the run in progress"
run_file=$APPDIR/automation-runs/e2e-yearly.json
wait_until 60 '[ "$(jq -r .lastStatus "$run_file" 2>/dev/null)" = success ]' ||
  e2e_fail "the run file records no success: $(cat "$run_file" 2>&1)"
expect "the run's answer is recorded" "$(jq -r .lastOutput "$run_file")" "Hello from claude"
expect "the run's session is kept" "$(jq -r .sessionId "$run_file")" "4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11"
find_el "$(row e2e-yearly)" "New result" 30
ok "the row shows the new result"

# Pause from the view: the whole definition is saved with enabled false.
find_el "$(row e2e-digest) button[aria-label=\"Pause automation\"]"
click_found
find_el "$(row e2e-digest)[data-enabled=\"false\"]" "" 30
expect "pausing from the view writes automations.json" \
  "$(jq -c '[.[] | {id, enabled}]' "$APPDIR/automations.json")" \
  '[{"id":"e2e-digest","enabled":false},{"id":"e2e-sol","enabled":false},{"id":"e2e-yearly","enabled":true}]'
expect "the rest of the definition is kept" "$(jq -r '.[0].body + " | " + .[0].createdAt' "$APPDIR/automations.json")" \
  "Summarize the market for me. | 2026-01-05T08:00:00+00:00"
expect "the run file is not touched by a save" "$(jq -r '.recentRuns | length' "$APPDIR/automation-runs/e2e-digest.json")" 3

# The digest's details with its three past runs.
find_el "$(row e2e-digest) button[aria-label=\"More options\"]"
click_found
find_el '[role="menuitem"]' "View details" 10
click_found
find_el "$(row e2e-digest) [data-testid=\"recent-run\"]" "Quiet night" 20
both_sizes automations

# --- Settings: a bot token typed and left is saved, owner-only
press ctrl+comma
find_el '[data-testid="settings-view"]' "" 30
find_el '[data-testid="telegram-section"] input[type="password"]' "" 30
click_found
timeout 10 xdotool type --delay 20 "123456:e2eToken" || e2e_fail "xdotool could not type"
press Tab
wait_until 30 '[ "$(jq -r .botToken "$APPDIR/telegram.json" 2>/dev/null)" = "123456:e2eToken" ]' ||
  e2e_fail "telegram.json does not hold the typed token: $(cat "$APPDIR/telegram.json" 2>&1)"
ok "leaving the token field writes the token to telegram.json"
expect "telegram.json is readable by its owner only" "$(stat -c %a "$APPDIR/telegram.json")" "600"
expect "the rest of the configuration is the default" \
  "$(jq -c '{allowedUsername, allowedClients, defaultBackend}' "$APPDIR/telegram.json")" \
  '{"allowedUsername":"","allowedClients":[],"defaultBackend":"claude"}'
find_el 'button' "Link Telegram" 10 '{"enabled":true}'
ok "with a token, Link Telegram is enabled"

# The top of the view and its Telegram section, at both sizes.
settings_pictures() {
  find_el '[data-testid="settings-view"] h1' "Settings" 10
  picture "settings-$1"
  find_el '[data-testid="telegram-section"] button' "Link Telegram" 10
  picture "settings-telegram-$1"
}
settings_pictures 1180x800
size 720 520
settings_pictures 720x520
size 1180 800

ask '{"op":"errors"}'
expect "no errors in the page's console" "$(field -c '.errors')" '[]'

press ctrl+q
app_wait_exit 20
expect "exit status after Quit" "$APP_STATUS" "0"
echo "e2e automation views: passed"
