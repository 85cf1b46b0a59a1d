// Keys and addresses of the wallets: recovery phrases (the standard English
// 2048-word list), hierarchical derivation along the usual paths of each chain,
// and the address encodings, so that a phrase or key exported from here opens
// the same addresses in any standard wallet.
#pragma once
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"

namespace cv {

const std::array<const char*, 2048>& wordlist();

// A fresh 12-word phrase from 128 random bits.
std::string new_mnemonic();
// Lower-cases and single-spaces a phrase and checks its words and checksum.
std::expected<std::string, std::string> normalize_mnemonic(std::string_view phrase);
// The 64-byte seed of a phrase.
std::string mnemonic_seed(std::string_view mnemonic, std::string_view passphrase = "");

// Addresses of a seed, by chain key in display order: the EVM chains share one
// address (m/44'/60'/0'/0/0), then solana (m/44'/501'/0'/0'), bitcoin
// (m/84'/0'/0'/0/0, native segwit) and tron (m/44'/195'/0'/0/0).
ojson seed_addresses(std::string_view seed);

// Addresses of one imported private key for a chain: hex (with or without 0x)
// for the secp256k1 chains, base58 or hex of the 32-byte seed or 64-byte key
// pair for solana. `normalized` receives the key in the form it is stored in.
std::expected<ojson, std::string> key_addresses(std::string_view key, const std::string& chain,
                                                std::string* normalized);

// The chains that share the EVM address.
bool is_evm_chain(const std::string& chain);

// Encodings, exposed for checks.
std::string keccak256(std::string_view data);
std::string base58(std::string_view bytes);
std::optional<std::string> base58_decode(std::string_view text);

// Authenticated encryption of wallet secrets at rest (AES-256-GCM, 32-byte key).
ojson seal(std::string_view key, std::string_view plaintext);
std::expected<std::string, std::string> unseal(std::string_view key, const ojson& sealed);

}  // namespace cv
