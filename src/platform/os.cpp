#include "platform/os.h"

#include <sys/utsname.h>

namespace platform {

Os host_os() {
#if defined(__APPLE__)
  return Os::Mac;
#else
  return Os::Linux;
#endif
}

std::string os_name(Os os) { return os == Os::Mac ? "darwin" : "linux"; }

std::string arch_name(Os os) {
  if (os == Os::Mac) return "arm64";
  struct utsname u{};
  if (::uname(&u) == 0 && u.machine[0]) return u.machine;
  return "unknown";
}

}  // namespace platform
