// The sync runs git only for what changed, and ends exactly where a full rewrite would.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>

#include "rules_fixture.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::listed;
using testing::make;
using testing::RulesTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

class RulesDiff : public RulesTest {
 protected:
  std::vector<std::string> calls(const fs::path& log) { return testing::read_lines(log); }
  // What a full rewrite would have produced: the rules in list and folder order.
  std::vector<std::pair<std::string, std::string>> expected_rules(const std::vector<Profile>& list) {
    std::vector<std::pair<std::string, std::string>> rules;
    for (const auto& p : list)
      if (p.directories)
        for (const auto& d : *p.directories) rules.emplace_back(listed("includeIf.gitdir/i:" + d + "/.path"), include_path(p.id + ".gitconfig"));
    return rules;
  }
  std::string include_list(const std::string& id) {
    return git({"config", "--file", include_path(id + ".gitconfig"), "--list"});
  }
};

TEST_F(RulesDiff, ARunWithNothingToChangeOnlyReadsTheRules) {
  std::vector<Profile> list = {make("a", "Ana", {"~/a1", "~/a2"}), make("b", "Bo", {"~/b"})};
  ASSERT_TRUE(sync(list));
  auto before = git({"config", "--global", "--list"});
  struct stat a_before {};
  ::stat(include_path("a.gitconfig").c_str(), &a_before);

  fs::path log = record_git_calls();
  ASSERT_TRUE(sync(list));
  EXPECT_THAT(calls(log), ElementsAre("--git-dir=/dev/null config --global --includes --show-origin --null --list"));
  EXPECT_EQ(git({"config", "--global", "--list"}), before);
  struct stat a_after {};
  ::stat(include_path("a.gitconfig").c_str(), &a_after);
  EXPECT_EQ(a_after.st_ino, a_before.st_ino);  // not written again
  EXPECT_EQ(a_after.st_mtim.tv_nsec, a_before.st_mtim.tv_nsec);
}

TEST_F(RulesDiff, AChangedProfileTouchesOnlyItsOwnRulesAndFile) {
  std::vector<Profile> list;
  for (char c : std::string("abcde")) list.push_back(make(std::string(1, c), std::string("User ") + c, {std::string("~/") + c + "1", std::string("~/") + c + "2"}));
  ASSERT_TRUE(sync(list));

  // New folders for "c": its two rules go, two new ones come, its file stays as it is. The
  // rules go in as one rewrite of the global file: git runs only to list them.
  auto inode = [](const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
  };
  std::map<std::string, ino_t> files;
  for (char c : std::string("abcde")) files[std::string(1, c)] = inode(include_path(std::string(1, c) + ".gitconfig"));
  fs::path log = record_git_calls();
  list[2].directories = std::vector<std::string>{"~/c3", "~/c4"};
  ASSERT_TRUE(sync(list));
  EXPECT_THAT(calls(log), ElementsAre("--git-dir=/dev/null config --global --includes --show-origin --null --list"));
  EXPECT_THAT(all_rules(), ::testing::UnorderedElementsAreArray(expected_rules(list)));
  for (const auto& [id, ino] : files) EXPECT_EQ(inode(include_path(id + ".gitconfig")), ino) << id;

  // A new name for "d": only its file is written again (under a temporary name beside it,
  // renamed into place once whole), no rule changes.
  fs::remove(log);
  ino_t global = inode(home / ".gitconfig");
  list[3].name = "Dora";
  ASSERT_TRUE(sync(list));
  EXPECT_THAT(calls(log), ElementsAre("--git-dir=/dev/null config --global --includes --show-origin --null --list"));
  EXPECT_EQ(inode(home / ".gitconfig"), global);
  for (const auto& [id, ino] : files)
    if (id == "d") EXPECT_NE(inode(include_path(id + ".gitconfig")), ino);
    else EXPECT_EQ(inode(include_path(id + ".gitconfig")), ino) << id;
  EXPECT_NE(include_list("d").find("user.name=Dora\n"), std::string::npos);
}

