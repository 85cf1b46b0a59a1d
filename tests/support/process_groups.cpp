#include "support/process_groups.h"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "support/wait.h"

namespace testenv {

namespace {

// State and process group from /proc/<pid>/stat ("pid (comm) S ppid pgrp ...").
bool live_member(const std::string& pid, int pgid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  int ppid = 0, pgrp = 0;
  rest >> state >> ppid >> pgrp;
  return pgrp == pgid && state != 'Z' && state != 'X';
}

}  // namespace

bool group_alive(int pgid) {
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
