// A test process in miniature for the temporary-folder tests: makes a
// temporary folder with the tests' own helper, prints its path, and then
// either exits normally ("exit") or dies without any clean-up ("crash").
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/test_env.h"

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "crash") != 0)) {
    std::fprintf(stderr, "usage: %s exit|crash\n", argv[0]);
    return 2;
  }
  testenv::TempDir dir;
  testenv::write(dir.path() / "file", "x");
  std::printf("%s\n", dir.path().c_str());
  std::fflush(stdout);
  if (std::strcmp(argv[1], "crash") == 0) {
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);  // no core file left behind either
    std::abort();
  }
  return 0;
}
