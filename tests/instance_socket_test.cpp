// The running window's socket from the client's side: the request lines, and an
// announcement that reaches a listener of this user in a private folder, and nothing else.
#include "desktop/instance_socket.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "base/fd.hpp"
#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// The activated request carries the profile name as a quoted JSON string, so quotes, a newline and
// an escape byte inside it survive the round trip, while the one raw newline marks the end.
TEST(InstanceRequest, Lines) {
  EXPECT_EQ(parse_instance_request("show\n")->kind, InstanceRequest::Kind::Show);
  std::string line = activated_request("Ana \"the\" \n Second\x1b");
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line whatever the name holds";
  auto parsed = parse_instance_request(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, InstanceRequest::Kind::Activated);
  EXPECT_EQ(parsed->profile_name, "Ana \"the\" \n Second\x1b");
  // Refused in turn are a missing newline, an unknown word, an unquoted name, a number in place of
  // a string, a quoted name without its newline, and nothing at all.
  for (const char* bad : {"show", "shows\n", "activated Ana\n", "activated 42\n", "activated \"Ana\"", ""})
    EXPECT_FALSE(parse_instance_request(bad)) << bad;
}

class Announce : public TempHome {
 protected:
  fs::path runtime;
  Fd listener;

  void SetUp() override {
    TempHome::SetUp();
    runtime = root / "runtime";
    fs::create_directories(runtime / "com.tarnwick.velmora");
    // The mode is set explicitly because create_directories follows the umask, and a folder open
    // to others is refused.
    fs::permissions(runtime, fs::perms::owner_all);
    fs::permissions(runtime / "com.tarnwick.velmora", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    sockaddr_un addr{.sun_family = AF_UNIX};
    std::string path = (runtime / "com.tarnwick.velmora" / "instance.sock").string();
    // The + 1 copies the terminating zero byte too.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // From here the kernel completes connections by itself, so a client may connect before
    // receive() gets to accept.
    ASSERT_EQ(::listen(listener.get(), 4), 0);
  }

  // What one connection sent within a second, answered "ok"; nothing when none came.
  std::optional<std::string> receive() {
    pollfd p{listener.get(), POLLIN, 0};
    // The poll bounds the wait; a bare accept would hang the test when nobody connects.
    if (::poll(&p, 1, 1000) != 1) return std::nullopt;
    Fd client(::accept(listener.get(), nullptr, nullptr));
    std::string got;
    char buf[256];
    // A stream may deliver the line in pieces, so reading goes on until a newline, the peer's
    // close or an error.
    for (ssize_t n; got.find('\n') == std::string::npos && (n = ::recv(client.get(), buf, sizeof buf, 0)) > 0;)
      got.append(buf, static_cast<size_t>(n));
    (void)::send(client.get(), "ok\n", 3, MSG_NOSIGNAL);
    return got;
  }
};

TEST_F(Announce, ReachesTheRunningWindow) {
  std::optional<std::string> got;
  std::thread server([&] { got = receive(); });
  announce_activation("Ana Work");
  // The join also makes it right to read got on this thread.
  server.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "activated \"Ana Work\"\n");
}

TEST_F(Announce, NeverThroughAFolderOthersCanReach) {
  // The socket still listens, so only the folder's mode can keep the announcement away.
  fs::permissions(runtime / "com.tarnwick.velmora", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  std::optional<std::string> got;
  std::thread server([&] { got = receive(); });
  announce_activation("Ana");
  server.join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(existing_instance_dir()) << "the folder is not private";
}

TEST_F(Announce, WithoutAWindowNothingHappens) {
  // Closing a Unix socket leaves its file behind, so the file is removed separately.
  listener.reset();
  fs::remove(runtime / "com.tarnwick.velmora" / "instance.sock");
  auto started = std::chrono::steady_clock::now();
  announce_activation("Ana");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace velmora
