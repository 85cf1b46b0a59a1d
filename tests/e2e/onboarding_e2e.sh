#!/usr/bin/env bash
# A new user, end to end, in the real application under Xvfb with a fresh HOME:
# the user has signed in from a terminal with our own Corvane CLI, as the README
# tells offline users to, and a fake agent program (Claude Code's stand-in) is
# on PATH. The start-up gate finds the CLI beside the application and opens
# onboarding (its first screen is checked in a screenshot). Clicking through
# onboarding finds the account and the agent, skips the settled steps and
# reaches the main shell, which shows the account.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/views_lib.sh"
e2e_init onboarding 150
e2e_display
ln -s "$FAKES/claude" "$BIN/claude"
CLI=$(dirname "$PROBE_APP")/corvane
EMAIL=e2e@example.com
cli() { "${APP_ENV[@]}" "$CLI" "$@" </dev/null 7>&-; }

# pictures <name>: the window at its first size and at its smallest, kept as
# onboarding-<name>-<w>x<h>.png with the other e2e pictures.
pictures() {
  local s
  for s in 1180x800 720x520; do
    size "${s%x*}" "${s#*x}"
    timeout 5 xdotool mousemove --sync 0 0
    shot "$WORK/$1-$s.png"
    [ -n "$OUT" ] && cp "$WORK/$1-$s.png" "$OUT/onboarding-$1-$s.png"
  done
  size 1180 800
}

# --- the terminal sign-in, as a user types it, before the first start
out=$(cli consent accept) || e2e_fail "corvane consent accept: $out"
out=$(cli login --email "$EMAIL") || e2e_fail "corvane login: $out"
code=$(grep -oE '\b[0-9]{6}\b' <<<"$out" | head -1)
[ -n "$code" ] || e2e_fail "no sign-in code in: $out"
out=$(cli verify --email "$EMAIL" --code "$code") || e2e_fail "corvane verify: $out"
expect "the terminal sign-in" "$out" "Signed in as $EMAIL"

app_start "$PROBE_APP"
wait_report hello 60
find_window

# --- the gate's first screen: onboarding's welcome
find_el '[data-testid="onboarding-flow"][data-step="splash"]' "" 60
find_el 'button' "Get started"
start=$REPLY
first_ms=$((($(date +%s%N) - E2E_STARTED_AT) / 1000000))
timeout 5 xdotool mousemove --sync 0 0  # off the window: no hover colours in the picture
shot "$WORK/first-screen.png"
[ -n "$OUT" ] && cp "$WORK/first-screen.png" "$OUT/onboarding-first-screen.png"
backdrop "$WORK/first-screen.png" "first screen"
ok "first screen: the backdrop is #08060F"
# The button's own colour, a few pixels inside its left edge (clear of its label).
want=$(css_hex "$(field .background)")
bx=$(field '.x + 8 | floor') by=$(field '.y + .h / 2 | floor')
expect "first screen: the \"Get started\" button is painted in its colour" "$(pixel "$WORK/first-screen.png" "$bx" "$by")" "$want"
find_el 'h1' "ZudoZudevu" 5
find_el 'p' "How agents move value" 5
ok "first screen: the name and the tagline are shown"

# --- the gate found our own CLI and the account
ask '{"op":"calls","cmd":"check_corvane_cli"}'
expect "the gate's CLI check answers with our CLI's version" "$(field -c '.calls[0] | {ok, version: .value.version}')" \
  "{\"ok\":true,\"version\":\"$(cli --version)\"}"
ask '{"op":"calls","cmd":"check_corvane_auth"}'
expect "the terminal sign-in is found at start" "$(field -c '[.calls[] | .value] | unique')" '[true]'
ask '{"op":"text"}'
case "$(field .text)" in *"Startup issue"*) e2e_fail "the page shows a start-up issue: $(field .text)" ;; esac
ok "no start-up issue is shown"

# --- onboarding: welcome, the consent boxes, then on
REPLY=$start
click_found
find_el '[data-testid="onboarding-flow"][data-step="consent"]' "" 30
tick_consent_boxes
ok "the five consent boxes are ticked"
pictures consent
find_el 'button' "Next" 10 '{"enabled":true}'
click_found
# Signed in and an agent ready: the sign-in and agent steps are skipped.
find_el '[data-testid="onboarding-flow"][data-step="wallet"]' "" 60
ok "onboarding found the account and the agent and went on to the wallet step"
pictures wallet
ask '{"op":"calls","cmd":"list_backends"}'
expect "the fake agent on PATH is found ready" \
  "$(field -c '.calls | last | .value[] | select(.id == "claude") | {version, authed}')" \
  '{"version":"2.1.349 (Claude Code)","authed":true}'
ask '{"op":"calls","cmd":"record_consent_activation"}'
expect "the consent is recorded once" "$(field -c '[.calls[] | .ok]')" '[true]'

# --- no wallet yet: skip to the shell
find_el '[data-testid="wallet-step"] button' "Skip" 30
click_found
find_el '[data-testid="sidebar"]' "" 60
find_el '[data-testid="account-row"]' "$EMAIL" 30
ok "the main shell is shown with the signed-in account"
pictures main-shell

# --- Quit ends the application with 0.
press ctrl+q
app_wait_exit 20
expect "exit status after Quit" "$APP_STATUS" "0"
figure "onboarding's first screen settled ${first_ms} ms after launch (fresh HOME)"
e2e_figures_out
echo "e2e onboarding: passed"
