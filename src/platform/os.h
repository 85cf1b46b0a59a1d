// Which operating system's strategy the platform layer follows. Both strategies
// are compiled everywhere; the running system picks one, and tests pick the
// macOS one to run it against fake programs.
#pragma once
#include <string>

namespace platform {

enum class Os { Mac, Linux };

// The processor family, as downloads built for one machine are told apart.
enum class Cpu { Arm64, X86_64 };

// The system this process runs on.
Os host_os();

// Names reported to the Corvane CLI: "darwin" / "linux".
std::string os_name(Os os);
// The processor architecture reported with the OS name: "arm64" for the Mac
// build (it ships for Apple silicon only), the machine's own name (uname) on Linux.
std::string arch_name(Os os);
// The processor family of this machine on `os`, read from `arch_name`: arm64 on
// the Mac; on Linux arm64 for "aarch64"/"arm64", x86-64 for anything else.
Cpu host_cpu(Os os);

}  // namespace platform
