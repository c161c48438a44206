/*
 * Decides which process is the running instance and lets later launches reach it. claim_instance
 * competes for an exclusive file lock: the winner listens on a Unix socket, a loser sends a show
 * request to it. serve_hand_overs watches the winner's listener on the GLib loop, where each
 * accepted connection becomes a heap-allocated Client that lives until its request is settled or
 * its timer fires. adopt_instance rebuilds a claim from descriptors kept across an exec.
 */
#include "desktop/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/fd.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::strerror(err); }

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero has to fit too: with Linux's 108-byte sun_path, a path of 107 bytes
  // passes and one of 108 is refused.
  if (path.native().size() >= sizeof(addr.sun_path)) return std::unexpected("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// Asks the running instance to show itself. True once it answered.
bool hand_over(const fs::path& socket, std::chrono::milliseconds timeout) {
  return send_instance_request(socket, kShowRequest, timeout);
}

std::expected<Fd, std::string> listen_on(const fs::path& socket) {
  auto addr = socket_address(socket);
  if (!addr) return std::unexpected(addr.error());
  // Whoever held the lock before us is gone; its socket file may still be there.
  ::unlink(socket.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(system_text(errno));
  // bind fails on a path that exists, hence the unlink above. That is only right while the caller
  // holds the lock; otherwise it would cut off a live instance.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd.get(), 8) != 0)
    return std::unexpected(socket.string() + ": " + system_text(errno));
  return fd;
}

struct Client {
  Fd fd;
  std::string received;
  guint watch = 0;
  guint timer = 0;
  HandOverHandlers* handlers;
};

// A zero id marks a source that is already ending, so a callback clears its own id before calling
// this.
void drop(Client* c) {
  if (c->watch) g_source_remove(c->watch);
  if (c->timer) g_source_remove(c->timer);
  delete c;
}

gboolean on_client(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Client*>(data);
  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n > 0) c->received.append(buf, static_cast<size_t>(n));
  bool complete = c->received.find('\n') != std::string::npos;
  // Waits for more only while data still arrives and stays under the limit. End of stream, a read
  // error or too much text without a newline falls through with no request.
  if (!complete && n > 0 && c->received.size() < kMaxInstanceRequest) return G_SOURCE_CONTINUE;
  c->watch = 0;  // ends with this call
  auto request = complete ? parse_instance_request(c->received) : std::nullopt;
  if (request) (void)::send(fd, kInstanceAnswer.data(), kInstanceAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  auto* handlers = c->handlers;
  drop(c);
  if (!request) return G_SOURCE_REMOVE;
  if (request->kind == InstanceRequest::Kind::Show) {
    if (handlers->second_launch) handlers->second_launch();
  } else if (handlers->activated) {
    handlers->activated(std::move(request->profile_name));
  }
  return G_SOURCE_REMOVE;
}

gboolean on_client_timeout(gpointer data) {
  auto* c = static_cast<Client*>(data);
  c->timer = 0;
  drop(c);
  return G_SOURCE_REMOVE;
}

gboolean on_connection(gint listen_fd, GIOCondition, gpointer data) {
  Fd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd) return G_SOURCE_CONTINUE;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid())
    return G_SOURCE_CONTINUE;
  int raw = fd.get();
  auto* c = new Client{std::move(fd), {}, 0, 0, static_cast<HandOverHandlers*>(data)};
  c->watch = g_unix_fd_add(raw, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_client, c);
  // Counts from the accept and is not renewed by arriving data, so a slow peer gets two seconds in
  // total.
  c->timer = g_timeout_add(2000, on_client_timeout, c);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<InstanceClaim, std::string> claim_instance(const fs::path& dir, std::chrono::milliseconds patience) {
  InstanceClaim claim;
  claim.socket = dir / kInstanceSocket;
  fs::path lock_path = dir / kInstanceLock;
  // The lock belongs to the open file, and release_instance leaves the file in place: if it were
  // deleted, two processes could each lock a different file at this path.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(lock_path.string() + ": " + system_text(errno));

  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listening = listen_on(claim.socket);
      if (!listening) return std::unexpected(listening.error());
      claim.primary = true;
      claim.lock = std::move(lock);
      claim.listener = std::move(*listening);
      return claim;
    }
    // Taken: the running instance may still be between taking the lock and listening.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A try gets at least 100 ms even when less is left, so a patience of zero still makes one
    // before the error.
    if (hand_over(claim.socket, std::max(left, std::chrono::milliseconds(100)))) return claim;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("another instance holds " + lock_path.string() + " but does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::expected<InstanceClaim, std::string> adopt_instance(const fs::path& dir, int lock, int listener) {
  InstanceClaim claim;
  claim.socket = dir / kInstanceSocket;
  // Ours from here on, whatever they turn out to be: closed on failure.
  claim.lock = Fd(lock >= 3 ? lock : -1);
  // Numbers below 3 are the standard streams, which must not be closed here; equal numbers would
  // give one descriptor two owners.
  claim.listener = Fd(listener >= 3 && listener != lock ? listener : -1);
  // Both must be what the previous image says: the lock still held through this open
  // file, and a socket that listens.
  int accepting = 0;
  socklen_t size = sizeof accepting;
  // flock succeeds again on the open file that already holds the lock, but fails if another open
  // file has it.
  if (!claim.lock || !claim.listener || ::flock(lock, LOCK_EX | LOCK_NB) != 0 ||
      ::getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || !accepting)
    return std::unexpected("the instance's lock and socket were not handed over");
  for (int fd : {lock, listener}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  claim.primary = true;
  return claim;
}

void serve_hand_overs(const InstanceClaim& claim, HandOverHandlers handlers) {
  if (!claim.primary || !claim.listener) return;
  // Lives as long as the process: the watch may fire until the very end.
  auto* callback = new HandOverHandlers(std::move(handlers));
  g_unix_fd_add(claim.listener.get(), G_IO_IN, on_connection, callback);
}

void release_instance(InstanceClaim& claim) {
  // The socket file goes while the lock is still held: once the lock is free, a new instance may
  // have bound the same path, and its file would be the one deleted.
  if (claim.listener) {
    ::unlink(claim.socket.c_str());
    claim.listener.reset();
  }
  claim.lock.reset();
}

}  // namespace velmora
