// What a child started, followed while the child runs, and the process-wide
// list of every such family not ended yet.
//
// A child leads its own process group, but programs may start processes in
// groups or sessions of their own (the agent programs start every tool that
// way), out of reach of a signal to the group. A family follows the child's
// descendants by walking /proc while the child lives, each remembered with its
// start time so that a recycled process id is never taken for it. With this
// process a child subreaper, a descendant whose parent ends is re-parented here
// rather than to init: it stays within reach, and its family reaps it once it
// has ended. Processes this application did not start are never members.
#pragma once
#include <chrono>
#include <mutex>
#include <vector>

namespace process_tree {

class Family {
 public:
  // `root`: a child this process spawned and has not reaped, leading its own
  // process group. It joins the process-wide list until the family goes, which
  // must be before the root is reaped.
  explicit Family(int root);
  ~Family();
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  // Every method may be called from any thread.
  // Adds the descendants alive now: the children of the root and of every
  // member, the members of the root's group, and processes re-parented here that
  // are in a member's session or group.
  void scan();
  // Sends `sig` to the root's group and, with `members`, to every member still
  // alive, wherever its group or session is.
  void signal(int sig, bool members);
  // Whether a member (the root aside) still runs.
  bool members_running() const;
  // Reaps the members that were re-parented here and have ended, waiting up to
  // `bound` for members still running (a killed process takes a moment to go).
  // Members neither reaped nor gone by then are reaped by a later family.
  void reap_adopted(std::chrono::milliseconds bound = std::chrono::milliseconds(0));

 private:
  struct Member {
    int pid = 0;
    unsigned long long start = 0;
    int slot = -1;  // its place in the process-wide list, -1 when it has none
  };
  int root_;
  unsigned long long root_start_ = 0;
  int slot_ = -1;
  mutable std::mutex m_;
  std::vector<Member> members_;
};

// Ends every family: SIGTERM to each root's group, up to `grace` for what runs
// to end, then SIGKILL to the groups and to every member still alive. Allocates
// nothing, so a signal handler may call it.
void end_all(std::chrono::milliseconds grace);

// Families not ended yet (tests look at them).
int running();

// Makes this process a child subreaper (Linux): descendants whose parent ends
// are re-parented to it, so that a family keeps them. False where the system
// has no such thing.
bool become_subreaper();

}  // namespace process_tree
