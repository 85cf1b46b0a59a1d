/*
 * Parses minisign public keys and signatures from their text form and verifies bytes in memory or
 * a file against them with OpenSSL's Ed25519. Both verifying functions first match the key ids and
 * check the signature over the trusted comment, and only then look at the content. The signed
 * message is either the content itself or, for a prehashed signature, its 64-byte BLAKE2b-512
 * hash. The parsers enforce the exact size of each decoded field, which the fixed-offset copies
 * depend on.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/ids.h"

namespace minisign {

namespace {

// Blank lines are kept as empty views and a final newline adds no extra line: "a\r\n\nb\n" gives
// "a", "" and "b". The views point into the text passed in.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Insisting on the exact size here keeps the callers' fixed offsets within the decoded bytes.
std::optional<std::string> decode(std::string_view b64, size_t want) {
  auto bytes = ids::base64_decode(b64);
  if (!bytes || bytes->size() != want) return std::nullopt;
  return bytes;
}

// Reads N bytes without looking at the length of the source, so the caller must pass at least that
// many.
template <size_t N>
void copy_to(std::array<uint8_t, N>& dst, std::string_view src) {
  std::memcpy(dst.data(), src.data(), N);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// False covers a failed set-up as well as a signature that does not match; callers cannot tell the
// two apart.
bool ed25519_ok(const PublicKey& key, const std::array<uint8_t, 64>& sig, const unsigned char* msg, size_t len) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL takes the message in one call
  // rather than in pieces. That is why the whole message must be in memory.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 and other errors may give a negative value, so only exactly 1 counts as
  // success.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg, len) == 1;
}

// Comparing the ids first lets the error name both keys instead of reporting a bare mismatch.
std::expected<void, std::string> check_key_and_comment(const PublicKey& key, const Signature& sig) {
  if (sig.key_id != key.key_id)
    return std::unexpected("the signature was made with key " + key_id_text(sig.key_id) + ", not with the public key " +
                           key_id_text(key.key_id));
  // The global signature binds the trusted comment to this signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  // The signed message is the 64 raw signature bytes followed by the comment's text, without its
  // "trusted comment: " prefix or line end.
  global += sig.trusted_comment;
  if (!ed25519_ok(key, sig.global_signature, reinterpret_cast<const unsigned char*>(global.data()), global.size()))
    return std::unexpected(std::string("the signature's trusted comment does not verify with the public key"));
  return {};
}

// The message is the content or its hash; the caller chooses by the signature's prehashed flag.
std::expected<void, std::string> check_content(const PublicKey& key, const Signature& sig, const unsigned char* msg,
                                               size_t len) {
  if (!ed25519_ok(key, sig.signature, msg, len))
    return std::unexpected(std::string("the signature does not verify with the public key"));
  return {};
}

const char* kBadFile = "the signed file cannot be read: ";

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Goes from the last byte to the first, high half before low: an id of 01 02 followed by six
  // zero bytes becomes "0000000000000201", shown as "201".
  for (size_t i = id.size(); i-- > 0;) {
    out.push_back(d[id[i] >> 4]);
    out.push_back(d[id[i] & 15]);
  }
  size_t first = out.find_first_not_of('0');
  // An id of zeros only has no first significant digit and is shown as a single "0".
  return first == std::string::npos ? "0" : out.substr(first);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The comment line is optional, so the bare Base64 line is accepted as a key too.
  if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) lines.erase(lines.begin());
  if (lines.size() != 1) return std::unexpected(std::string("the public key is not a minisign public key"));
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  auto bytes = decode(lines[0], 42);
  if (!bytes) return std::unexpected(std::string("the public key is not a minisign public key"));
  if (bytes->substr(0, 2) != "Ed") return std::unexpected(std::string("the public key is not an Ed25519 key"));
  PublicKey k;
  copy_to(k.key_id, std::string_view(*bytes).substr(2, 8));
  copy_to(k.key, std::string_view(*bytes).substr(10, 32));
  return k;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  const std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not a complete minisign signature"));
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature. The global signature
  // below is 64 bytes with nothing in front.
  auto sig = decode(lines[1], 74);
  auto global = decode(lines[3], 64);
  if (!sig || !global) return std::unexpected(std::string("the signature is not a complete minisign signature"));
  Signature s;
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  // The two algorithm names differ only in the case of the second letter, so the comparison must
  // stay case-sensitive.
  if (alg == "ED") s.prehashed = true;
  else if (alg == "Ed") s.prehashed = false;
  else return std::unexpected("the signature uses an unknown algorithm \"" + std::string(alg) + "\"");
  copy_to(s.key_id, std::string_view(*sig).substr(2, 8));
  copy_to(s.signature, std::string_view(*sig).substr(10, 64));
  // Not trimmed: trailing spaces belong to the signed text, and dropping them would make the
  // global signature fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(s.global_signature, *global);
  return s;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (auto ok = check_key_and_comment(key, sig); !ok) return ok;
  auto msg = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check_content(key, sig, msg, data.size());
  unsigned char hash[64];
  unsigned int n = 0;
  if (EVP_Digest(msg, data.size(), hash, &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
    return std::unexpected(std::string("the signature cannot be checked: BLAKE2b-512 is unavailable"));
  return check_content(key, sig, hash, n);
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file) {
  if (auto ok = check_key_and_comment(key, sig); !ok) return ok;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(kBadFile + std::string(std::strerror(errno)));
  // Closes the descriptor on each return below, errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (!sig.prehashed) {
    // Ed25519 signs the whole message at once: map the file rather than copy it.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(kBadFile + std::string(std::strerror(errno)));
    size_t len = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty message without a
    // mapping.
    if (len == 0) return check_content(key, sig, reinterpret_cast<const unsigned char*>(""), 0);
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return std::unexpected(kBadFile + std::string(std::strerror(errno)));
    // The check reads from the mapping, so it has to finish before the unmapping; its result holds
    // no pointer into the file.
    auto r = check_content(key, sig, static_cast<const unsigned char*>(map), len);
    ::munmap(map, len);
    return r;
  }

  MdCtxPtr md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1)
    return std::unexpected(std::string("the signature cannot be checked: BLAKE2b-512 is unavailable"));
  // Hashing in pieces of 1 MiB keeps memory use the same however large the file is.
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal has consumed nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(kBadFile + std::string(std::strerror(errno)));
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char hash[64];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(md.get(), hash, &n) != 1 || n != 64)
    return std::unexpected(std::string("the signature cannot be checked: BLAKE2b-512 failed"));
  return check_content(key, sig, hash, n);
}

}  // namespace minisign
