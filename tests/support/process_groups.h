// Whether a process, or the processes of a process group, are still alive, for
// tests that check that a run ended everything it started. Killed leftovers may stay zombies
// until someone reaps them (here, init may not), so zombies do not count.
#pragma once
#include <chrono>

namespace testenv {

// True while the process exists and is not a zombie.
bool process_alive(int pid);
// Waits up to `limit` for the process to be gone; true once it is.
bool process_gone_within(int pid, std::chrono::milliseconds limit = std::chrono::seconds(30));

// True while a process of the group that is not a zombie exists.
bool group_alive(int pgid);
// Waits up to `limit` for the group to have no live process; true once it has none.
bool group_gone_within(int pgid, std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace testenv
