/*
 * Checks the parsing of minisign keys and signatures and the verification of data against them.
 * Two fresh key pairs are made and one file is signed in both the prehashed and the legacy form;
 * the signature text is then altered part by part, and each change must give its own error. Key
 * ids are compared with the way minisign prints them.
 */
#include "update/minisign.h"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/join.h"
#include "support/signing.h"
#include "support/test_env.h"

namespace {

// Signature files made by the minisign program, checked against a file in
// memory and on disk; each change that must fail names the part it breaks.
TEST(Minisign, VerifiesWhatMinisignSignsAndNothingElse) {
  testenv::TempDir dir;
  auto key = testenv::make_signing_key(dir.path() / "k");
  auto other = testenv::make_signing_key(dir.path() / "o");
  const std::string data = "the release archive\n";
  auto file = dir.path() / "data.bin";
  testenv::write(file, data);
  auto pub = minisign::parse_public_key(testenv::read(key.pub_file));
  ASSERT_TRUE(pub) << pub.error();

  // getline drops the line ends, so the cases that join the lines again add the last one back.
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  };
  std::string hashed = testenv::sign_file(key, file, "timestamp:1 version:1.1.31");
  std::string legacy = testenv::sign_file(key, file, "timestamp:1", /*legacy=*/true);

  for (const auto& [what, text] : {std::pair{"prehashed", hashed}, {"legacy", legacy}}) {
    auto sig = minisign::parse_signature(text);
    ASSERT_TRUE(sig) << what << ": " << sig.error();
    EXPECT_EQ(sig->prehashed, std::string(what) == "prehashed");
    EXPECT_TRUE(minisign::verify(*pub, *sig, data)) << what;
    EXPECT_TRUE(minisign::verify_file(*pub, *sig, file)) << what;
    std::string changed = data;
    // Flipping one bit keeps the length, so only the content can make verification fail.
    changed[3] ^= 1;
    auto bad = minisign::verify(*pub, *sig, changed);
    ASSERT_FALSE(bad) << what;
    EXPECT_EQ(bad.error(), "the signature does not verify with the public key");
  }
  EXPECT_EQ(minisign::parse_signature(hashed)->trusted_comment, "timestamp:1 version:1.1.31");
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, so index 1 is the signature and index 2 the trusted comment.
  ASSERT_EQ(lines(hashed).size(), 4u);  // the cases below change its lines
  ASSERT_FALSE(lines(hashed)[1].empty());

  struct Case {
    const char* what;
    // Each text is built only when its case runs.
    std::function<std::string()> make;
    const char* want;  // from parsing or verifying
  } cases[] = {
      {"another key", [&] { return testenv::sign_file(other, file, "t"); }, "the signature was made with key "},
      {"a changed trusted comment",
       [&] {
         auto ls = lines(hashed);
         // The global signature covers the trusted comment, so text added afterwards breaks it
         // while the signature over the data still holds.
         ls[2] += " and more";
         return testenv::join(ls, "\n") + "\n";
       },
       "the signature's trusted comment does not verify with the public key"},
      {"a missing global signature",
       [&] {
         auto ls = lines(hashed);
         ls.pop_back();
         return testenv::join(ls, "\n") + "\n";
       },
       "the signature is not a complete minisign signature"},
      {"a cut signature line",
       [&] {
         auto ls = lines(hashed);
         // 40 Base64 characters still decode, to 30 bytes, so it is the length that has to be
         // noticed. A full line decodes to 74.
         ls[1] = ls[1].substr(0, 40);
         return testenv::join(ls, "\n") + "\n";
       },
       "the signature is not a complete minisign signature"},
      {"an unknown algorithm",
       [&] {
         auto ls = lines(hashed);
         // The line remains valid Base64, so the algorithm bytes are what fails.
         ls[1][0] = 'X';  // "ED" in Base64 starts the line
         return testenv::join(ls, "\n") + "\n";
       },
       "the signature uses an unknown algorithm"},
  };
  for (auto& c : cases) {
    auto sig = minisign::parse_signature(c.make());
    // The error may come from either step. A signature that verified leaves err empty, which
    // contains no expected text and so fails the check.
    std::string err =
        sig ? (minisign::verify(*pub, *sig, data) ? "" : minisign::verify(*pub, *sig, data).error()) : sig.error();
    EXPECT_NE(err.find(c.want), std::string::npos) << c.what << ": \"" << err << "\"";
  }

  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nnot base64\n"));
  // minisign prints the id as a number: no leading zeros.
  EXPECT_EQ(minisign::key_id_text({0x1F, 0x29, 0xD7, 0x33, 0x75, 0x6A, 0xF8, 0x0E}), "EF86A7533D7291F");
  EXPECT_EQ(minisign::key_id_text({0x01, 0, 0, 0, 0, 0, 0, 0xA0}), "A000000000000001");
  EXPECT_EQ(minisign::key_id_text({}), "0");
  EXPECT_NE(testenv::read(key.pub_file).find(minisign::key_id_text(pub->key_id)), std::string::npos)
      << "the id reads as minisign prints it";
}

}  // namespace
