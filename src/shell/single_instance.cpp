/*
 * Settles by a file lock which process is the running instance and carries a later launch's
 * request to it over a socket. claim_instance alternates between taking the lock and hand_over
 * until one works or time runs out; only the lock's holder goes on to listen_on. serve_hand_overs
 * then puts the listener on the GLib loop, where on_connection makes a Client for each accepted
 * peer and either on_client or on_client_timeout ends it through drop.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fd.hpp"
#include "paths.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";

std::string system_text(int err) { return std::strerror(err); }

// A folder we may trust with the socket: ours, a real folder, closed to others.
std::expected<void, std::string> check_private(const fs::path& dir) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link under this name fails the folder test below,
  // whatever it points to.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + system_text(errno));
  // Any bit for group or others refuses the folder: 0700 passes, 0750 leaves 050 and fails.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected(dir.string() + " is not a private folder of this user");
  return {};
}

std::expected<fs::path, std::string> make_private(const fs::path& dir) {
  // EEXIST is no failure, as an earlier launch may have made the folder; but anything could sit
  // under that name, so the check below decides.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(dir.string() + ": " + system_text(errno));
  if (auto ok = check_private(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating null, which the copy below includes; hence >= and not
  // >.
  if (path.native().size() >= sizeof(addr.sun_path)) return std::unexpected("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// Asks the running instance to show itself. True once it answered.
bool hand_over(const fs::path& socket, std::chrono::milliseconds timeout) {
  auto addr = socket_address(socket);
  if (!addr) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // 1500 ms becomes 1 s and 500000 us. A timeout of zero would mean waiting forever, so callers
  // must pass at least 1 ms.
  timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
             .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE that
  // ends this process.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::send(fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size()))
    return false;
  std::string got;
  char buf[16];
  // The answer may come in pieces; end of stream, an error or the timeout leaves it short, and the
  // comparison then fails.
  for (ssize_t n; got.size() < kAnswer.size() && (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  return got == kAnswer;
}

// Call only with the instance lock held: the unlink would otherwise take away the socket of a
// living instance. Without it, bind fails on a leftover file.
std::expected<Fd, std::string> listen_on(const fs::path& socket) {
  auto addr = socket_address(socket);
  if (!addr) return std::unexpected(addr.error());
  // Whoever held the lock before us is gone; its socket file may still be there.
  ::unlink(socket.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(system_text(errno));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd.get(), 8) != 0)
    return std::unexpected(socket.string() + ": " + system_text(errno));
  return fd;
}

// One accepted connection, shared by its watch and its timer; whichever finishes first frees it.
// second_launch is borrowed, not owned.
struct Client {
  Fd fd;
  std::string received;
  guint watch = 0;
  guint timer = 0;
  std::function<void()>* second_launch;
};

// A callback sets its own source id to 0 before calling this, since its return value ends that
// source. The other source must go here, or it would fire with a freed pointer.
void drop(Client* c) {
  if (c->watch) g_source_remove(c->watch);
  if (c->timer) g_source_remove(c->timer);
  delete c;
}

gboolean on_client(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Client*>(data);
  char buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n > 0) c->received.append(buf, n);
  bool complete = c->received.find('\n') != std::string::npos;
  // Reading ends at a newline, at end of stream or an error, or at 64 bytes without a newline, so
  // a peer cannot make the buffer grow on.
  if (!complete && n > 0 && c->received.size() < 64) return G_SOURCE_CONTINUE;
  c->watch = 0;  // ends with this call
  bool asked = c->received == kRequest;
  if (asked) (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Copied out because drop frees the client; the callback then runs with nothing of this
  // connection left.
  auto* second_launch = c->second_launch;
  drop(c);
  if (asked) (*second_launch)();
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
  // The kernel reports the peer's user, so this check holds independently of the folder's
  // permissions.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid())
    return G_SOURCE_CONTINUE;
  // Read before the move below, which hands the descriptor to the client.
  int raw = fd.get();
  auto* c = new Client{std::move(fd), {}, 0, 0, static_cast<std::function<void()>*>(data)};
  c->watch = g_unix_fd_add(raw, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_client, c);
  c->timer = g_timeout_add(2000, on_client_timeout, c);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<fs::path, std::string> instance_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    if (check_private(runtime)) return make_private(fs::path(runtime) / kBundleId);
  return make_private(fs::path("/tmp") / ("velmora-" + std::to_string(::getuid())));
}

std::expected<InstanceClaim, std::string> claim_instance(const fs::path& dir, std::chrono::milliseconds patience) {
  InstanceClaim claim;
  claim.socket = dir / "instance.sock";
  fs::path lock_path = dir / "instance.lock";
  // The file stays on disk at release; only the lock on it counts, and the kernel drops that even
  // after a crash. O_CLOEXEC keeps started programs from inheriting it.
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
    // With 30 ms left, or less than none, the attempt still gets 100 ms, so the total wait can run
    // slightly past the patience.
    if (hand_over(claim.socket, std::max(left, std::chrono::milliseconds(100)))) return claim;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("another instance holds " + lock_path.string() + " but does not answer");
    // The next round tries the lock again, so this process takes over if the holder has ended
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void serve_hand_overs(const InstanceClaim& claim, std::function<void()> second_launch) {
  if (!claim.primary || !claim.listener) return;
  // Lives as long as the process: the watch may fire until the very end.
  auto* callback = new std::function<void()>(std::move(second_launch));
  g_unix_fd_add(claim.listener.get(), G_IO_IN, on_connection, callback);
}

void release_instance(InstanceClaim& claim) {
  // A claim that handed over has no listener, so it leaves the running instance's socket file
  // alone.
  if (claim.listener) {
    ::unlink(claim.socket.c_str());
    claim.listener.reset();
  }
  // Last, because once the lock is free a successor may bind its own socket at the same path, and
  // a later unlink would remove that one.
  claim.lock.reset();
}

}  // namespace velmora
