# Helpers of the view runs (views, automation_views): sourced after lib.sh.

# nav <label>: the sidebar's entry for a view.
nav() {
  find_el '[data-testid="sidebar"] button' "$1" 30
  click_found
}

# size <w> <h>: resizes the window and waits until the page has the new size.
size() {
  timeout 10 xdotool windowsize --sync "$WID" "$1" "$2" 2>/dev/null || xdotool windowsize "$WID" "$1" "$2"
  WANT_W=$1
  wait_until 20 'ask "{\"op\":\"viewport\"}" 10; [ "$(field .w)" = "$WANT_W" ]' || e2e_fail "the window did not take the size $1x$2"
  find_window
  sleep 0.5
}

# picture <name>: the window as it is, kept with the other e2e pictures.
picture() {
  timeout 5 xdotool mousemove --sync 0 0
  sleep 0.3
  shot "$WORK/$1.png"
  [ -n "$OUT" ] && cp "$WORK/$1.png" "$OUT/views-$1.png"
  ok "picture views-$1.png"
}

# both_sizes <name>: a picture at 1180x800 and one at 720x520.
both_sizes() {
  picture "$1-1180x800"
  size 720 520
  picture "$1-720x520"
  size 1180 800
}
