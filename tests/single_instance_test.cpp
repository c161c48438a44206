// The running window's side of its socket: a later launch is answered and shown, and an
// activation announced by `velmora use` reaches the handler with the profile's name.
#include "shell/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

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
    std::atomic<bool> answered = false, finished = false;
    std::thread client([&] {
      answered = send_instance_request(dir / kInstanceSocket, request, std::chrono::seconds(2));
      finished = true;
    });
    while (!finished) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    client.join();
    // Let a handler that runs after the answer catch up.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    return answered.load();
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

}  // namespace
}  // namespace velmora
