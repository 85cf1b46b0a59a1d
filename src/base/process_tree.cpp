#include "base/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "base/process.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace process_tree {

namespace {

// The process-wide list, lock-free so that end_all can walk it from a signal
// handler: the roots (process and group ids) and the members with their start
// times. A member slot is claimed by swapping its pid from 0 to -1, then filled;
// readers skip anything not positive.
struct Entry {
  std::atomic<int> pid{0};
  std::atomic<unsigned long long> start{0};
};
constexpr size_t kRoots = 1024;
constexpr size_t kMembers = 8192;
std::array<Entry, kRoots> g_roots;
std::array<Entry, kMembers> g_members;

template <size_t N>
int claim(std::array<Entry, N>& table, int pid, unsigned long long start) {
  for (size_t i = 0; i < N; ++i) {
    int expected = 0;
    if (!table[i].pid.compare_exchange_strong(expected, -1)) continue;
    table[i].start.store(start);
    table[i].pid.store(pid);
    return static_cast<int>(i);
  }
  return -1;  // full: this one is ended only by its own family
}

template <size_t N>
void release(std::array<Entry, N>& table, int slot) {
  if (slot >= 0) table[static_cast<size_t>(slot)].pid.store(0);
}

void end_all_at_exit() { end_all(std::chrono::seconds(3)); }

// A member that outlived its family: neither reaped nor gone yet.
struct Known {
  int pid;
  unsigned long long start;
  int slot;
};
std::mutex g_pending_m;
std::vector<Known>& pending() {
  static auto* known = new std::vector<Known>;  // never destroyed: families may go after exit begins
  return *known;
}

// While a reap waits for killed members to go, it looks this often.
constexpr auto kSettleLook = std::chrono::milliseconds(5);

// Reaps a member that has ended and was re-parented here, by its own id only:
// other code here waits for its own children. True once the member is reaped or
// gone (its slot is then free); false while it runs, or has ended with another
// parent still to take it.
bool settle(const Known& k, int me) {
  auto info = proc::process_stat(k.pid);
  if (info && info->start == k.start) {
    if (info->ppid != me || info->state != 'Z') return false;
    int status;
    ::waitpid(k.pid, &status, WNOHANG);
  }
  release(g_members, k.slot);
  return true;
}

// The root's group, or the root alone when it leads none. The root is an
// unreaped child, so its id (and its group's) is still ours.
void signal_root(int pid, int sig) {
  if (::kill(-pid, sig) < 0 && errno == ESRCH) ::kill(pid, sig);
}

bool is_root(int pid) {
  for (auto& r : g_roots)
    if (pid > 0 && r.pid.load() == pid) return true;
  return false;
}

// Whether a process descends from a root or is in a root's group: its parents
// are followed up to a root or to init. Allocates nothing.
bool descends_from_a_root(int pid) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    auto info = proc::process_stat(pid);
    if (!info) return false;
    if ((depth > 0 && is_root(pid)) || is_root(info->pgid) || is_root(info->ppid)) return true;
    pid = info->ppid;
  }
  return false;
}

// Adds to the list every process that descends from a root now, without
// allocating: the families' own walks may be up to a second old, and a tool
// started since then must not be missed at the application's exit.
void list_descendants_now() {
#ifdef SYS_getdents64
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[8192];
  long n;
  while ((n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short reclen;
      std::memcpy(&reclen, buf + at + 16, sizeof reclen);
      const char* name = buf + at + 19;
      at += reclen;
      int pid = 0;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      if (*name || pid <= 1 || is_root(pid) || !descends_from_a_root(pid)) continue;
      if (auto info = proc::process_stat(pid); info && info->state != 'Z') claim(g_members, pid, info->start);
    }
  }
  ::close(dir);
#endif
}

bool anything_running() {
  for (auto& r : g_roots)
    if (int pid = r.pid.load(); pid > 0 && proc::still_running(pid, r.start.load())) return true;
  for (auto& m : g_members)
    if (int pid = m.pid.load(); pid > 0 && proc::still_running(pid, m.start.load())) return true;
  return false;
}

struct Seen {
  int ppid, pgid, sid;
  unsigned long long start;
  char state;
};

