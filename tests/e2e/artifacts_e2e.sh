#!/usr/bin/env bash
# Hostile artifacts (a user's own, as an agent writes them) in the real window:
# window.open in an artifact ends nothing and hands its address to the opener,
# once per click and never without one; right-click opens no engine menu
# outside fields, and Cut, Copy, Paste and Select All in the composer (the
# menu's size and its first and last items at work, pictured); an
# artifact that spins freezes the page only: the window offers to reload it,
# which brings the chat back, and Ctrl+Q quits at once, taking the spinning web
# process with it. Arguments, display and clean-up: see lib.sh.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/views_lib.sh"
e2e_init artifacts 420
e2e_display
ln -s "$FAKES/claude" "$BIN/claude"
corvane_signed_in

# Each artifact's button fills the frame's top-left 300x120 pixels, so a click
# there (click_frame) lands on it whatever the frame shows around it; its
# colour on the screen tells that the artifact is there. Each one asks for a
# window as it loads, which nothing opens.
ART=$HOME_DIR/.zudozudevu/artifacts
mkdir -p "$ART"
artifact() { # <slug> <button's onclick> [script run on load]
  printf '<!--\nname: %s\ntitle: %s\n-->\n<!doctype html><html><body style="margin:0;background:#fff">
<button id="go" style="position:fixed;left:0;top:0;width:300px;height:120px;background:#123456;color:#fff;border:0" onclick="%s">%s</button>
<script>window.open("https://example.com/%s?from=load")</script></body></html>\n' "$1" "$1" "$2" "$1" "$1" >"$ART/$1.html"
}
artifact popup "window.open('https://example.com/popup?from=click'); window.open('https://example.com/popup?again=1')"
artifact spin "for (;;) {}"

open_user_artifact() {
  nav Artifacts
  local i
  for ((i = 0; i < 5; i++)); do # a click while the catalogue still grows may miss the tab
    find_el '[role="tab"]' "Yours" 30
    click_found
    ask '{"op":"find","sel":"[role=\"tab\"][aria-selected=\"true\"]","text":"Yours","timeout":2000}'
    [ "$(field .found)" = true ] && break
  done
  find_el "[data-slug=\"$1\"]" "" 30
  click_found
  find_el "iframe[title=\"$1\"]" "" 30
  FRAME_X=$(jq -r '.x | floor' <<<"$REPLY") FRAME_Y=$(jq -r '.y | floor' <<<"$REPLY")
}
click_frame() {
  timeout 10 xdotool mousemove --sync $((VX + FRAME_X + 150)) $((VY + FRAME_Y + 60)) click 1 || e2e_fail "xdotool could not click"
}
# The windows of the application on screen (the main one, menus, dialogs).
app_windows() { xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null | sort; }
opened() { cat "$WORK/opened" 2>/dev/null; }
# open_loaded <slug>: opens the artifact and waits until its button is drawn.
open_loaded() {
  open_user_artifact "$1"
  wait_until 10 'shot "$WORK/frame.png"; [ "$(pixel "$WORK/frame.png" $((FRAME_X + 10)) $((FRAME_Y + 10)))" = "#123456" ]' ||
    e2e_fail "the artifact $1 was not drawn"
}

app_start "$PROBE_APP"
wait_report hello 60
find_window
onboard_to_shell
find_el '[data-testid="sidebar"]' "" 60

# --- window.open: the application lives on; the click's first address (and
# only that) reaches the opener; the one opened on load does not.
open_loaded popup
click_frame
wait_until 10 '[ -n "$(opened)" ]' || e2e_fail "the opener got no address after the click"
sleep 1 # what must not come: the click's second address would follow the first at once
kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the application ended after window.open"
ask '{"op":"hello"}'
expect "addresses at the opener" "$(opened)" "https://example.com/popup?from=click"
ok "window.open ended nothing; the opener has the click's address, once"

