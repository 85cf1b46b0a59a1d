#!/usr/bin/env bash
# Draws the covers of the built-in artifacts (16:10, 800x500) and encodes them as
# WebP into resources/artifacts/<slug>.cover.webp. The covers are committed; run
# this again after changing a drawing. Needs ImageMagick and cwebp (the `webp`
# package), both installed by scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
out=resources/artifacts
# Debian's ImageMagick 6 binary, by its own name when present.
IM=$(command -v convert-im6.q16 || command -v convert)
FONT=$(fc-match -f '%{file}' 'DejaVu Sans:bold' 2>/dev/null || true)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# background FILE: the violet gradient of the built-in catalogue, with a few stars.
background() {
  "$IM" -size 800x500 gradient:'#7e6cff'-'#2a2280' -rotate 0 \
    -fill 'rgba(255,255,255,0.55)' \
    -draw 'circle 60,60 62,60' -draw 'circle 720,80 722,80' -draw 'circle 680,430 681,430' \
    -draw 'circle 120,420 121,420' -draw 'circle 400,40 401,40' -draw 'circle 760,260 761,260' \
    "$1"
}

# title FILE TEXT: the artifact's name at the bottom left.
title() {
  if [ -n "$FONT" ]; then
    "$IM" "$1" -font "$FONT" -pointsize 38 -fill white -gravity southwest -annotate +44+36 "$2" "$1"
  fi
}

encode() { cwebp -quiet -q 80 -m 6 "$1" -o "$out/$2.cover.webp"; }

# zelo-agents-card: a payment card with its chip and number groups.
f=$tmp/card.png
background "$f"
"$IM" "$f" \
  -fill 'rgba(0,0,0,0.25)' -draw 'roundrectangle 238,98 598,318 22,22' \
  -fill '#14112b' -draw 'roundrectangle 228,88 588,308 22,22' \
  -fill '#f2c14e' -draw 'roundrectangle 262,150 314,190 6,6' \
  -stroke '#b8912f' -strokewidth 2 -draw 'line 262,170 314,170' -draw 'line 288,150 288,190' -stroke none \
  -fill 'rgba(255,255,255,0.85)' \
  -draw 'roundrectangle 262,230 322,242 4,4' -draw 'roundrectangle 336,230 396,242 4,4' \
  -draw 'roundrectangle 410,230 470,242 4,4' -draw 'roundrectangle 484,230 544,242 4,4' \
  -fill 'rgba(255,255,255,0.5)' -draw 'circle 520,150 520,126' -fill 'rgba(255,255,255,0.3)' -draw 'circle 548,150 548,126' \
  "$f"
title "$f" "ZudoZudevu Card"
encode "$f" zelo-agents-card

# wallet-overview: a wallet with a column of token balances beside it.
f=$tmp/wallet.png
background "$f"
"$IM" "$f" \
  -fill '#14112b' -draw 'roundrectangle 150,120 400,320 26,26' \
  -fill '#2a2466' -draw 'roundrectangle 300,180 420,260 16,16' \
  -fill '#f2c14e' -draw 'circle 345,220 345,204' \
  -fill 'rgba(255,255,255,0.92)' \
  -draw 'circle 500,140 500,122' -draw 'roundrectangle 532,130 700,150 8,8' \
  -draw 'circle 500,210 500,192' -draw 'roundrectangle 532,200 660,220 8,8' \
  -draw 'circle 500,280 500,262' -draw 'roundrectangle 532,270 620,290 8,8' \
  "$f"
title "$f" "Wallet Viewer"
encode "$f" wallet-overview

# tokens: a price chart with a rising line and coins.
f=$tmp/tokens.png
background "$f"
"$IM" "$f" \
  -fill '#14112b' -draw 'roundrectangle 140,80 660,340 22,22' \
  -fill none -stroke 'rgba(255,255,255,0.18)' -strokewidth 2 \
  -draw 'line 170,150 630,150' -draw 'line 170,210 630,210' -draw 'line 170,270 630,270' \
  -stroke '#34d399' -strokewidth 7 -draw 'line 180,300 260,260' -draw 'line 260,260 320,280' -draw 'line 320,280 400,200' -draw 'line 400,200 470,220' -draw 'line 470,220 540,140' -draw 'line 540,140 620,120' \
  -stroke none -fill '#34d399' -draw 'circle 620,120 620,110' \
  "$f"
title "$f" "Tokens"
encode "$f" tokens

# watchlist: rows of tokens with stars and small trend marks.
f=$tmp/watch.png
background "$f"
"$IM" "$f" \
  -fill '#14112b' -draw 'roundrectangle 180,70 620,340 22,22' \
  -fill '#f2c14e' -draw 'polygon 222,110 229,126 246,127 233,138 237,155 222,146 207,155 211,138 198,127 215,126' \
  -fill 'rgba(255,255,255,0.9)' -draw 'roundrectangle 266,120 460,136 8,8' \
  -fill '#34d399' -draw 'polygon 560,136 580,112 600,136' \
  -fill '#f2c14e' -draw 'polygon 222,190 229,206 246,207 233,218 237,235 222,226 207,235 211,218 198,207 215,206' \
  -fill 'rgba(255,255,255,0.9)' -draw 'roundrectangle 266,200 420,216 8,8' \
  -fill '#f87171' -draw 'polygon 560,196 580,220 600,196' \
  -fill '#f2c14e' -draw 'polygon 222,270 229,286 246,287 233,298 237,315 222,306 207,315 211,298 198,287 215,286' \
  -fill 'rgba(255,255,255,0.9)' -draw 'roundrectangle 266,280 500,296 8,8' \
  -fill '#34d399' -draw 'polygon 560,296 580,272 600,296' \
  "$f"
title "$f" "Watchlist"
encode "$f" watchlist

ls -l "$out"/*.cover.webp
