/*
 * Derives wallet addresses from recovery phrases or imported private keys, and encrypts secrets
 * for storage. A phrase goes through normalize_mnemonic and mnemonic_seed to seed_addresses, which
 * derives one key per chain family; an imported key enters at key_addresses and shares the same
 * address encoders. Keys, seeds and digests travel as raw bytes in std::string, and hex, base58 or
 * bech32 appear only at the edges. seal and unseal work apart from this on bytes the caller
 * supplies.
 */
#include "keys.h"

#include <secp256k1.h>

#include <cstring>
#include <mutex>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/ids.h"

namespace cv {
namespace {

// ---- Keccak-256 as Ethereum uses it (original padding 0x01, not SHA-3's 0x06).
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL, 0x000000000000808bULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000aULL, 0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
// Read together with kLanes by index: step i moves a lane to kLanes[i], rotated by kRotations[i]
// bits. Reordering one table without the other breaks every hash.
constexpr int kRotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kLanes[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// n must be 1 to 63, since a shift by 64 would be undefined. The tables and the one literal use
// stay within 1 to 62.
uint64_t rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

// The Keccak permutation over 25 lanes of 64 bits, where the lane in column x and row y is st[x +
// 5 * y].
void keccak_f(uint64_t st[25]) {
  for (int round = 0; round < 24; ++round) {
    uint64_t bc[5];
    // The parities of all five columns are taken before any lane changes, because the next loop
    // mixes each column with two of them.
    for (int i = 0; i < 5; ++i) bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
    for (int i = 0; i < 5; ++i) {
      uint64_t t = bc[(i + 4) % 5] ^ rotl(bc[(i + 1) % 5], 1);
      for (int j = 0; j < 25; j += 5) st[j + i] ^= t;
    }
    // Rotates and moves the lanes in place as one long cycle: t carries the lane just displaced to
    // its next position. It starts with lane 1 going to lane 10 and ends by filling lane 1; lane 0
    // does not move.
    uint64_t t = st[1];
    for (int i = 0; i < 24; ++i) {
      int j = kLanes[i];
      uint64_t tmp = st[j];
      st[j] = rotl(t, kRotations[i]);
      t = tmp;
    }
    for (int j = 0; j < 25; j += 5) {
      // The row is copied first, since each lane needs the old values of its two right-hand
      // neighbours.
      for (int i = 0; i < 5; ++i) bc[i] = st[j + i];
      for (int i = 0; i < 5; ++i) st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
    }
    // The constant differs by round and keeps the rounds from being alike.
    st[0] ^= kRoundConstants[round];
  }
}

// ---- hashes and MACs
std::string hmac_sha512(std::string_view key, std::string_view data) {
  // SHA-512 gives 64 bytes. The derivations below rely on that and cut the result into two halves
  // of 32.
  unsigned char out[64];
  unsigned int len = 0;
  HMAC(EVP_sha512(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
       &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string ripemd160(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  if (!md) return {};
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  EVP_MD_free(md);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Big-endian, as key derivation requires: 0x8000002C becomes the bytes 80 00 00 2C.
std::string ser32(uint32_t i) {
  std::string s(4, '\0');
  s[0] = char(i >> 24), s[1] = char(i >> 16), s[2] = char(i >> 8), s[3] = char(i);
  return s;
}

// The top bit of a path index marks a hardened step, so 44 | kHard is 0x8000002C, usually written
// 44'.
constexpr uint32_t kHard = 0x80000000u;

// Created on first use and shared for the life of the process, so it is never destroyed.
const secp256k1_context* secp() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// priv must hold 32 bytes, because the library reads that many whatever the view's length. The
// result is 33 bytes compressed or 65 uncompressed, and empty if the number is not a valid key.
std::string pubkey(std::string_view priv, bool compressed) {
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_create(secp(), &pk, reinterpret_cast<const unsigned char*>(priv.data()))) return {};
  unsigned char out[65];
  size_t len = sizeof out;
  secp256k1_ec_pubkey_serialize(secp(), out, &len, &pk,
                                compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The length is tested first since the library call always reads 32 bytes. It accepts 1 up to the
// group order minus 1.
bool valid_secp_key(std::string_view priv) {
  return priv.size() == 32 && secp256k1_ec_seckey_verify(secp(), reinterpret_cast<const unsigned char*>(priv.data()));
}

// Private key along a path of the secp256k1 tree.
std::string derive_secp(std::string_view seed, std::initializer_list<uint32_t> path) {
  std::string I = hmac_sha512("Bitcoin seed", seed);
  // The left half is the key, the right half the chain code that keys the next HMAC.
  std::string k = I.substr(0, 32), c = I.substr(32);
  for (uint32_t i : path) {
    // A hardened step hashes the private key behind a zero byte, a normal step the compressed
    // public key. Both are 33 bytes, so the HMAC input is 37 bytes with the index.
    std::string data = (i & kHard) ? std::string(1, '\0') + k : pubkey(k, true);
    I = hmac_sha512(c, data + ser32(i));
    // The child key is the parent plus the left half of I, modulo the group order. The addition
    // works in place, hence the copy.
    std::string child = k;
    // Fails only for a tweak outside the group order (odds about 2^-127).
    if (!secp256k1_ec_seckey_tweak_add(secp(), reinterpret_cast<unsigned char*>(child.data()),
                                       reinterpret_cast<const unsigned char*>(I.data())))
      return {};
    k = child;
    c = I.substr(32);
  }
  return k;
}

// Ed25519 keys are derived with hardened steps only.
std::string derive_ed25519(std::string_view seed, std::initializer_list<uint32_t> path) {
  std::string I = hmac_sha512("ed25519 seed", seed);
  std::string k = I.substr(0, 32), c = I.substr(32);
  for (uint32_t i : path) {
    // The hardened bit is set here, so callers pass plain indexes such as 44 and 501.
    I = hmac_sha512(c, std::string(1, '\0') + k + ser32(i | kHard));
    // Unlike the secp256k1 tree, the left half is itself the new key; nothing is added to the
    // parent.
    k = I.substr(0, 32);
    c = I.substr(32);
  }
  return k;
}

std::string ed25519_public(std::string_view priv) {
  // The key object belongs to this function and is freed below. A priv of the wrong length yields
  // no object and so an empty result.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(priv.data()), priv.size());
  if (!key) return {};
  unsigned char out[32];
  size_t len = sizeof out;
  EVP_PKEY_get_raw_public_key(key, out, &len);
  EVP_PKEY_free(key);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string evm_address(std::string_view priv) {
  std::string pub = pubkey(priv, false);
  // substr(1) drops the 0x04 marker of the uncompressed form, so the hash covers the 64 coordinate
  // bytes. The address is the last 20 of its 32 bytes.
  std::string hex = ids::hex(keccak256(std::string_view(pub).substr(1)).substr(12));
  // Mixed-case checksum: a letter is upper case where the hash of the
  // lower-case address has a high nibble.
  std::string h = ids::hex(keccak256(hex));
  for (size_t i = 0; i < hex.size(); ++i)
    if (hex[i] >= 'a' && hex[i] <= 'f' && h[i] >= '8') hex[i] = char(hex[i] - 'a' + 'A');
  return "0x" + hex;
}

std::string tron_address(std::string_view priv) {
  std::string pub = pubkey(priv, false);
  // Same 20 bytes as an EVM address, behind the prefix byte 0x41.
  std::string payload = "\x41" + keccak256(std::string_view(pub).substr(1)).substr(12);
  // The first four bytes of a double SHA-256 catch typing errors. With them, 25 bytes go into
  // base58.
  std::string check = ids::sha256(ids::sha256(payload)).substr(0, 4);
  return base58(payload + check);
}

// Native segwit (version 0) address: bech32 of the key's hash160.
uint32_t bech32_polymod(const std::vector<uint8_t>& v) {
  constexpr uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  uint32_t chk = 1;
  for (uint8_t x : v) {
    uint8_t top = uint8_t(chk >> 25);
    // chk holds 30 bits. The top five are saved in top and masked off, so the shift stays within
    // 30 bits; each saved bit then mixes in its generator.
    chk = ((chk & 0x1ffffff) << 5) ^ x;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  return chk;
}

std::string bitcoin_address(std::string_view priv) {
  std::string program = ripemd160(ids::sha256(pubkey(priv, true)));
  // The leading 0 is the witness version. It takes a five-bit group of its own and stays out of
  // the regrouping below.
  std::vector<uint8_t> data{0};
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : program) {
    // Regroups bytes into five-bit values. High bits shifted out of acc were already emitted; at
    // most 12 low bits are still needed. The 160 bits of a hash160 make 32 groups with none left
    // over.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      data.push_back(uint8_t((acc >> bits) & 31));
    }
  }
  if (bits) data.push_back(uint8_t((acc << (5 - bits)) & 31));
  const std::string hrp = "bc";
  std::vector<uint8_t> v;
  // The checksum covers the prefix as high bits, a zero, then low bits. For "bc" (98, 99) that
  // gives 3, 3, 0, 2, 3.
  for (char c : hrp) v.push_back(uint8_t(c) >> 5);
  v.push_back(0);
  for (char c : hrp) v.push_back(uint8_t(c) & 31);
  v.insert(v.end(), data.begin(), data.end());
  // Six zero groups hold the place of the checksum while it is computed.
  v.insert(v.end(), 6, 0);
  // The final XOR with 1 belongs to bech32, the form for version 0 addresses.
  uint32_t mod = bech32_polymod(v) ^ 1;
  static const char* charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  std::string out = hrp + "1";
  for (uint8_t d : data) out += charset[d];
  // Writes the 30 checksum bits five at a time, highest first, so the shifts run from 25 down to
  // 0.
  for (int i = 0; i < 6; ++i) out += charset[(mod >> (5 * (5 - i))) & 31];
  return out;
}

// Every name here gets an entry in the results of seed_addresses and of an EVM import, all with
// the same address.
const char* kEvmChains[] = {"ethereum", "base", "arbitrum", "optimism", "polygon", "bnb", "avalanche"};
// Accepted on import as EVM chains too (they share the address).
const char* kMoreEvmChains[] = {"robinhood", "tempo"};

// Takes both letter cases: "4F" gives 4 * 16 + 15 = 79. An odd length or any other character gives
// nullopt.
std::optional<std::string> unhex(std::string_view s) {
  if (s.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int a = nib(s[i]), b = nib(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out += char(a * 16 + b);
  }
  return out;
}

}  // namespace

std::string keccak256(std::string_view data) {
  uint64_t st[25] = {};
  // 136 bytes of the 200-byte state take input; the other 64 are twice the digest length.
  constexpr size_t rate = 136;
  // Bytes fill each lane from its low end, whatever the machine's byte order.
  auto absorb_byte = [&](size_t pos, uint8_t b) { st[pos / 8] ^= uint64_t(b) << (8 * (pos % 8)); };
  size_t pos = 0;
  for (unsigned char b : data) {
    absorb_byte(pos++, b);
    // A full block is mixed in at once, so pos is below 136 after the loop and the padding has
    // room. A message of exactly 136 bytes gets a second block of padding only.
    if (pos == rate) {
      keccak_f(st);
      pos = 0;
    }
  }
  absorb_byte(pos, 0x01);
  // XOR matters here: with pos at 135 both marks fall on the same byte and make 0x81.
  absorb_byte(rate - 1, 0x80);
  keccak_f(st);
  std::string out(32, '\0');
  for (size_t i = 0; i < 32; ++i) out[i] = char(st[i / 8] >> (8 * (i % 8)));
  return out;
}

static const char* kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string base58(std::string_view bytes) {
  // Leading zero bytes add nothing to the number, so they are counted apart and written as one '1'
  // each.
  size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  std::vector<uint8_t> digits;  // base 58, least significant first
  for (size_t i = zeros; i < bytes.size(); ++i) {
    // Multiplies the number so far by 256 and adds the byte. For the bytes 01 00 the digits go
    // from 1 to 24, 4 (256 = 4 * 58 + 24), which prints as "5R".
    int carry = uint8_t(bytes[i]);
    for (auto& d : digits) {
      carry += d * 256;
      d = uint8_t(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(uint8_t(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += kBase58[*it];
  return out;
}

// Reverses base58 and gives nullopt for a character outside the alphabet. It checks neither length
// nor checksum, so callers test the size.
std::optional<std::string> base58_decode(std::string_view text) {
  size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  std::vector<uint8_t> bytes;  // base 256, least significant first
  for (size_t i = zeros; i < text.size(); ++i) {
    const char* p = std::strchr(kBase58, text[i]);
    // strchr also finds the string's closing zero, so a zero character in the text needs its own
    // test.
    if (!p || !text[i]) return std::nullopt;
    int carry = int(p - kBase58);
    for (auto& b : bytes) {
      carry += b * 58;
      b = uint8_t(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      bytes.push_back(uint8_t(carry & 0xff));
      carry >>= 8;
    }
  }
  std::string out(zeros, '\0');
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) out += char(*it);
  return out;
}

// 128 random bits plus 4 checksum bits make 132, which is 12 words of 11 bits.
std::string new_mnemonic() {
  std::string entropy = ids::random_bytes(16);
  std::string bits;
  for (unsigned char b : entropy)
    for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
  unsigned char check = uint8_t(ids::sha256(entropy)[0]);
  // The checksum is the top four bits of the hash's first byte.
  for (int i = 7; i >= 4; --i) bits += ((check >> i) & 1) ? '1' : '0';
  std::string out;
  for (size_t w = 0; w < 12; ++w) {
    int idx = std::stoi(bits.substr(w * 11, 11), nullptr, 2);
    if (w) out += ' ';
    out += wordlist()[size_t(idx)];
  }
  return out;
}

// Returns the phrase in lower case with single spaces. mnemonic_seed hashes the exact text, so it
// needs this form: an extra space would lead to other addresses.
std::expected<std::string, std::string> normalize_mnemonic(std::string_view phrase) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : phrase) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty()) words.push_back(cur), cur.clear();
    } else {
      cur += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  size_t n = words.size();
  if (n != 12 && n != 15 && n != 18 && n != 21 && n != 24)
    return std::unexpected("a recovery phrase has 12, 15, 18, 21 or 24 words, not " + std::to_string(n));
  std::string bits, normalized;
  for (auto& w : words) {
    int idx = -1;
    for (size_t i = 0; i < 2048; ++i)
      if (w == wordlist()[i]) idx = int(i);
    if (idx < 0) return std::unexpected("'" + w + "' is not a word of the recovery-phrase list");
    // Each word gives its list position as 11 bits, highest first.
    for (int i = 10; i >= 0; --i) bits += ((idx >> i) & 1) ? '1' : '0';
    if (!normalized.empty()) normalized += ' ';
    normalized += w;
  }
  // Of every 33 bits, 32 are entropy and one is checksum: 12 words give 128 + 4, 24 words 256 + 8.
  // The checksum thus never needs more than the hash's first byte.
  size_t ent_bits = n * 11 * 32 / 33, cs_bits = ent_bits / 32;
  std::string entropy;
  for (size_t i = 0; i < ent_bits; i += 8) entropy += char(std::stoi(bits.substr(i, 8), nullptr, 2));
  unsigned char h = uint8_t(ids::sha256(entropy)[0]);
  for (size_t i = 0; i < cs_bits; ++i)
    if (bits[ent_bits + i] != (((h >> (7 - i)) & 1) ? '1' : '0'))
      return std::unexpected("the recovery phrase's checksum does not match (a word is wrong or out of order)");
  return normalized;
}

// Checks nothing about the phrase. A different passphrase is no error either; it simply leads to
// another seed and other addresses.
std::string mnemonic_seed(std::string_view mnemonic, std::string_view passphrase) {
  std::string salt = "mnemonic" + std::string(passphrase);
  unsigned char out[64];
  // 2048 rounds and 64 bytes are fixed by the recovery-phrase standard; other values would give
  // addresses that no other wallet finds.
  PKCS5_PBKDF2_HMAC(mnemonic.data(), int(mnemonic.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    int(salt.size()), 2048, EVP_sha512(), 64, out);
  return std::string(reinterpret_cast<char*>(out), 64);
}

// The comparison is exact, so names must come in lower case.
bool is_evm_chain(const std::string& chain) {
  for (auto c : kEvmChains)
    if (chain == c) return true;
  for (auto c : kMoreEvmChains)
    if (chain == c) return true;
  return false;
}

ojson seed_addresses(std::string_view seed) {
  ojson out = ojson::object();
  // Path m/44'/60'/0'/0/0, the first account. One key serves all EVM chains.
  std::string evm = evm_address(derive_secp(seed, {44 | kHard, 60 | kHard, 0 | kHard, 0, 0}));
  for (auto c : kEvmChains) out[c] = evm;
  // These four steps are hardened inside derive_ed25519, so the path is m/44'/501'/0'/0'.
  out["solana"] = base58(ed25519_public(derive_ed25519(seed, {44, 501, 0, 0})));
  // Purpose 84' is the one for native segwit, matching the address form that bitcoin_address
  // writes.
  out["bitcoin"] = bitcoin_address(derive_secp(seed, {84 | kHard, 0 | kHard, 0 | kHard, 0, 0}));
  out["tron"] = tron_address(derive_secp(seed, {44 | kHard, 195 | kHard, 0 | kHard, 0, 0}));
  return out;
}

// normalized may be null. It can already be filled when an unknown chain is refused at the end, so
// use it only on success.
std::expected<ojson, std::string> key_addresses(std::string_view key, const std::string& chain,
                                                std::string* normalized) {
  std::string_view k = key;
  while (!k.empty() && (k.front() == ' ' || k.front() == '\n' || k.front() == '\t')) k.remove_prefix(1);
  while (!k.empty() && (k.back() == ' ' || k.back() == '\n' || k.back() == '\t' || k.back() == '\r'))
    k.remove_suffix(1);
  ojson out = ojson::object();
  if (chain == "solana") {
    std::optional<std::string> raw;
    // Hex is tried only at the lengths of 32 or 64 bytes. Text of that length with other
    // characters falls through to base58.
    if (k.size() == 64 || k.size() == 128) raw = unhex(k);
    if (!raw) raw = base58_decode(k);
    if (!raw || (raw->size() != 32 && raw->size() != 64))
      return std::unexpected("a Solana private key is the base58 (or hex) form of 32 or 64 bytes");
    std::string priv = raw->substr(0, 32);
    std::string pub = ed25519_public(priv);
    // The 64-byte form is the private half followed by its public key. A mismatch means a damaged
    // or mixed-up key, so it is refused.
    if (raw->size() == 64 && raw->substr(32) != pub)
      return std::unexpected("the Solana key pair's public half does not match its private half");
    // Both accepted forms are stored as the 64-byte pair in base58.
    if (normalized) *normalized = base58(priv + pub);
    out["solana"] = base58(pub);
    return out;
  }
  if (k.starts_with("0x") || k.starts_with("0X")) k.remove_prefix(2);
  // The length is checked after the 0x prefix is gone. valid_secp_key then refuses numbers outside
  // the curve's range, zero among them.
  auto raw = k.size() == 64 ? unhex(k) : std::nullopt;
  if (!raw || !valid_secp_key(*raw))
    return std::unexpected("a private key for " + chain + " is 32 bytes written as 64 hexadecimal digits");
  if (normalized) *normalized = ids::hex(*raw);
  if (is_evm_chain(chain)) {
    std::string evm = evm_address(*raw);
    for (auto c : kEvmChains) out[c] = evm;
    // Adds a chain such as robinhood, which kEvmChains does not list, only when the caller asked
    // for it.
    if (!out.contains(chain)) out[chain] = evm;
  } else if (chain == "bitcoin") {
    out["bitcoin"] = bitcoin_address(*raw);
  } else if (chain == "tron") {
    out["tron"] = tron_address(*raw);
  } else {
    return std::unexpected("cannot import a key for the chain '" + chain +
                           "' (known: solana, bitcoin, tron and the EVM chains ethereum, base, arbitrum, optimism, "
                           "polygon, bnb, avalanche, robinhood)");
  }
  return out;
}

// key must be 32 bytes, since AES-256 reads that many and the length is not checked here.
ojson seal(std::string_view key, std::string_view plaintext) {
  // A fresh IV for each call, because GCM loses its protection when a key and IV pair is used
  // twice.
  std::string iv = ids::random_bytes(12);
  std::string out(plaintext.size(), '\0');
  unsigned char tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plaintext.data()), int(plaintext.size()));
  // GCM writes no more data here, but this step completes the tag, so the tag can be fetched only
  // afterwards.
  EVP_EncryptFinal_ex(ctx, nullptr, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  return ojson{{"alg", "aes-256-gcm"},
               {"iv", ids::base64(iv)},
               {"data", ids::base64(out)},
               {"tag", ids::base64(std::string_view(reinterpret_cast<char*>(tag), 16))}};
}

std::expected<std::string, std::string> unseal(std::string_view key, const ojson& sealed) {
  if (!sealed.is_object() || sealed.value("alg", "") != "aes-256-gcm") return std::unexpected("unknown secret format");
  auto iv = ids::base64_decode(sealed.value("iv", ""));
  auto data = ids::base64_decode(sealed.value("data", ""));
  auto tag = ids::base64_decode(sealed.value("tag", ""));
  // The sizes are tested before the pointers are handed over, since the cipher reads 12 IV bytes
  // and 16 tag bytes regardless.
  if (!iv || !data || !tag || iv->size() != 12 || tag->size() != 16) return std::unexpected("damaged secret");
  std::string out(data->size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv->data()));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(data->data()), int(data->size()));
  // The tag must be set before the final step, which compares it. Until that succeeds the bytes in
  // out are unproven, so they are returned only after the test of ok.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag->data());
  int ok = EVP_DecryptFinal_ex(ctx, nullptr, &len);
  EVP_CIPHER_CTX_free(ctx);
  if (ok <= 0) return std::unexpected("the secret does not open with this device's key");
  return out;
}

}  // namespace cv
