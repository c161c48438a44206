/*
 * Runs a folder-rule sync on one thread while another thread writes the same global git
 * configuration, then compares what the file holds with what the writers reported. In the first
 * test the other writer is an activation, and a write may be lost as long as its failure is
 * reported; in the second it is another sync, and both must succeed. A latch releases the two
 * threads together, and their results are read only after both are joined, so the plain variables
 * they fill need no lock.
 */
#include <atomic>
#include <latch>
#include <optional>
#include <set>
#include <thread>

#include "activation.hpp"
#include "rules_fixture.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::listed;
using testing::make;
using testing::RulesTest;
using testing::split_warnings;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// A save's sync and an activation write the same global file at once. git's lock lets one
// writer through; the loser must come back as a failure, never as a silent success, and
// the file must stay readable.
TEST_F(RulesTest, ConcurrentSyncAndActivationNeverLoseAWriteSilently) {
  std::vector<Profile> list;
  std::vector<std::pair<std::string, std::string>> wanted;  // key as written, value
  for (int i = 0; i < 4; ++i) {
    std::string id = "p" + std::to_string(i);
    Profile p = make(id, "User " + std::to_string(i), {"~/" + id + "a", "~/" + id + "b"});
    // substr(2) drops the "~/", so "~/p0a" reaches make_dir as "p0a" and the expected key carries
    // the path it returns. This has to run before `p` is moved into the list.
    for (const auto& dir : *p.directories)
      wanted.emplace_back("includeIf.gitdir/i:" + make_dir(dir.substr(2)).string() + "/.path",
                          include_path(id + ".gitconfig"));
    list.push_back(std::move(p));
  }
  // A rule of the user's own, which has to survive every round untouched.
  git({"config", "--global", "--add", "includeIf.gitdir:~/oss/.path", "~/.gitconfig-oss"});

  // Only recorded, not asserted: how often the writers collide depends on timing, and zero is a
  // valid outcome.
  int lost_races = 0;
  for (int round = 0; round < 6; ++round) {
    std::latch start(2);
    std::atomic<bool> sync_done{false};
    std::expected<void, std::string> synced;
    struct Set {
      std::string key, value;
      bool ok;
    };
    std::vector<Set> sets;
    std::optional<std::pair<std::string, UpdateResult>> last_apply;

    std::thread syncer([&] {
      start.arrive_and_wait();
      synced = sync(list);
      sync_done = true;
    });
    std::thread activator([&] {
      start.arrive_and_wait();
      // Stops once the sync is done, since later writes would race with nothing; 150 bounds the
      // loop if the sync is slow.
      for (int i = 0; i < 150 && !sync_done; ++i) {
        // Round and index make the key unique, as in race.r2k7, so no later set can hide a write
        // that went missing.
        std::string key = "race.r" + std::to_string(round) + "k" + std::to_string(i);
        std::string value = "v" + std::to_string(i);
        sets.push_back({key, value, git_config_set(key, value).has_value()});
        // Every fifth step (i = 4, 9, 14...) applies a whole profile. These overwrite the same
        // keys, so only the last one can be checked afterwards.
        if (i % 5 == 4) {
          std::string name = "Racer " + std::to_string(round) + "." + std::to_string(i);
          last_apply.emplace(name, apply_profile_inner({.name = name, .email = "r@example.org", .editor = "vim"}));
        }
      }
    });
    syncer.join();
    activator.join();

    // Git itself has to parse the file: a torn write would show as a non-zero exit code.
    auto whole = run_process({"/usr/bin/git", "config", "--global", "--list"});
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->exit_code, 0) << whole->err;
    ConfigMap now = git_config_map();

    for (const auto& set : sets) {
      if (set.ok) {
        EXPECT_EQ(map_get(now, set.key), set.value) << set.key << " reported written";
      }
      lost_races += !set.ok;
    }
    // Empty when the sync finished before the loop reached i = 4.
    if (last_apply) {
      const auto& [name, result] = *last_apply;
      if (result.success) {
        EXPECT_EQ(map_get(now, "user.name"), name);
        EXPECT_EQ(map_get(now, "core.editor"), "vim");
      } else {
        EXPECT_THAT(result.error.value_or(""), ::testing::Not(IsEmpty()));
      }
    }

    // A failed sync returns its warnings joined in one string. Split up, they say exactly which
    // rules may be missing below.
    std::set<std::string> warnings;
    if (!synced) {
      for (auto& w : split_warnings(synced.error())) {
        EXPECT_TRUE(w.starts_with("Could not remove folder rule ") || w.starts_with("Could not add folder rule "))
            << w;
        warnings.insert(w);
      }
      lost_races += static_cast<int>(warnings.size());
    }
    auto rules = all_rules();
    for (const auto& [key, value] : wanted) {
      // A missing rule is excused only if the sync named that very key.
      if (warnings.contains("Could not add folder rule " + key)) continue;
      EXPECT_THAT(rules, ::testing::Contains(Pair(listed(key), value))) << "round " << round;
    }
    EXPECT_THAT(rules, ::testing::Contains(Pair("includeif.gitdir:~/oss/.path", "~/.gitconfig-oss")));
  }
  RecordProperty("lost_races", lost_races);

  // A lost removal leaves a rule twice; a calm run afterwards leaves each wanted rule once.
  auto calm = sync(list);
  ASSERT_TRUE(calm) << calm.error();
  // Compared in order: the user's rule was there first, then ours by profile and folder.
  std::vector<std::pair<std::string, std::string>> expected = {{"includeif.gitdir:~/oss/.path", "~/.gitconfig-oss"}};
  for (const auto& [key, value] : wanted) expected.emplace_back(listed(key), value);
  EXPECT_EQ(all_rules(), expected);
}

// A save's sync and a post-activation resync may run at once; neither may see the other's
// half-done work as a failure.
TEST_F(RulesTest, OverlappingSyncsBothSucceed) {
  std::vector<Profile> list;
  for (int i = 0; i < 4; ++i) {
    std::string n = std::to_string(i);
    list.push_back(make("p" + n, "U" + n, {"~/a" + n, "~/b" + n}));
  }
  // The first round has rules to write, the later ones find them in place, so the overlap is tried
  // both with and without work to do.
  for (int round = 0; round < 3; ++round) {
    std::latch start(2);
    std::expected<void, std::string> results[2];
    auto run = [&](int i) {
      start.arrive_and_wait();
      results[i] = sync(list);
    };
    std::thread t0(run, 0), t1(run, 1);
    t0.join();
    t1.join();
    for (auto& r : results) EXPECT_TRUE(r) << r.error();
    // Four profiles with two folders each; more than 8 would mean that both runs had added the
    // same rule.
    EXPECT_EQ(all_rules().size(), 8u);
  }
}

}  // namespace
}  // namespace velmora
