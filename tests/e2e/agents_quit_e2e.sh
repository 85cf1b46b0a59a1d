#!/usr/bin/env bash
# Agent processes end with the application: a chat turn whose fake Claude Code
# runs a long tool (a `sleep` in the turn's process group) is running when the
# application ends, by Quit (Ctrl+Q) and by SIGTERM; a second later no process
# of the turn's group is left. Arguments, display and clean-up: see lib.sh.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init agents_quit 240
e2e_display
ln -s "$FAKES/claude" "$BIN/claude"

# Live (not zombie) processes whose process group is $1.
group_members() {
  local g=$1 f s st pg
  for f in /proc/[0-9]*/stat; do
    read -r s 2>/dev/null <"$f" || continue
    s=${s##*) }
    read -r st _ pg _ <<<"$s"
    if [ "$pg" = "$g" ] && [ "$st" != Z ]; then
      f=${f#/proc/}
      echo "${f%/stat}"
    fi
  done
}

# The turn's process group (the fake writes it at its start, into $WORK/group)
# once the fake and its long tool both run: TOOL_GROUP.
find_tool() {
  [ -s "$WORK/group" ] || return 1
  TOOL_GROUP=$(cat "$WORK/group")
  local p
  for p in $(group_members "$TOOL_GROUP"); do
    [ "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" = "sleep 100 " ] && return 0
  done
  return 1
}

# start_turn <turn id>: the application runs a turn through the real bridge
# until the fake's tool runs.
start_turn() {
  TOOL_GROUP=
  rm -f "$WORK/group"
  ask "$(jq -nc --arg t "$1" '{op: "start", tag: $t, cmd: "start_chat_turn", args: {turnId: $t, prompt: "run the tool"}}')"
  wait_until 20 find_tool || e2e_fail "the fake agent's tool did not start"
  [ -n "$(group_members "$TOOL_GROUP")" ] || e2e_fail "no live process in the turn's group $TOOL_GROUP"
  ok "turn $1 runs its tool in process group $TOOL_GROUP"
}

expect_group_gone() {
  sleep 1
  local left
  left=$(group_members "$TOOL_GROUP")
  [ -z "$left" ] || e2e_fail "$1: processes of the turn's group are left: $(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)"
  ok "$1: no process of the turn's group is left a second later"
}

# --- Quit during the turn
app_start "$PROBE_APP" FAKE_CLAUDE_SLEEP=100 "FAKE_CLAUDE_GROUP=$WORK/group"
wait_report hello 60
find_window
start_turn q1
press ctrl+q
app_wait_exit 20
expect "exit status after Quit" "$APP_STATUS" "0"
expect_group_gone "Quit"

# --- SIGTERM during the turn
app_start "$PROBE_APP" FAKE_CLAUDE_SLEEP=100 "FAKE_CLAUDE_GROUP=$WORK/group"
wait_report hello 60
start_turn t1
kill -TERM "$APP_PID"
app_wait_exit 20
expect_group_gone "SIGTERM"

echo "e2e agents_quit: passed"
