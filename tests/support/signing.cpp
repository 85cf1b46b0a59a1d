/*
 * Drives the openssl and minisign programs through one helper that aborts the whole test process
 * on failure, so callers have no error to handle. Keys and certificates stay as files in the
 * caller's folder and the returned structs hold their paths, so that folder must outlive them.
 */
#include "support/signing.h"

#include <cstdio>
#include <cstdlib>

#include "base/ids.h"
#include "base/process.h"
#include "support/test_env.h"

namespace testenv {

namespace {

// With empty input the program gets no pipe on stdin, so a test cannot use this to send an empty
// text through one.
void run_or_die(const std::vector<std::string>& argv, const std::string& input = "") {
  proc::Options o;
  o.argv = argv;
  o.in = input.empty() ? proc::Stdio::Null : proc::Stdio::Pipe;
  auto r = input.empty() ? proc::run(o, std::chrono::seconds(60)) : proc::run(o, std::chrono::seconds(60), input);
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "[test] %s failed: %s\n", argv[0].c_str(), r ? r->err.c_str() : r.error().c_str());
    std::abort();
  }
}

}  // namespace

TestCerts make_test_certs(const fs::path& dir) {
  fs::create_directories(dir);
  auto p = [&](const char* name) { return (dir / name).string(); };
  write(dir / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  run_or_die({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=zz test CA"});
  run_or_die({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"});
  // Needs the request and the CA key from the two runs above; the extensions come from server.ext.
  run_or_die({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
              "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")});
  return {p("ca.pem"), {p("server.pem"), p("server.key")}};
}

std::string SigningKey::pub_base64() const { return ids::base64(read(pub_file)); }

SigningKey make_signing_key(const fs::path& dir) {
  fs::create_directories(dir);
  SigningKey k{dir / "key.pub", dir / "key.sec"};
  // -W leaves out the password, so signing does not prompt; -f overwrites an existing pair.
  run_or_die({"minisign", "-G", "-W", "-f", "-p", k.pub_file.string(), "-s", k.sec_file.string()});
  return k;
}

std::string sign_file(const SigningKey& key, const fs::path& file, const std::string& trusted_comment, bool legacy) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S",         "-s", key.sec_file.string(), "-m", file.string(),
                                "-x",       sig.string(), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  run_or_die(argv);
  std::string text = read(sig);
  fs::remove(sig);
  return text;
}

}  // namespace testenv
