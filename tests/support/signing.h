// Made fresh in each test, never kept in the tree: a certificate authority and
// a server certificate for 127.0.0.1 (the openssl program), and minisign key
// pairs and signatures (the minisign program).
#pragma once
#include <filesystem>
#include <string>

#include "support/http_server.h"

namespace testenv {

namespace fs = std::filesystem;

struct TestCerts {
  std::string ca_file;  // trust this to reach the server
  TlsFiles server;      // for HttpServer
};
TestCerts make_test_certs(const fs::path& dir);

struct SigningKey {
  fs::path pub_file;
  fs::path sec_file;
  // The public key file as Base64, the form the updater is configured with.
  std::string pub_base64() const;
};
// A key pair without a password in `dir`.
SigningKey make_signing_key(const fs::path& dir);

// Signs `file` and answers the signature file's text. Legacy signs the file
// itself rather than its hash.
std::string sign_file(const SigningKey& key, const fs::path& file, const std::string& trusted_comment,
                      bool legacy = false);

}  // namespace testenv
