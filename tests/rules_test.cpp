#include "rules.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <latch>
#include <optional>
#include <set>
#include <thread>

#include "git.hpp"
#include "storage.hpp"
#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

Profile make(std::string id, std::string name, std::vector<std::string> dirs) {
  Profile p{.id = std::move(id), .name = std::move(name), .email = "dev@example.org"};
  p.directories = std::move(dirs);
  return p;
}

// A rule key as git lists it: section lower case, subsection kept.
std::string listed(const std::string& key) { return "includeif" + key.substr(std::string("includeIf").size()); }

std::vector<std::string> split_warnings(const std::string& text) {
  std::vector<std::string> out;
  const std::string sep = " \u00B7 ";
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

TEST(IncludeFile, OneUnderscorePerCharacter) {
  struct Case {
    std::string id, file;
  } cases[] = {
      {"a.b c", "a_b_c.gitconfig"},
      {"0f8e3c1a-77d2-4c1e-9a0b-3b2f5d6e7a81", "0f8e3c1a-77d2-4c1e-9a0b-3b2f5d6e7a81.gitconfig"},
      {"Work_2", "Work_2.gitconfig"},
      {"caf\u00e9", "caf_.gitconfig"},          // two bytes
      {"\u65e5\u672c", "__.gitconfig"},         // three bytes each
      {"x\U0001F600y", "x_y.gitconfig"},        // four bytes
      {"../etc", "___etc.gitconfig"},
      {std::string("a\xFF" "b"), "a_b.gitconfig"},  // an invalid byte is one character
  };
  for (const auto& c : cases) EXPECT_EQ(include_file(Profile{.id = c.id}), c.file) << c.id;
}

TEST(ExistingRules, KeepsOnlyRulesPointingIntoTheIncludesFolder) {
  using namespace std::string_literals;
  std::string out =
      "includeif.gitdir/i:/w/.path\n/data/includes/a.gitconfig\0"s
      "includeif.gitdir:~/oss/.path\n~/.gitconfig-oss\0"s
      "includeif.gitdir/i:/x/.path\n/data/includes-old/b.gitconfig\0"s  // a sibling folder
      "includeif.gitdir/i:/y/.path\n/data/includes\0"s                  // the folder itself
      "includeif.onbranch:main.path\0"s                                  // no value
      "includeif.gitdir/i:/Case/Kept/.path\n/data/includes/c d.gitconfig"s;  // no final NUL
  EXPECT_THAT(existing_rules(out, "/data/includes"),
              ElementsAre(Pair("includeif.gitdir/i:/w/.path", "/data/includes/a.gitconfig"),
                          Pair("includeif.gitdir/i:/Case/Kept/.path", "/data/includes/c d.gitconfig")));
  // The folder text is compared with forward slashes.
  EXPECT_THAT(existing_rules("k\nC:/data/includes/a.gitconfig", "C:\\data\\includes"),
              ElementsAre(Pair("k", "C:/data/includes/a.gitconfig")));
}

class RulesTest : public testing::TempHome {
 protected:
  fs::path includes() const { return data_dir() / "includes"; }
  std::string include_path(const std::string& file) const { return (includes() / file).string(); }

  // Every includeIf rule of the global configuration, in file order.
  std::vector<std::pair<std::string, std::string>> all_rules() const {
    return parse_config_entries(git({"config", "--global", "--null", "--get-regexp", "^includeif\\."}));
  }

  fs::path make_dir(const std::string& rel) const {
    fs::create_directories(home / rel);
    return fs::canonical(home / rel);
  }

  fs::path record_git_calls() {
    fs::path log = root / "git-calls";
    fake_program("git", "echo \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"");
    return log;
  }
};

TEST_F(RulesTest, NothingRunsWithoutFoldersOrIncludesFolder) {
  fs::path log = record_git_calls();
  Profile none = make("a", "Ana", {});
  Profile unset{.id = "b", .name = "Bo", .email = "bo@example.org"};
  EXPECT_TRUE(sync({none, unset}));

  ASSERT_TRUE(save_profiles({none, unset}));
  resync_after_activation();

  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(includes()));
}

TEST_F(RulesTest, LeftoverIncludesFolderIsCleanedOut) {
  make_dir("work");
  ASSERT_TRUE(sync({make("a", "Ana", {"~/work"})}));
  ASSERT_EQ(all_rules().size(), 1u);
  git({"config", "--global", "--add", "includeIf.gitdir:~/oss/.path", "~/.gitconfig-oss"});
  write_file(includes() / "stray.txt", "x");

  EXPECT_TRUE(sync({make("a", "Ana", {})}));

  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir:~/oss/.path", "~/.gitconfig-oss")));
  EXPECT_FALSE(fs::exists(includes()));
}

TEST_F(RulesTest, FolderTextIsCanonicalWhenTheFolderExists) {
  fs::path real = make_dir("real-work");
  fs::create_directory_symlink(real, home / "work");
  std::string file = include_path("a.gitconfig");

  ASSERT_TRUE(sync({make("a", "Ana", {"~/work/", "~/x", "/nonexistent-velmora/Code\\x//"})}));

  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:" + real.string() + "/.path", file),
                                       Pair("includeif.gitdir/i:~/x/.path", file),
                                       Pair("includeif.gitdir/i:/nonexistent-velmora/Code/x/.path", file)));

  // git itself applies the rule to a repository reached through the link, and only there.
  git({"init", "-q", (home / "work" / "repo").string()});
  git({"init", "-q", (home / "other").string()});
  EXPECT_EQ(git({"-C", (home / "work" / "repo").string(), "config", "user.name"}), "Ana\n");
  EXPECT_EQ(git({"-C", (home / "other").string(), "config", "user.name"}), "");
}