# --- right-click: outside fields no menu at all; in the composer one with
# Cut, Copy, Paste and Select All, which work.
before=$(app_windows)
find_el '[data-testid="sidebar"]' "" 10
cx=$(jq -r '.x + .w / 2 | floor' <<<"$REPLY") cy=$(jq -r '.y + .h - 40 | floor' <<<"$REPLY")
timeout 10 xdotool mousemove --sync $((VX + cx)) $((VY + cy)) click 3
sleep 1.5 # what must not come: a menu would map within this
expect "windows after a right-click outside a field" "$(app_windows)" "$before"
find_el 'button' "New chat" 30
click_found
find_el 'textarea[aria-label="message"]' "" 30
FIELD_X=$((VX + $(jq -r '.x + 40 | floor' <<<"$REPLY"))) FIELD_Y=$((VY + $(jq -r '.y + 20 | floor' <<<"$REPLY")))
click_found
timeout 10 xdotool type --delay 20 "hello menu"
composer() {
  ask '{"op":"value","sel":"textarea[aria-label=message]"}'
  field .value
}
# field_menu: right-clicks the composer and waits for its menu: MENU_X,
# MENU_Y (its top left) and MENU_H.
field_menu() {
  timeout 10 xdotool mousemove --sync "$FIELD_X" "$FIELD_Y" click 3
  # The tallest new window, once it has its size (a menu maps before it grows).
  wait_until 10 'menu_geometry; ((MENU_H > 20))' || e2e_fail "no menu after a right-click in the composer"
  sleep 0.5
  menu_geometry
}
menu_geometry() {
  local w g h
  MENU_H=0
  for w in $(comm -13 <(echo "$before") <(app_windows)); do
    g=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || continue
    h=$(sed -n 's/^HEIGHT=//p' <<<"$g")
    if ((h > MENU_H)); then
      MENU_H=$h MENU_X=$(sed -n 's/^X=//p' <<<"$g") MENU_Y=$(sed -n 's/^Y=//p' <<<"$g")
    fi
  done
}
# menu_item <row>: clicks the row'th item (0 first) of the four; "last" is Select All.
menu_item() {
  local y
  if [ "$1" = last ]; then y=$((MENU_Y + MENU_H - 14)); else y=$((MENU_Y + 15 + 25 * $1)); fi
  timeout 10 xdotool mousemove --sync $((MENU_X + 30)) "$y" click 1
  wait_until 10 '[ -z "$(comm -13 <(echo "$before") <(app_windows))" ]' || e2e_fail "the menu stayed open"
}
field_menu
shot "$WORK/field-menu.png"
[ -n "$OUT" ] && cp "$WORK/field-menu.png" "$OUT/artifacts-field-menu.png"
# Four items and a separator; the engine's own menu for a field has a dozen.
((MENU_H > 70 && MENU_H < 140)) || e2e_fail "the composer's menu is $MENU_H pixels high, not four items"
menu_item last # Select All
field_menu
menu_item 0 # Cut
wait_until 10 '[ "$(composer)" = "" ]' || e2e_fail "Cut left the text: $(composer)"
ask '{"op":"calls","cmd":"start_chat_turn"}'
expect "turns started from the composer's menu" "$(field '.calls | length')" "0"
ok "the composer's menu: four items, Select All and Cut working"

# --- a spinning artifact: the window offers to reload the page; reloading ends
# the busy web process and brings the chat back.
web_before=$(webkit_pids | while read -r p; do [ "$(cat "/proc/$p/comm")" = WebKitWebProces ] && echo "$p"; done)
open_loaded spin
click_frame
press Escape # a key the busy page never answers: WebKit notices
timeout 10 xdotool mousemove --sync $((VX + 40)) $((VY + 40)) click 1
wait_until 40 'DIALOG=$(xdotool search --onlyvisible --name "^The window is not responding$" 2>/dev/null | head -1); [ -n "$DIALOG" ]' ||
  e2e_fail "no offer to reload the busy page"
ok "the busy page is noticed and a reload offered"
timeout 10 xdotool windowactivate --sync "$DIALOG" 2>/dev/null || timeout 5 xdotool windowfocus --sync "$DIALOG"
shot "$WORK/busy-dialog.png"
[ -n "$OUT" ] && cp "$WORK/busy-dialog.png" "$OUT/artifacts-busy-dialog.png"
timeout 10 xdotool key Return # Reload, the dialog's default
wait_until 60 '[ "$(grep -c "^E2E hello " "$WORK/out")" -ge 2 ]' || e2e_fail "the page did not load again after Reload"
find_el '[data-testid="sidebar"]' "" 60
for p in $web_before; do
  wait_until 10 '! kill -0 "$p" 2>/dev/null' || e2e_fail "the busy web process $p still runs after Reload"
done
ok "Reload ended the busy web process and brought the chat back"

# --- spinning again: Ctrl+Q quits at once, and no web process is left.
find_window
open_loaded spin
click_frame
quit_at=$(date +%s%N)
press ctrl+q
app_wait_exit 15
expect "exit status after Quit with a spinning artifact" "$APP_STATUS" "0"
figure "Quit with a spinning artifact took $((($(date +%s%N) - quit_at) / 1000000)) ms"
wait_until 15 '[ -z "$(webkit_pids)" ]' || e2e_fail "WebKit processes are left after Quit: $(webkit_pids)"
ok "Ctrl+Q quits with a spinning artifact and leaves no web process"
e2e_figures_out
echo "e2e artifacts: passed"