// Every process of the system now, by id.
std::unordered_map<int, Seen> snapshot() {
  std::unordered_map<int, Seen> all;
  DIR* d = ::opendir("/proc");
  if (!d) return all;
  while (dirent* e = ::readdir(d)) {
    int pid = 0;
    const char* c = e->d_name;
    for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
    if (*c || pid <= 0) continue;
    if (auto info = proc::process_stat(pid))
      all.emplace(pid, Seen{info->ppid, info->pgid, info->sid, info->start, info->state});
  }
  ::closedir(d);
  return all;
}

}  // namespace

Family::Family(int root) : root_(root) {
  static const bool at_exit = [] {
    std::atexit(end_all_at_exit);
    return true;
  }();
  (void)at_exit;
  if (auto info = proc::process_stat(root)) root_start_ = info->start;
  slot_ = claim(g_roots, root_, root_start_);
}

Family::~Family() {
  reap_adopted();
  std::lock_guard lk(m_);
  // What is not reaped yet stays known (and in end_all's reach) until a later
  // family reaps it.
  std::lock_guard pending_lk(g_pending_m);
  for (auto& m : members_) pending().push_back({m.pid, m.start, m.slot});
  release(g_roots, slot_);
}

void Family::scan() {
  auto all = snapshot();
  std::lock_guard lk(m_);
  const int me = ::getpid();
  auto member = [&](int pid) {
    if (pid == root_) return true;
    auto it = all.find(pid);
    return it != all.end() && std::any_of(members_.begin(), members_.end(),
                                          [&](const Member& m) { return m.pid == pid && m.start == it->second.start; });
  };
  // Members that are gone (their id may be another's by now) are forgotten;
  // ended ones re-parented here stay until they are reaped.
  std::erase_if(members_, [&](const Member& m) {
    auto it = all.find(m.pid);
    bool gone = it == all.end() || it->second.start != m.start;
    if (gone) release(g_members, m.slot);
    return gone;
  });
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& [pid, p] : all) {
      if (p.state == 'Z' || member(pid)) continue;
      bool adopted_kin = p.ppid == me && (member(p.sid) || member(p.pgid));
      if (!member(p.ppid) && p.pgid != root_ && !adopted_kin) continue;
      members_.push_back({pid, p.start, claim(g_members, pid, p.start)});
      grew = true;
    }
  }
}

void Family::signal(int sig, bool members) {
  signal_root(root_, sig);
  if (!members) return;
  std::lock_guard lk(m_);
  for (auto& m : members_) proc::signal_if_ours(m.pid, sig, {.start = m.start});
}

bool Family::members_running() const {
  std::lock_guard lk(m_);
  return std::any_of(members_.begin(), members_.end(),
                     [](const Member& m) { return proc::still_running(m.pid, m.start); });
}

void Family::reap_adopted(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  const int me = ::getpid();
  {
    std::lock_guard lk(g_pending_m);
    std::erase_if(pending(), [&](const Known& k) { return settle(k, me); });
  }
  std::unique_lock lk(m_);
  while (true) {
    std::erase_if(members_, [&](const Member& m) { return settle({m.pid, m.start, m.slot}, me); });
    if (members_.empty() || std::chrono::steady_clock::now() >= until) return;
    lk.unlock();
    std::this_thread::sleep_for(kSettleLook);
    lk.lock();
  }
}

void end_all(std::chrono::milliseconds grace) {
  const int saved_errno = errno;  // a signal handler may be running
  list_descendants_now();
  for (auto& r : g_roots)
    if (int pid = r.pid.load(); pid > 0) signal_root(pid, SIGTERM);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long deadline_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + grace.count();
  while (anything_running()) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= deadline_ms) break;
    timespec step{0, 10 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
  for (auto& r : g_roots)
    if (int pid = r.pid.load(); pid > 0) signal_root(pid, SIGKILL);
  for (auto& m : g_members)
    if (int pid = m.pid.load(); pid > 0) proc::signal_if_ours(pid, SIGKILL, {.start = m.start.load()});
  errno = saved_errno;
}

int running() {
  int n = 0;
  for (auto& r : g_roots)
    if (r.pid.load() > 0) ++n;
  return n;
}

bool become_subreaper() {
#ifdef PR_SET_CHILD_SUBREAPER
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
#else
  return false;
#endif
}

}  // namespace process_tree