// git appends a section new to the file at its end, and the last value read wins: an
// identity written below the rules would override every folder's.
TEST_F(RulesDiff, RulesMoveBelowSettingsWrittenAfterThem) {
  std::vector<Profile> list = {make("a", "Ana", {"~/a"}), make("b", "Bo", {"~/b"})};
  ASSERT_TRUE(sync(list));
  git({"config", "--global", "user.email", "global@example.com"});
  ASSERT_TRUE(sync(list));
  std::string text = read_file(home / ".gitconfig");
  EXPECT_LT(text.find("global@example.com"), text.find("[includeIf")) << text;
  EXPECT_THAT(all_rules(), ElementsAre(Pair(listed("includeIf.gitdir/i:~/a/.path"), include_path("a.gitconfig")),
                                       Pair(listed("includeIf.gitdir/i:~/b/.path"), include_path("b.gitconfig"))));
  // Once below, they stay: the next run only reads.
  fs::path log = record_git_calls();
  ASSERT_TRUE(sync(list));
  EXPECT_THAT(calls(log), ElementsAre("--git-dir=/dev/null config --global --includes --show-origin --null --list"));
}

TEST_F(RulesDiff, AnIncludeFileChangedByHandIsWrittenAgain) {
  std::vector<Profile> list = {make("a", "Ana", {"~/a"})};
  ASSERT_TRUE(sync(list));
  std::string written = include_list("a");
  git({"config", "--file", include_path("a.gitconfig"), "user.name", "Someone Else"});
  ASSERT_TRUE(sync(list));
  EXPECT_EQ(include_list("a"), written);
  fs::remove(includes() / "a.gitconfig");
  ASSERT_TRUE(sync(list));
  EXPECT_EQ(include_list("a"), written);
}

// Whatever the edits, the rules and files come out as a full rewrite of the list would
// leave them: each wanted rule once, nothing else of ours, every file holding its profile.
TEST_F(RulesDiff, ManyEditsEndWhereAFullRewriteWould) {
  std::mt19937 random(7);
  std::vector<Profile> list;
  for (int i = 0; i < 6; ++i) list.push_back(make("p" + std::to_string(i), "User " + std::to_string(i), {"~/f" + std::to_string(i)}));
  git({"config", "--global", "--add", "includeIf.gitdir:~/oss/.path", "~/.gitconfig-oss"});
  for (int round = 0; round < 12; ++round) {
    auto& p = list[random() % list.size()];
    switch (random() % 4) {
      case 0: p.directories->push_back("~/n" + std::to_string(round)); break;
      case 1: if (!p.directories->empty()) p.directories->erase(p.directories->begin()); break;
      case 2: p.name = "Renamed " + std::to_string(round); break;
      case 3: std::ranges::reverse(list); break;
    }
    ASSERT_TRUE(sync(list)) << "round " << round;
    auto rules = all_rules();
    auto ours = expected_rules(list);
    std::vector<std::pair<std::string, std::string>> program(rules.begin() + 1, rules.end());
    EXPECT_THAT(rules.front(), Pair("includeif.gitdir:~/oss/.path", "~/.gitconfig-oss"));
    EXPECT_THAT(program, ::testing::UnorderedElementsAreArray(ours)) << "round " << round;
    for (const auto& q : list) {
      if (q.directories->empty()) {
        EXPECT_FALSE(fs::exists(includes() / (q.id + ".gitconfig")));
        continue;
      }
      EXPECT_NE(include_list(q.id).find("user.name=" + q.name + "\n"), std::string::npos) << q.id;
    }
  }
}

TEST_F(RulesDiff, IdsThatShareAnIncludeFileNeverCrossIdentities) {
  // Such a pair can only come from a file written before the store refused them.
  std::vector<Profile> list = {make("a.b", "First", {"~/w1"}), make("a_b", "Second", {"~/w2"})};
  auto r = sync(list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Folder rules of \"Second\" skipped: its id maps to the same include file as \"First\"");
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/w1/.path", include_path("a_b.gitconfig"))));
  EXPECT_NE(include_list("a_b").find("user.name=First\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora
