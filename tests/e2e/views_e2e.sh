#!/usr/bin/env bash
# The skills, artifacts and wallets views in the real application with our own
# Corvane CLI and a fresh HOME: the skills view lists the shipped skills; each
# built-in artifact opens in its frame and draws what the CLI answers (a wallet
# made with the CLI, the market file's tokens and balances, the card service's
# notice); the wallets view lists that wallet. Every view is pictured at the
# window's first size (1180x800) and at its smallest (720x520).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/views_lib.sh"
e2e_init views 600
e2e_display
ln -s "$FAKES/claude" "$BIN/claude"
SKILLS_SRC=$(realpath "$(dirname "$0")/../../resources/skills")
corvane_signed_in
wait_daemon_port

app_start "$PROBE_APP"
wait_report hello 60
find_window

# --- through onboarding to the main shell, as a new user does
onboard_to_shell
find_el '[data-testid="sidebar"]' "" 60
ok "the main shell is shown"

# --- a wallet made with the CLI, and a market file for the artifacts
out=$(cli --json wallet create --name e2e-main) || e2e_fail "corvane wallet create: $out"
SOL_ADDR=$(jq -r '.addresses.solana' <<<"$out")
[ -n "$SOL_ADDR" ] && [ "$SOL_ADDR" != null ] || e2e_fail "the new wallet has no Solana address: $out"
mkdir -p "$HOME_DIR/.config/corvane"
jq -n --arg a "$SOL_ADDR" '{
  tokens: [
    {symbol: "SOL", name: "Solana", chain: "solana", address: "So11111111111111111111111111111111111111112", decimals: 9,
     priceUsd: 151.25, change24h: 2.5, marketCap: 71000000000},
    {symbol: "USDC", name: "USD Coin", chain: "solana", address: "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", decimals: 6,
     priceUsd: 1.0, change24h: 0.01, marketCap: 60000000000},
    {symbol: "ETH", name: "Ether", chain: "ethereum", address: "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE", decimals: 18,
     priceUsd: 3120.5, change24h: -1.2, marketCap: 375000000000}
  ],
  balances: [{chain: "solana", address: $a, symbol: "USDC", amount: "25.5", priceUsd: 1.0},
             {chain: "solana", address: $a, symbol: "SOL", amount: "2", priceUsd: 151.25}]
}' >"$HOME_DIR/.config/corvane/market.json"

# pictures_from_top <name> <selector>: both sizes with the view scrolled back to
# its top (finding the selector scrolls it into view), as the user first sees it.
pictures_from_top() {
  find_el "$2" "" 10
  picture "$1-1180x800"
  size 720 520
  find_el "$2" "" 10
  picture "$1-720x520"
  size 1180 800
}

size 1180 800

# --- skills: the shipped skills, listed by the native side and shown as tiles
nav Skills
find_el '[data-skill="zudozudevu-orient"]' "" 60
ask '{"op":"calls","cmd":"list_skills"}'
# A skill's folder keeps the shipped folder's name; its front matter may name it otherwise.
listed=$(field -c '[.calls | last | .value[] | select(.source == "core" or .source == "template") | .skillDir | split("/") | last] | sort')
shipped=$(ls "$SKILLS_SRC" | jq -Rsc 'split("\n") | map(select(. != "")) | sort')
expect "the skills view lists the shipped skills" "$listed" "$shipped"
for n in $(field -r '.calls | last | .value[] | select(.source == "core") | .name'); do
  find_el "[data-skill=\"$n\"]" "" 10
done
ok "each shipped skill has a tile under \"By Corvane\""
pictures_from_top skills '[data-testid="catalog-hero"]'
find_el '[data-skill="zudozudevu-money"]' "" 10
click_found
find_el '[data-testid="skill-detail"]' "" 30
find_el '[data-testid="skill-file"] h1' "" 30
both_sizes skill-detail

# --- artifacts: each built-in one opens and draws the CLI's answers
nav Artifacts
find_el '[data-slug="tokens"]' "" 60
pictures_from_top artifacts '[data-testid="catalog-hero"]'

# api_value <slug> <tool> [token]: waits for the artifact's answered call (the one
# about that token when given); REPLY_VALUE is its value.
api_value() {
  local i v
  for ((i = 0; i < 600; i++)); do
    ask '{"op":"calls","cmd":"corvane_api_artifact"}'
    v=$(field -c --arg s "$1" --arg t "$2" --arg k "${3:-}" '[.calls[] | select(.args.slug == $s and .args.args.tool == $t and .ok == true)
      | select($k == "" or .args.args.params.token == $k)] | first | .value // empty')
    if [ -n "$v" ]; then
      REPLY_VALUE=$v
      return 0
    fi
    if [ -n "$(field -r --arg s "$1" '[.calls[] | select(.args.slug == $s and .ok == false)] | first | .error // empty')" ]; then
      e2e_fail "$1's $2 call failed: $(field -c --arg s "$1" '[.calls[] | select(.args.slug == $s)]')"
    fi
    sleep 0.1
  done
  e2e_fail "$1 made no answered $2 call"
}

open_artifact() {
  nav Artifacts
  find_el "[data-slug=\"$1\"]" "" 30
  click_found
  find_el "iframe[title=\"$1\"]" "" 30
}

open_artifact wallet-overview
api_value wallet-overview wallet_list
expect "wallet-overview: the CLI's wallet" "$(jq -c '[.. | objects | select(.name == "e2e-main")] | length > 0' <<<"$REPLY_VALUE") $REPLY_VALUE" "true $REPLY_VALUE"
api_value wallet-overview token_balance_list
expect "wallet-overview: the market file's balance at the wallet" \
  "$(jq -c '[.. | objects | select(.symbol == "USDC") | .amount]' <<<"$REPLY_VALUE")" '["25.5"]'
sleep 1
both_sizes artifact-wallet-overview

open_artifact tokens
api_value tokens token_list
expect "tokens: the market file's tokens" "$(jq -c '[.. | objects | .symbol? // empty] | sort' <<<"$REPLY_VALUE")" '["ETH","SOL","USDC"]'
sleep 1
both_sizes artifact-tokens

open_artifact watchlist
api_value watchlist token_retrieve SOL
expect "watchlist: a token from the market file" "$(jq -c '[.. | objects | .priceUsd? // empty] | first' <<<"$REPLY_VALUE")" 151.25
api_value watchlist token_retrieve ETH
sleep 1
both_sizes artifact-watchlist

open_artifact zelo-agents-card
api_value zelo-agents-card card_retrieve
expect "zelo-agents-card: the CLI's answer without the card service" "$(jq -c '[.. | objects | select(has("available")) | .available] | first' <<<"$REPLY_VALUE")" false
sleep 1
both_sizes artifact-zelo-agents-card

# --- wallets: the wallet made with the CLI
nav Wallets
find_el '[data-wallet="e2e-main"]' "" 60
ok "the wallets view lists the wallet made with the CLI"
both_sizes wallets
find_el '[data-wallet="e2e-main"]' "" 10
click_found
find_el '[data-testid="wallet-detail"]' "e2e-main" 30
find_el '[data-testid="wallet-detail"] button[title="Copy Solana address"]' "" 10
both_sizes wallet-detail

ask '{"op":"errors"}'
expect "no page errors" "$(field -c '[.errors[] | select(test("\\[artifact openUrl\\]|Warning") | not)]')" '[]'

press ctrl+q
app_wait_exit 20
expect "exit status after Quit" "$APP_STATUS" "0"
echo "e2e views: passed"
