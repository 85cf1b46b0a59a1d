/*
 * Lets a second launch find the first through a Unix socket and ask it to reopen. A launch calls
 * hand_over(), which connects and sends a request; listen() instead binds the same name and starts
 * a loop that runs accept_one() for each connection. Both sides must build the name the same way,
 * through socket_name() and make_addr(). Closing the Listener stops the loop, then releases the
 * socket and the wake pipe.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/ids.h"
#include "base/process.h"
#include "base/tasks.h"

namespace single_instance {

namespace {

constexpr std::string_view kRequest = "reopen\n";
constexpr std::string_view kAck = "ok\n";

socklen_t make_addr(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Abstract namespace: the first byte stays NUL, so no file is left behind.
  size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  // Abstract names are compared over their full length, so the length counts only the bytes used:
  // the family field, the leading NUL and n. Passing sizeof addr would make the trailing zeros
  // part of the name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// True also when the peer has hung up, so a following recv may return 0. A signal restarts the
// wait with the full ms.
bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

std::string socket_name(unsigned uid, std::string_view data_key) {
  // Hashing gives a fixed length whatever the data folder's path, so the name stays well below the
  // size of sun_path and is not cut.
  return "zudozudevu-" + std::to_string(uid) + "-" + ids::hex(ids::sha256(data_key)).substr(0, 16);
}

bool hand_over(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = make_addr(name, addr);
  bool ok = false;
  // A connect that fails, as when nobody listens on the name, returns false. MSG_NOSIGNAL makes a
  // vanished peer an error instead of a SIGPIPE that would end the process.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size())) {
    // The running instance answers once it took the request; one that hangs
    // still owns the name, so this launch ends either way.
    char buf[8];
    if (wait_readable(fd, 3000)) (void)::recv(fd, buf, sizeof buf, 0);
    ok = true;
  }
  ::close(fd);
  return ok;
}

struct Listener::State {
  int fd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> closed{false};
  std::function<void()> on_reopen;
  tasks::Loop loop;

  // Takes one connection (or a stop) and answers it.
  std::optional<tasks::Loop::Pause> accept_one(std::stop_token stop) {
    // A stop wakes the poll below through the pipe.
    std::stop_callback cut(stop, [this] {
      char b = 1;
      (void)::write(wake[1], &b, 1);
    });
    pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) return tasks::Loop::Pause::zero();
      return std::nullopt;
    }
    // The stop is looked at before the socket, so a connection arriving at the same moment is left
    // unanswered.
    if (p[1].revents) return std::nullopt;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return tasks::Loop::Pause::zero();
    ucred cred{};
    socklen_t cl = sizeof cred;
    // The kernel supplies these credentials, so the peer cannot choose the uid it reports.
    bool same_user = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0 && cred.uid == ::getuid();
    char buf[16] = {};
    // Connections are served one at a time, so a silent client holds up the next for at most 2
    // seconds here. Reading one byte less than the zeroed buffer keeps it NUL-terminated for the
    // comparison below.
    ssize_t n = wait_readable(c, 2000) ? ::recv(c, buf, sizeof buf - 1, 0) : -1;
    if (same_user && n == static_cast<ssize_t>(kRequest.size()) && kRequest == buf) {
      // The answer goes out after on_reopen returns, so a slow callback keeps the second launch
      // waiting in hand_over().
      if (on_reopen) on_reopen();
      (void)::send(c, kAck.data(), kAck.size(), MSG_NOSIGNAL);
    }
    ::close(c);
    return tasks::Loop::Pause::zero();
  }
};

std::expected<std::unique_ptr<Listener>, std::string> listen(const std::string& name, std::function<void()> on_reopen) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(proc::os_error(errno));
  sockaddr_un addr;
  socklen_t len = make_addr(name, addr);
  // Binding settles a race between two launches: the kernel gives the name to one socket, and the
  // other gets an error.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0 || ::listen(fd, 8) < 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return std::unexpected(proc::os_error(e));
  }
  auto st = std::make_shared<Listener::State>();
  st->fd = fd;
  st->on_reopen = std::move(on_reopen);
  if (::pipe2(st->wake, O_CLOEXEC) < 0) {
    ::close(fd);
    return std::unexpected(proc::os_error(errno));
  }
  // The Listener stops the loop before its state goes.
  st->loop.start([raw = st.get()](std::stop_token stop) { return raw->accept_one(stop); });
  auto l = std::unique_ptr<Listener>(new Listener());
  l->st_ = st;
  return l;
}

void Listener::close() {
  // The exchange lets one call through, so an explicit close() followed by the destructor does not
  // close the descriptors twice.
  if (!st_ || st_->closed.exchange(true)) return;
  // Must come before the closes: the loop polls these descriptors, and a closed number could be
  // reused for another file.
  st_->loop.stop();
  ::close(st_->fd);
  ::close(st_->wake[0]);
  ::close(st_->wake[1]);
}

Listener::~Listener() { close(); }

}  // namespace single_instance
