// minisign signatures, checked with OpenSSL (Ed25519, BLAKE2b-512).
//
// A public key file is an untrusted comment line and the Base64 of
// "Ed" + key id (8 bytes) + Ed25519 key (32 bytes). A signature file is four
// lines: an untrusted comment, the Base64 of algorithm (2 bytes) + key id +
// signature (64 bytes), "trusted comment: " + text, and the Base64 of the global
// signature (64 bytes) over the signature and the trusted comment's text. The
// algorithm is "ED" (the file's BLAKE2b-512 hash is signed; the usual one) or
// "Ed" (legacy: the file itself is signed).
//
// Every failure's text mentions the signature or the public key.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The key file's text (comment line and key line, or the key line alone).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The signature file's text.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// The key id as minisign prints it: upper-case hex digits without leading
// zeros (a 64-bit number), so it can be compared with its key files.
std::string key_id_text(const std::array<uint8_t, 8>& id);

// Checks the key id, the global signature and the signature of the file's
// content. A prehashed file is read in pieces (memory stays flat); a legacy one
// is mapped whole. Nothing when it verifies.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file);
// The same for bytes in memory.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

}  // namespace minisign
