#!/usr/bin/env bash
# Agent processes end with the application: a chat turn whose fake Claude Code
# runs a long tool (a `sleep` in a session of its own, as the real program
# starts its tools) is running when the application ends, by Quit (Ctrl+Q), by
# SIGTERM and by SIGKILL; 3 s later neither the agent nor its tool is left,
# while a `sleep` started beside the application, outside it, lives on.
# Arguments, display and clean-up: see lib.sh.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init agents_quit 240
e2e_display
ln -s "$FAKES/claude" "$BIN/claude"

# Live (not zombie) process with this id and this command line.
running_as() {
  local pid=$1 want=$2 st
  st=$(awk '{sub(/^.*\) /, ""); print $1}' "/proc/$pid/stat" 2>/dev/null) || return 1
  [ -n "$st" ] && [ "$st" != Z ] && [ "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" = "$want" ]
}

# Something the user runs beside the application: never the application's to end.
sleep 300 &
BESIDE=$!
# The script's status goes on to e2e_cleanup, which exits with it.
trap 'status=$?; kill "$BESIDE" 2>/dev/null; (exit $status); e2e_cleanup' EXIT

# start_turn <turn id>: the application runs a turn through the real bridge
# until the fake's tool runs: TOOL (its process id), TOOL_SID (its session).
start_turn() {
  TOOL=
  rm -f "$WORK/tool"
  ask "$(jq -nc --arg t "$1" '{op: "start", tag: $t, cmd: "start_chat_turn", args: {turnId: $t, prompt: "run the tool"}}')"
  wait_until 20 '[ -s "$WORK/tool" ] && running_as "$(cat "$WORK/tool")" "sleep 100 "' ||
    e2e_fail "the fake agent's tool did not start"
  TOOL=$(cat "$WORK/tool")
  local sid
  sid=$(awk '{sub(/^.*\) /, ""); print $4}' "/proc/$TOOL/stat")
  [ "$sid" = "$TOOL" ] || e2e_fail "the tool is not in a session of its own (session $sid)"
  ok "turn $1 runs its tool $TOOL in a session of its own"
}

expect_tool_gone() {
  wait_until 3 '! running_as "$TOOL" "sleep 100 "' || e2e_fail "$1: the agent's tool $TOOL is left 3 s later"
  running_as "$BESIDE" "sleep 300 " || e2e_fail "$1: a process outside the application was ended"
  ok "$1: no process of the tool is left 3 s later, and nothing outside the application was touched"
}

for how in Quit SIGTERM SIGKILL; do
  app_start "$PROBE_APP" FAKE_CLAUDE_SLEEP=100 "FAKE_CLAUDE_TOOL_PID=$WORK/tool"
  wait_report hello 60
  [ "$how" = Quit ] && find_window
  start_turn "turn-$how"
  case $how in
    Quit) press ctrl+q ;;
    SIGTERM) kill -TERM "$APP_PID" ;;
    SIGKILL) kill -KILL "$APP_PID" ;;
  esac
  app_wait_exit 20
  [ "$how" = Quit ] && expect "exit status after Quit" "$APP_STATUS" "0"
  expect_tool_gone "$how"
done

echo "e2e agents_quit: passed"
