#!/usr/bin/env bash
# Draws the application's mark (a Z in a ring, as in resources/icons/32x32.png) at
# 1024 px and writes the bundle icons that config/app.json names: 128x128.png,
# 128x128@2x.png, icon.ico (16–256 px) and icon.icns (128, 256, 512 px PNG
# entries). The icons are committed; run this again after changing the drawing.
# Needs ImageMagick (scripts/install-deps.sh) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
out=resources/icons
IM=$(command -v convert-im6.q16 || command -v convert)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$IM" -size 1024x1024 xc:'#0b0912' -fill none -stroke '#e8e6ee' -strokewidth 92 \
  -draw 'circle 512,512 512,84' -stroke none -fill '#e8e6ee' \
  -draw 'polygon 300,300 740,300 740,392 420,712 300,712 300,700 640,392 300,392' \
  -draw 'polygon 300,712 740,712 740,470 648,560 648,620 300,620' \
  "$tmp/mark.png"

"$IM" "$tmp/mark.png" -depth 8 -resize 128x128 "$out/128x128.png"
"$IM" "$tmp/mark.png" -depth 8 -resize 256x256 "$out/128x128@2x.png"
"$IM" "$tmp/mark.png" -depth 8 -resize 512x512 "$tmp/512.png"
"$IM" "$out/128x128@2x.png" -define icon:auto-resize=256,128,64,48,32,16 "$out/icon.ico"

# ICNS: the magic, the total length, then typed PNG entries (ic07 128, ic08 256, ic09 512).
python3 - "$out/128x128.png" "$out/128x128@2x.png" "$tmp/512.png" "$out/icon.icns" <<'PY'
import struct, sys
body = b""
for kind, path in zip((b"ic07", b"ic08", b"ic09"), sys.argv[1:4]):
    data = open(path, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open(sys.argv[4], "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
