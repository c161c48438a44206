// The running window's side of its socket: a later launch is answered and shown, and an
// activation announced by `velmora use` reaches the handler with the profile's name.
#include "desktop/single_instance.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Runs `client` on a thread of its own while this thread serves the main loop, as the
// running instance's would; then lets a handler that runs after the answer catch up.
void beside_the_loop(const std::function<void()>& client) {
  std::atomic<bool> finished = false;
  std::thread thread([&] {
    client();
    finished = true;
  });
  while (!finished) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  thread.join();
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(TempHome, SingleInstanceServesShowAndActivated) {
  fs::path dir = root / "instance";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  auto claim = claim_instance(dir, std::chrono::seconds(1));
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_TRUE(claim->primary);
  int shows = 0;
  std::vector<std::string> names;
  serve_hand_overs(*claim, {.second_launch = [&] { ++shows; }, .activated = [&](std::string n) { names.push_back(n); }});

  auto ask = [&](std::string request) {
    bool answered = false;
    beside_the_loop([&] { answered = send_instance_request(dir / kInstanceSocket, request, std::chrono::seconds(2)); });
    return answered;
  };

  EXPECT_TRUE(ask(std::string(kShowRequest)));
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(ask(activated_request("Ana \"Work\"")));
  EXPECT_EQ(names, std::vector<std::string>{"Ana \"Work\""});
  shows = 0;
  names.clear();
  EXPECT_FALSE(ask("activated Ana\n")) << "not JSON: no answer, no handler";
  EXPECT_EQ(shows + names.size(), 0u);
  release_instance(*claim);
}

// A program that becomes itself again hands its claim to the new image by descriptor: the
// new image holds the lock and answers on the same socket, and what is not a claim (a
// closed descriptor, a plain pipe) is refused and let go of.
TEST_F(TempHome, SingleInstanceClaimIsAdoptedOnlyWhenItIsOne) {
  fs::path dir = root / "instance";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  auto claim = claim_instance(dir, std::chrono::seconds(1));
  ASSERT_TRUE(claim && claim->primary);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int lock = claim->lock.get();
  int closed = ::dup(lock);
  ::close(closed);
  for (auto [l, s] : {std::pair{closed, claim->listener.get()}, std::pair{lock, pipe_fds[0]}, std::pair{lock, lock}}) {
    int kept_lock = ::dup(l), kept_socket = ::dup(s);  // the adoption takes what it is given
    EXPECT_FALSE(adopt_instance(dir, kept_lock, kept_socket)) << l << " " << s;
    EXPECT_EQ(::fcntl(kept_socket, F_GETFD), -1) << "a refused descriptor is closed";
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  auto adopted = adopt_instance(dir, claim->lock.release(), claim->listener.release());
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_TRUE(adopted->primary);
  EXPECT_EQ(::fcntl(adopted->lock.get(), F_GETFD), FD_CLOEXEC) << "not passed on to the next program";
  // Another launch finds the lock still taken and is answered by the adopted socket.
  int shows = 0;
  serve_hand_overs(*adopted, {.second_launch = [&] { ++shows; }, .activated = [](std::string) {}});
  std::expected<InstanceClaim, std::string> second;
  beside_the_loop([&] { second = claim_instance(dir, std::chrono::seconds(2)); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  EXPECT_EQ(shows, 1);
  release_instance(*adopted);
}

}  // namespace
}  // namespace velmora