TEST_F(RulesTest, ProblemsSkipOnlyTheirOwnFolderOrProfile) {
  make_dir(".ssh");
  write_file(includes() / "b.gitconfig", "[user]\n\tname = stale\n");
  Profile a = make("a", "Ana", {"projects", "~/a"});
  Profile b = make("b", "Bo", {"~/b"});
  b.ssh_key = "~/.ssh/missing";
  Profile c = make("c", "Cy", {"~/c"});

  auto r = sync({a, b, c});

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Folder path must be absolute: projects \u00B7 SSH key file does not exist");
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/a/.path", include_path("a.gitconfig")),
                                       Pair("includeif.gitdir/i:~/c/.path", include_path("c.gitconfig"))));
  EXPECT_FALSE(fs::exists(includes() / "b.gitconfig"));
  EXPECT_TRUE(fs::exists(includes() / "c.gitconfig"));
}

TEST_F(RulesTest, IncludeFileHoldsTheProfileKeysInOrder) {
  write_file(home / ".ssh" / "id_work", "key");
  Profile full = make("full", " Ana ", {"~/a"});
  full.editor = "code";
  full.pull_rebase = false;
  full.autocrlf = "input";
  full.default_branch = "main";
  full.push_default = "simple";
  full.color_ui = "auto";
  full.ssh_key = "~/.ssh/id_work";
  full.signing_mode = "off";
  full.signing_key = "ABCD";
  Profile bare = make("bare", "Bo", {"~/b"});
  bare.editor = "";
  bare.push_default = "";
  bare.signing_mode = "ssh";
  bare.signing_key = "~/.ssh/id.pub";
  // Keys the profile no longer has must not survive a rewrite.
  write_file(includes() / "full.gitconfig", "[core]\n\tpager = less\n");

  // git groups keys by section in the file, so the writing order is seen in the calls.
  fs::path log = root / "writes";
  fake_program("git", "[ \"$2\" = --file ] && printf '%s %s=%s\\n' \"${3##*/}\" \"$4\" \"$5\" >> '" + log.string() +
                          "'\nexec /usr/bin/git \"$@\"");

  ASSERT_TRUE(sync({full, bare}));

  std::string ssh_full = "ssh -i '" + (home / ".ssh/id_work").string() + "' -o IdentitiesOnly=yes";
  std::string signing = (home / ".ssh/id.pub").string();
  EXPECT_EQ(read_file(log),
            "full.gitconfig user.name=Ana\n"
            "full.gitconfig user.email=dev@example.org\n"
            "full.gitconfig core.editor=code --wait\n"
            "full.gitconfig pull.rebase=false\n"
            "full.gitconfig core.autocrlf=input\n"
            "full.gitconfig init.defaultBranch=main\n"
            "full.gitconfig push.default=simple\n"
            "full.gitconfig color.ui=auto\n"
            "full.gitconfig core.sshCommand=" + ssh_full + "\n"
            "full.gitconfig commit.gpgsign=false\n"
            "bare.gitconfig user.name=Bo\n"
            "bare.gitconfig user.email=dev@example.org\n"
            "bare.gitconfig core.sshCommand=ssh\n"
            "bare.gitconfig user.signingkey=" + signing + "\n"
            "bare.gitconfig gpg.format=ssh\n"
            "bare.gitconfig commit.gpgsign=true\n");
  EXPECT_EQ(git({"config", "--file", include_path("full.gitconfig"), "--list"}),
            "user.name=Ana\n"
            "user.email=dev@example.org\n"
            "core.editor=code --wait\n"
            "core.autocrlf=input\n"
            "core.sshcommand=" + ssh_full + "\n"
            "pull.rebase=false\n"
            "init.defaultbranch=main\n"
            "push.default=simple\n"
            "color.ui=auto\n"
            "commit.gpgsign=false\n");
  EXPECT_EQ(git({"config", "--file", include_path("bare.gitconfig"), "--list"}),
            "user.name=Bo\n"
            "user.email=dev@example.org\n"
            "user.signingkey=" + signing + "\n"
            "core.sshcommand=ssh\n"
            "gpg.format=ssh\n"
            "commit.gpgsign=true\n");
}

