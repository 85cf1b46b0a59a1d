// The machine's sleep: the user's keep-awake switch (a system setting that needs
// administrator rights and outlives the application) and the application's own
// sleep assertion (a child process that keeps the machine awake while it runs).
//
// macOS: the switch is `pmset -c disablesleep`, changed through `osascript` with
// an administrator prompt; the assertion is `caffeinate -i -s`.
// Linux: the switch is the masking of the sleep targets with `systemctl`, changed
// through `pkexec`; the assertion is `systemd-inhibit --what=idle:sleep`.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "base/process.h"
#include "platform/os.h"

namespace platform {

// The switch as the system reports it; false when it cannot be read.
bool read_sleep_disabled(Os os);

// Turns the switch on or off. Errors: the program's trimmed standard error,
// "command failed" when that is empty, "{program} failed: {error}" when the
// program cannot be started. A dismissed password prompt gives a text
// containing "cancel".
std::expected<void, std::string> apply_sleep_disabled(Os os, bool enabled);

// macOS: runs a shell command through osascript with administrator privileges.
std::expected<void, std::string> run_admin(const std::string& command);

// The command as the body of an AppleScript string literal: backslashes doubled
// first, then each double quote preceded by a backslash.
std::string applescript_escape(std::string_view command);

// The pmset -g answer: the first line whose lower-cased form mentions
// "sleepdisabled" decides, by whether its last word is exactly "1".
bool parse_pmset_sleep_disabled(std::string_view output);

// The sleep targets that the Linux switch masks.
inline constexpr const char* kSleepTargets[] = {"sleep.target", "suspend.target", "hibernate.target",
                                                "hybrid-sleep.target"};

// Starts the sleep-assertion child, tied to this process so that it never
// outlives it: macOS passes our pid to caffeinate's -w; Linux asks the kernel
// to kill the child when the starting thread ends, so the caller must start it
// from a thread that lives as long as the process.
std::expected<proc::Child, std::string> start_sleep_assertion(Os os);

}  // namespace platform
