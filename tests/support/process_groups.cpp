/*
 * Reads process states from /proc to tell live processes from zombies. The two waiting functions
 * repeat the matching check through wait_until until it reports nothing alive or time runs out.
 */
#include "support/process_groups.h"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/wait.h"

namespace testenv {

namespace {

struct Stat {
  char state = 0;
  int pgrp = 0;
};

// State and process group from /proc/<pid>/stat ("pid (comm) S ppid pgrp ...");
// nothing once the process is gone.
std::optional<Stat> stat_of(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The name may itself contain spaces and parentheses, so the last ")" is the mark: "7 (a) b) S 1
  // 7" leaves " S 1 7". A file that cannot be read gives an empty string and so no result.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  Stat s;
  int ppid = 0;
  rest >> s.state >> ppid >> s.pgrp;
  return s;
}

bool live(const Stat& s) { return s.state != 'Z' && s.state != 'X'; }

bool live_member(const std::string& pid, int pgid) {
  // A process may end between the folder listing and this read; it then counts as not live.
  auto s = stat_of(pid);
  return s && s->pgrp == pgid && live(*s);
}

}  // namespace

bool process_alive(int pid) {
  auto s = stat_of(std::to_string(pid));
  return s && live(*s);
}

bool process_gone_within(int pid, std::chrono::milliseconds limit) {
  return wait_until([pid] { return !process_alive(pid); }, limit);
}

bool group_alive(int pgid) {
  // Signal 0 only tests for existence. Zombies still answer it, so success does not settle the
  // matter and the scan below decides.
  if (::kill(-pgid, 0) < 0 && errno == ESRCH) return false;
  DIR* d = ::opendir("/proc");
  if (!d) return true;  // cannot tell: the group answered a signal
  bool alive = false;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (live_member(name, pgid)) {
      alive = true;
      break;
    }
  }
  ::closedir(d);
  return alive;
}

bool group_gone_within(int pgid, std::chrono::milliseconds limit) {
  return wait_until([pgid] { return !group_alive(pgid); }, limit);
}

}  // namespace testenv