TEST_F(RulesTest, ForeignRulesSurviveAndRepeatedRunsAgree) {
  std::string inc = includes().string();
  auto add = [&](const std::string& k, const std::string& v) { git({"config", "--global", "--add", k, v}); };
  add("includeIf.gitdir:~/oss/.path", "~/.gitconfig-oss");
  add("includeIf.gitdir/i:~/moved/.path", "/elsewhere/a.gitconfig");  // the user re-pointed it
  add("includeIf.gitdir/i:~/sib/.path", inc + "-old/a.gitconfig");
  add("includeIf.gitdir/i:~/gone/.path", inc + "/gone.gitconfig");   // profile deleted since
  add("includeIf.gitdir/i:~/a/.path", inc + "/a.gitconfig");         // will be wanted again
  add("includeIf.gitdir/i:~/a/.path", inc + "/a.gitconfig");         // twice, as a lost race leaves it
  write_file(includes() / "gone.gitconfig", "[user]\n\tname = Gone\n");
  std::vector<Profile> list = {make("a", "Ana", {"~/a", "~/a2"}), make("b", "Bo", {"~/b"})};

  ASSERT_TRUE(sync(list));
  auto first = git({"config", "--global", "--list"});
  ASSERT_TRUE(sync(list));

  EXPECT_EQ(git({"config", "--global", "--list"}), first);
  EXPECT_THAT(all_rules(),
              ElementsAre(Pair("includeif.gitdir:~/oss/.path", "~/.gitconfig-oss"),
                          Pair("includeif.gitdir/i:~/moved/.path", "/elsewhere/a.gitconfig"),
                          Pair("includeif.gitdir/i:~/sib/.path", inc + "-old/a.gitconfig"),
                          Pair("includeif.gitdir/i:~/a/.path", inc + "/a.gitconfig"),
                          Pair("includeif.gitdir/i:~/a2/.path", inc + "/a.gitconfig"),
                          Pair("includeif.gitdir/i:~/b/.path", inc + "/b.gitconfig")));
  std::set<std::string> files;
  for (auto& e : fs::directory_iterator(includes())) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"a.gitconfig", "b.gitconfig"}));
}

TEST_F(RulesTest, FailedIncludeWriteSkipsThatProfile) {
  fake_program("git",
               "case \"$3\" in *bad.gitconfig) [ \"$4\" = user.email ] && exit 3;; esac\n"
               "exec /usr/bin/git \"$@\"");
  auto r = sync({make("bad", " Bo ", {"~/bo"}), make("good", "Cy", {"~/cy"})});

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not write user.email for \"Bo\"");
  EXPECT_FALSE(fs::exists(includes() / "bad.gitconfig"));
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/cy/.path", include_path("good.gitconfig"))));
}

