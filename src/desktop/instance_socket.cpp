/*
 * Builds and reads the one-line requests of the instance socket and carries one to whoever listens
 * there. A sender makes its line with activated_request; send_instance_request connects, checks
 * the listener's user, writes the line and waits for the answer. parse_instance_request turns a
 * complete line back into a struct. Nothing is kept between calls.
 */
#include "desktop/instance_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kActivatedPrefix = "activated ";

}  // namespace

std::expected<fs::path, std::string> instance_dir() { return private_runtime_dir(); }

std::optional<fs::path> existing_instance_dir() { return existing_private_runtime_dir(); }

// The name goes through utf8_lossy first because dump() throws on bytes that are not UTF-8. A name
// a"b becomes activated "a\"b" and a newline.
std::string activated_request(std::string_view profile_name) {
  // JSON keeps the line one line whatever the name holds.
  return std::string(kActivatedPrefix) + nlohmann::json(utf8_lossy(profile_name)).dump() + "\n";
}

std::optional<InstanceRequest> parse_instance_request(std::string_view line) {
  if (line == kShowRequest) return InstanceRequest{};
  // A line without its newline counts as incomplete and is rejected.
  if (!line.starts_with(kActivatedPrefix) || !line.ends_with('\n')) return std::nullopt;
  line.remove_prefix(kActivatedPrefix.size());
  line.remove_suffix(1);
  // With exceptions off, bad JSON comes back as a discarded value.
  auto name = nlohmann::json::parse(line, nullptr, false);
  if (name.is_discarded() || !name.is_string()) return std::nullopt;
  return InstanceRequest{.kind = InstanceRequest::Kind::Activated, .profile_name = name.get<std::string>()};
}

bool send_instance_request(const fs::path& socket, std::string_view request, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equality is too long as well: the copy below includes the terminating NUL.
  if (socket.native().size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // 1500 ms becomes 1 s and 500000 us. The limit holds for a single blocking call, not for the
  // whole exchange.
  timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
             .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  // The folder is private, but a name is worth one more look: never hand it to a stranger.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return false;
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
  // process.
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return false;
  std::string got;
  char buf[16];
  // A stream may deliver the answer in pieces, so reading goes on until enough bytes are there,
  // the peer closes or the timeout strikes.
  for (ssize_t n; got.size() < kInstanceAnswer.size() && (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  return got == kInstanceAnswer;
}

void announce_activation(std::string_view profile_name) {
  auto dir = existing_instance_dir();
  if (!dir) return;
  (void)send_instance_request(*dir / kInstanceSocket, activated_request(profile_name), std::chrono::seconds(1));
}

}  // namespace velmora
