/*
 * Tells the system, fixed at compile time, and the processor, which on Linux is asked of the
 * kernel at run time.
 */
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
  struct utsname u {};
  if (::uname(&u) == 0 && u.machine[0]) return u.machine;
  // host_cpu turns this into x86-64.
  return "unknown";
}

Cpu host_cpu(Os os) {
  std::string arch = arch_name(os);
  return arch == "arm64" || arch == "aarch64" ? Cpu::Arm64 : Cpu::X86_64;
}

}  // namespace platform
