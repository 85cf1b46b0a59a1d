#!/usr/bin/env bash
# The self-update under Xvfb: the application runs from an installed folder
# (outside the build tree) and asks a loopback HTTPS server, with a certificate
# authority and a minisign key made for this run, for a release. A tampered
# archive is refused and the installed copy stays byte for byte as it was, the
# application still running; the signed archive (this build plus a marker file)
# replaces the folder, and the restart runs the new copy from the same place.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init updater 200
command -v minisign >/dev/null || e2e_fail "minisign is not installed (scripts/install-deps.sh)"

# --- the installed copy: the probe build with its Corvane CLI and resources
INST=$WORK/inst/ZudoZudevu
install_copy "$PROBE_APP" "$INST"
tree_hash() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -c1-64); }

# --- the release: the same build plus a marker, signed with this run's key
mkdir -p "$WORK/rel" "$WORK/www/updates/linux" "$WORK/www/dl" "$WORK/keys" "$WORK/tls"
cp -a "$INST" "$WORK/rel/ZudoZudevu"
echo "release 1.1.31" >"$WORK/rel/ZudoZudevu/marker.txt"
tar -czf "$WORK/update.tar.gz" -C "$WORK/rel" ZudoZudevu || e2e_fail "cannot pack the release"
minisign -G -W -p "$WORK/keys/key.pub" -s "$WORK/keys/key.sec" >/dev/null || e2e_fail "minisign -G failed"
minisign -S -s "$WORK/keys/key.sec" -m "$WORK/update.tar.gz" -x "$WORK/update.sig" \
  -t "timestamp:$(date +%s) file:update.tar.gz version:1.1.31" >/dev/null || e2e_fail "minisign -S failed"
# The tampered copy: one byte in the middle flipped, the same signature.
cp "$WORK/update.tar.gz" "$WORK/tampered.tar.gz"
size=$(stat -c %s "$WORK/tampered.tar.gz")
mid=$((size / 2))
byte=$(od -An -tu1 -j "$mid" -N1 "$WORK/tampered.tar.gz" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$WORK/tampered.tar.gz" bs=1 seek="$mid" conv=notrunc status=none
cmp -s "$WORK/update.tar.gz" "$WORK/tampered.tar.gz" && e2e_fail "the tampered archive is unchanged"

# --- a certificate authority and a server certificate for 127.0.0.1
ssl() { openssl "$@" 2>>"$WORK/openssl.log" || e2e_fail "openssl $1 failed"; }
ssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$WORK/tls/ca.key" \
  -out "$WORK/tls/ca.pem" -days 2 -subj "/CN=zz e2e CA"
ssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$WORK/tls/server.key" \
  -out "$WORK/tls/server.csr" -subj "/CN=127.0.0.1"
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$WORK/tls/server.ext"
ssl x509 -req -in "$WORK/tls/server.csr" -CA "$WORK/tls/ca.pem" -CAkey "$WORK/tls/ca.key" -CAcreateserial \
  -out "$WORK/tls/server.pem" -days 2 -extfile "$WORK/tls/server.ext"

# --- the update host: files under www over HTTPS on a free loopback port
ZZ_E2E_RUN=$WORK python3 - "$WORK/www" "$WORK/tls" "$WORK/port" >"$WORK/https.log" 2>&1 <<'EOF' &
import http.server, os, ssl, sys
www, tls, port_file = sys.argv[1:4]
os.chdir(www)
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(httpd.server_address[1]))
os.rename(port_file + ".tmp", port_file)
httpd.serve_forever()
EOF
wait_until 30 '[ -s "$WORK/port" ]' || e2e_fail "the HTTPS server did not start: $(cat "$WORK/https.log")"
BASE=https://127.0.0.1:$(cat "$WORK/port")
manifest() {  # manifest <version> <signature file>
  jq -n --arg v "$1" --arg url "$BASE/dl/update.tar.gz" --arg sig "$(base64 -w0 "$2")" \
    '{version: $v, notes: "A marker file.", pub_date: "2026-12-17T12:00:00Z",
      platforms: {"linux-x86_64": {url: $url, signature: $sig}}}' >"$WORK/www/updates/linux/latest.json"
}
manifest 1.1.31 "$WORK/update.sig"
cp "$WORK/tampered.tar.gz" "$WORK/www/dl/update.tar.gz"

# invoke <built-in> [seconds]: REPLY = {ok, value} or {ok, error}; a refusal is an answer here.
invoke() {
  ASK_N=$((ASK_N + 1))
  jq -nc --arg cmd "$1" --arg id "$ASK_N" '{op: "invoke", cmd: $cmd, id: $id}' >&7 || e2e_fail "cannot send $1"
  wait_report "reply-$ASK_N" "${2:-60}"
  REPLY=$REPORT
}

e2e_display
before=$(tree_hash "$INST")
app_start "$EXE" "E2E_UPDATE_ENDPOINT=$BASE/updates/{{target}}/latest.json" "E2E_UPDATE_CA=$WORK/tls/ca.pem" \
  "E2E_UPDATE_PUBKEY=$(base64 -w0 "$WORK/keys/key.pub")"
wait_report hello 60
first_pid=$APP_PID

# --- check, then the tampered archive: refused, nothing changed, still running
invoke "plugin:updater|check" 60
expect "the check finds the release" "$(field -c '.value | {version, body}')" '{"version":"1.1.31","body":"A marker file."}'
invoke "plugin:updater|download_and_install" 120
expect "the tampered archive is refused" "$(field -c '{ok, error}')" \
  '{"ok":false,"error":"update refused: the signature does not verify with the public key"}'
expect "the installed copy after the refusal" "$(tree_hash "$INST")" "$before"
expect "nothing is left beside the installed copy" "$(ls -A "$WORK/inst")" "ZudoZudevu"
kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the application ended after the refusal"
ok "the application keeps running the old copy"

# --- the signed archive installs, with progress
cp "$WORK/update.tar.gz" "$WORK/www/dl/update.tar.gz"
ask '{"op":"listen","event":"updater-progress"}'
invoke "plugin:updater|download_and_install" 120
expect "the signed archive installs" "$(field -c '.ok')" "true"
[ -f "$INST/marker.txt" ] || e2e_fail "the installed folder has no marker after the update"
expect "nothing is left beside the installed copy" "$(ls -A "$WORK/inst")" "ZudoZudevu"
ask '{"op":"seen","event":"updater-progress"}'
expect "progress events" "$(field -c '[.events[].event] | [first, last]')" '["Started","Finished"]'
expect "the progress adds up to the archive" "$(field '[.events[] | select(.event == "Progress") | .data.chunkLength] | add')" \
  "$(stat -c %s "$WORK/update.tar.gz")"
expect "Started carries the length" "$(field '.events[0].data.contentLength')" "$(stat -c %s "$WORK/update.tar.gz")"

# --- restart: the old process ends, the new copy starts from the same path
tell '{"op":"restart"}'
app_wait_exit 30
expect "exit status of the instance that restarted" "$APP_STATUS" "0"
wait_until 60 'grep -q "^E2E hello .*\"restarted\":true" "$WORK/out"' || e2e_fail "no new instance after the restart"
new_pid=
for pid in $(e2e_pids); do
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$EXE" ] && [ "$pid" != "$first_pid" ] && new_pid=$pid
done
[ -n "$new_pid" ] || e2e_fail "no process runs $EXE after the restart"
ok "the restarted instance ($new_pid) runs $EXE, the updated folder with the marker"
wait_until 30 'window_visible' || e2e_fail "the restarted instance shows no window"
ok "the restarted instance shows its window"
echo "[e2e] updater: passed"