TEST_F(RulesTest, MissingGitIsAWarningPerProfile) {
  empty_path();
  auto r = sync({make("a", "Ana", {"~/a"}), make("b", "Bo", {"~/b"})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to run git: No such file or directory \u00B7 Failed to run git: No such file or directory");
  EXPECT_FALSE(fs::exists(includes()));
}

TEST_F(RulesTest, UncreatableIncludesFolderStopsBeforeAnyChange) {
  fs::path log = record_git_calls();
  write_file(data_dir(), "not a folder");
  auto r = sync({make("a", "Ana", {"~/a"})});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("Could not create includes dir: "));
  EXPECT_GT(r.error().size(), std::string("Could not create includes dir: ").size());
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(RulesTest, ResyncUsesTheStoredList) {
  Profile a = make("a", "Ana", {"~/a"});
  Profile b = make("b", "Bo", {"~/b"});
  b.ssh_key = "~/.ssh/missing";
  ASSERT_TRUE(save_profiles({a, b}));

  ::testing::internal::CaptureStderr();
  resync_after_activation();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Folder rules warning: SSH key file does not exist\n");
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/a/.path", include_path("a.gitconfig"))));

  // Without folders the stale rules wait for the next save.
  ASSERT_TRUE(save_profiles({make("a", "Ana", {})}));
  resync_after_activation();
  EXPECT_EQ(all_rules().size(), 1u);

  // An unreadable list stops it silently.
  write_file(data_dir() / "profiles.json", "{");
  fs::path log = record_git_calls();
  ::testing::internal::CaptureStderr();
  resync_after_activation();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(log));
}

// A save's sync and an activation write the same global file at once. git's lock lets one
// writer through; the loser must come back as a failure, never as a silent success, and
// the file must stay readable.
TEST_F(RulesTest, ConcurrentSyncAndActivationNeverLoseAWriteSilently) {
  std::vector<Profile> list;
  std::vector<std::pair<std::string, std::string>> wanted;  // key as written, value
  for (int i = 0; i < 4; ++i) {
    std::string id = "p" + std::to_string(i);
    Profile p = make(id, "User " + std::to_string(i), {"~/" + id + "a", "~/" + id + "b"});
    for (const auto& dir : *p.directories)
      wanted.emplace_back("includeIf.gitdir/i:" + make_dir(dir.substr(2)).string() + "/.path",
                          include_path(id + ".gitconfig"));
    list.push_back(std::move(p));
  }
  git({"config", "--global", "--add", "includeIf.gitdir:~/oss/.path", "~/.gitconfig-oss"});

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
      for (int i = 0; i < 150 && !sync_done; ++i) {
        std::string key = "race.r" + std::to_string(round) + "k" + std::to_string(i);
        std::string value = "v" + std::to_string(i);
        sets.push_back({key, value, git_config_set(key, value).has_value()});
        if (i % 5 == 4) {
          std::string name = "Racer " + std::to_string(round) + "." + std::to_string(i);
          last_apply.emplace(name, apply_profile_inner({.name = name, .email = "r@example.org", .editor = "vim"}));
        }
      }
    });
    syncer.join();
    activator.join();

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
    if (last_apply) {
      const auto& [name, result] = *last_apply;
      if (result.success) {
        EXPECT_EQ(map_get(now, "user.name"), name);
        EXPECT_EQ(map_get(now, "core.editor"), "vim");
      } else {
        EXPECT_THAT(result.error.value_or(""), ::testing::Not(IsEmpty()));
      }
    }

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
      if (warnings.contains("Could not add folder rule " + key)) continue;
      EXPECT_THAT(rules, ::testing::Contains(Pair(listed(key), value))) << "round " << round;
    }
    EXPECT_THAT(rules, ::testing::Contains(Pair("includeif.gitdir:~/oss/.path", "~/.gitconfig-oss")));
  }
  RecordProperty("lost_races", lost_races);

  // A lost removal leaves a rule twice; a calm run afterwards leaves each wanted rule once.
  auto calm = sync(list);
  ASSERT_TRUE(calm) << calm.error();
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
    EXPECT_EQ(all_rules().size(), 8u);
  }
}

}  // namespace
}  // namespace velmora
