#!/usr/bin/env bash
# Starts the real application with one temporary HOME under Xvfb and checks what
# start-up leaves on the machine: run from its build tree, no launch at login;
# then twice as a copy installed outside it, the skills layout, the agents'
# permission file, the data folder, the shell profile block (untouched by the
# second start), launch at login switched on once, and no sleep-assertion child
# left running.
# Arguments and the run's display, bus and clean-up: see lib.sh.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init setup 200
e2e_display
home=$HOME_DIR
app=

fail() {
  for f in "$WORK"/app*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
  e2e_fail "$*"
}

# The whole fake programs' folder on PATH, and the machine's own login shell.
env_for_app=("${APP_ENV[@]}" "SHELL=/bin/sh" "PATH=$FAKES:/usr/local/bin:/usr/bin:/bin" "ZZ_FAKE_LOG=$WORK/fake.log")

# Runs the application until set-up has finished, then ends it. The permission
# file is rewritten at every start (the script spoils it before the second one)
# and the first-run marker is the step's last write; a build run from its build
# tree writes none, and its start counts as set up once the permission file is.
run_once() {
  local n=$1 marker=$home/.zudozudevu/.autostart-initialized
  "${env_for_app[@]}" "$APP" >"$WORK/app$n.log" 2>&1 </dev/null &
  app=$!
  local perms=$home/.zudozudevu/.claude/settings.json
  [ "$n" = 0 ] && marker=$perms
  for _ in $(seq 300); do
    kill -0 "$app" 2>/dev/null || fail "the application ended during start $n"
    if [ -f "$marker" ] && [ "$(wc -c <"$perms" 2>/dev/null || echo 0)" -eq 245 ]; then
      break
    fi
    sleep 0.1
  done
  [ -f "$marker" ] || fail "set-up did not finish in start $n"
  sleep 1  # the rest of the step, the window and the tray
  echo "[e2e] start $n set up after $SECONDS s" >&2
  kill -TERM "$app"
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  echo "[e2e] start $n ended after $SECONDS s" >&2
  app=
}

# No process that the application started may keep a sleep assertion.
no_assertion_left() {
  sleep 0.5
  local env cmd
  for env in $(grep -lzx "HOME=$home" /proc/[0-9]*/environ 2>/dev/null); do
    cmd=$({ tr '\0' ' ' <"${env%/environ}/cmdline"; } 2>/dev/null || true)
    case "$cmd" in
      *systemd-inhibit*|*caffeinate*|"sleep infinity"*) fail "left running after the application ended: $cmd" ;;
    esac
  done
}

# A build run from its build tree does not register itself to start at login.
run_once 0
no_assertion_left
[ ! -e "$home/.config/autostart/zudozudevu.desktop" ] || fail "the build tree's copy switched launch at login on"
[ ! -e "$home/.zudozudevu/.autostart-initialized" ] || fail "the build tree's copy counted as the first run"

# From here on an installed copy: the application with its Corvane CLI and resources.
install_copy "$APP" "$WORK/inst/ZudoZudevu"
APP=$EXE

run_once 1
no_assertion_left

root=$home/.zudozudevu
[ -d "$root/.agents/skills" ] || fail "no user skills folder"
[ "$(readlink "$root/.claude/skills")" = "../.agents/skills" ] || fail "skills link"
[ "$(wc -c <"$root/.claude/settings.json")" -eq 245 ] || fail "permission file size"
grep -q '"mcp__corvane"' "$root/.claude/settings.json" || fail "permission file content"
[ "$(cat "$root/.autostart-initialized")" = "1" ] || fail "first-run marker"
[ -f "$home/.config/autostart/zudozudevu.desktop" ] || fail "launch at login not switched on"
grep -qF "Exec=\"$APP\"" "$home/.config/autostart/zudozudevu.desktop" || fail "launch at login names another program"
data=$home/.local/share/com.corvane.desktop
[ -d "$data/npm-global" ] || fail "no npm-global"
[ -d "$data/bin" ] || fail "no bin"
if [ -e "$(dirname "$APP")/corvane" ]; then
  [ "$(readlink "$data/bin/cv")" = "$(dirname "$APP")/corvane" ] || fail "cv link"
fi
grep -qx "export PATH=\"$data/bin:$data/npm-global/bin:\$PATH\"" "$home/.zprofile" || fail "profile block"
shipped=$(ls "$(dirname "$APP")/resources/skills" 2>/dev/null | grep -c '^zudozudevu-' || true)
installed=$(ls "$root/.agents/skills" | grep -c '^zudozudevu-' || true)
[ "$shipped" = "$installed" ] || fail "shipped skills: $shipped, installed: $installed"

# The user switches launch at login off and edits the permission file.
rm "$home/.config/autostart/zudozudevu.desktop"
echo '{}' >"$root/.claude/settings.json"
cp "$home/.zprofile" "$WORK/zprofile.first"

run_once 2
no_assertion_left

cmp -s "$home/.zprofile" "$WORK/zprofile.first" || fail "the second start changed .zprofile"
[ ! -e "$home/.config/autostart/zudozudevu.desktop" ] || fail "launch at login switched on again"
[ "$(wc -c <"$root/.claude/settings.json")" -eq 245 ] || fail "permission file not rewritten"
echo "ok"
