#include "rules.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <latch>
#include <optional>
#include <set>
#include <thread>

#include "rules_fixture.hpp"
#include "wildmatch.hpp"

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
  EXPECT_THAT(existing_rules("includeif.gitdir/i:/k/.path\nC:/data/includes/a.gitconfig", "C:\\data\\includes"),
              ElementsAre(Pair("includeif.gitdir/i:/k/.path", "C:/data/includes/a.gitconfig")));
  // Other settings, as "--list" gives them with the rules, are no rules.
  EXPECT_THAT(existing_rules("user.name\n/data/includes/a.gitconfig\0"s, "/data/includes"), IsEmpty());
}

TEST(ExistingRules, SettingsBelowTheFirstProgramRuleAreFound) {
  using namespace std::string_literals;
  const std::string ours = "includeif.gitdir/i:/w/.path\n/data/includes/a.gitconfig\0"s;
  const std::string foreign = "includeif.gitdir:~/oss/.path\n~/.gitconfig-oss\0"s;
  const std::string name = "user.name\nAna\0"s;
  auto after = [](const std::string& list) { return keys_after_rules(parse_config_entries(list), "/data/includes"); };
  EXPECT_THAT(after(name + foreign + ours + ours), IsEmpty());
  EXPECT_THAT(after(name), IsEmpty());
  EXPECT_THAT(after(ours + name), ElementsAre("user.name"));
  EXPECT_THAT(after(ours + foreign + ours + name), ElementsAre("includeif.gitdir:~/oss/.path", "user.name"));
}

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

  EXPECT_TRUE(sync({make("a", "Ana", {})}));
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir:~/oss/.path", "~/.gitconfig-oss")));
  EXPECT_FALSE(fs::exists(includes()));

  // Only files of the form the program writes are its own: anything else put there stays,
  // and with it the folder.
  ASSERT_TRUE(sync({make("a", "Ana", {"~/work"})}));
  write_file(includes() / "notes.txt", "mine");
  write_file(includes() / "b.gitconfig.orig", "mine too");
  EXPECT_TRUE(sync({make("a", "Ana", {})}));
  EXPECT_FALSE(fs::exists(includes() / "a.gitconfig"));
  EXPECT_EQ(read_file(includes() / "notes.txt"), "mine");
  EXPECT_EQ(read_file(includes() / "b.gitconfig.orig"), "mine too");
}

// A link in the includes folder's place would make the clean-up delete the files it points
// at, outside the data folder.
TEST_F(RulesTest, RefusesAnIncludesFolderThatIsNotItsOwn) {
  fs::path outside = root / "outside";
  write_file(outside / "precious.gitconfig", "[user]\n\tname = Mine\n");
  write_file(outside / "notes.txt", "mine");
  fs::create_directories(data_dir());
  fs::create_symlink(outside, includes());
  git({"config", "--global", "--add", "includeIf.gitdir/i:/x/.path", (includes() / "gone.gitconfig").string()});
  auto before = git({"config", "--global", "--list"});

  for (const auto& list : {std::vector<Profile>{make("a", "Ana", {"~/a"})}, std::vector<Profile>{make("a", "Ana", {})}}) {
    auto r = sync(list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not use includes dir: " + includes().string() + " is a symbolic link");
  }
  EXPECT_EQ(read_file(outside / "precious.gitconfig"), "[user]\n\tname = Mine\n");
  EXPECT_EQ(read_file(outside / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(outside / "a.gitconfig"));
  EXPECT_EQ(git({"config", "--global", "--list"}), before);  // nothing changed

  fs::remove(includes());
  write_file(includes(), "a file");
  EXPECT_EQ(sync({make("a", "Ana", {"~/a"})}).error(),
            "Could not use includes dir: " + includes().string() + " is not a folder");
}

TEST_F(RulesTest, FolderTextIsCanonicalWhenTheFolderExists) {
  fs::path real = make_dir("real-work");
  fs::create_directory_symlink(real, home / "work");
  std::string file = include_path("a.gitconfig");

  ASSERT_TRUE(sync({make("a", "Ana", {"~/work/", "~/x", "/nonexistent-velmora/Code\\x//"})}));

  // Through a link: the folder as chosen and its real path, each a match to git.
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/work/.path", file),
                                       Pair("includeif.gitdir/i:" + real.string() + "/.path", file),
                                       Pair("includeif.gitdir/i:~/x/.path", file),
                                       Pair("includeif.gitdir/i:/nonexistent-velmora/Code/x/.path", file)));

  // git itself applies the rule to a repository reached through the link, and only there.
  git({"init", "-q", (home / "work" / "repo").string()});
  git({"init", "-q", (home / "other").string()});
  EXPECT_EQ(git({"-C", (home / "work" / "repo").string(), "config", "user.name"}), "Ana\n");
  EXPECT_EQ(git({"-C", (home / "other").string(), "config", "user.name"}), "");
}

// The data behind a linked folder moves and the link is re-pointed: entered through the
// link, its repositories keep their identity at once, and the next sync follows the move.
TEST_F(RulesTest, ARepointedLinkKeepsItsRepositories) {
  fs::path first = make_dir("data/work"), second = make_dir("data/work2");
  fs::create_directory_symlink(first, home / "work");
  ASSERT_TRUE(sync({make("a", "Ana", {"~/work"})}));
  git({"init", "-q", (second / "repo").string()});

  fs::remove(home / "work");
  fs::create_directory_symlink(second, home / "work");
  // Entered as a person does: `cd` keeps the path as typed in PWD, which git matches too.
  auto name_in = [&](const fs::path& dir) {
    auto r = run_process({"/bin/sh", "-c", "cd \"$1\" && /usr/bin/git config user.name", "sh", dir.string()});
    return r ? r->out : std::string();
  };
  EXPECT_EQ(name_in(home / "work" / "repo"), "Ana\n");
  EXPECT_EQ(name_in(second / "repo"), "");  // by its real path: the old rule no longer matches
  ASSERT_TRUE(sync({make("a", "Ana", {"~/work"})}));
  EXPECT_EQ(name_in(second / "repo"), "Ana\n");
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/work/.path", include_path("a.gitconfig")),
                                       Pair("includeif.gitdir/i:" + fs::canonical(second).string() + "/.path",
                                            include_path("a.gitconfig"))));
}

// A folder that cannot be a rule costs only itself; a key file that went away costs the
// folders nothing of their identity, only the key (pushes use the default keys).
TEST_F(RulesTest, ProblemsCostOnlyWhatTheyMust) {
  make_dir(".ssh");
  Profile a = make("a", "Ana", {"projects", "~/a"});
  Profile b = make("b", "Bo", {"~/b"});
  b.ssh_key = "~/.ssh/missing";
  b.editor = "nano";
  Profile c = make("c", "Cy", {"~/c"});

  auto r = sync_rules({a, b, c});

  EXPECT_EQ(r.text(), "\"Ana\": Folder path must be absolute: projects \u00B7 "
                      "\"Bo\": SSH key file does not exist (~/.ssh/missing)");
  EXPECT_THAT(r.broken, ElementsAre("\"Ana\" (projects): Folder path must be absolute: projects"));
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/a/.path", include_path("a.gitconfig")),
                                       Pair("includeif.gitdir/i:~/b/.path", include_path("b.gitconfig")),
                                       Pair("includeif.gitdir/i:~/c/.path", include_path("c.gitconfig"))));
  EXPECT_EQ(git({"config", "--file", include_path("b.gitconfig"), "--list"}),
            "user.name=Bo\nuser.email=dev@example.org\ncore.editor=nano\ncore.sshcommand=ssh\n"
            "commit.gpgsign=false\ntag.gpgsign=false\n");
  git({"init", "-q", (home / "b" / "repo").string()});
  EXPECT_EQ(git({"-C", (home / "b" / "repo").string(), "config", "user.name"}), "Bo\n");
}

// git reads every matching include in order and keeps the last value: a folder inside
// another profile's folder must have its rule after that one's, whatever the list order.
TEST_F(RulesTest, TheMoreSpecificFolderWinsInEitherListOrder) {
  make_dir("work/clientx/proj");
  git({"init", "-q", (home / "work/clientx/proj").string()});
  git({"init", "-q", (home / "work/other").string()});
  Profile work = make("work", "Work", {"~/work"});
  work.email = "me@work.example";
  Profile client = make("clientx", "Client X", {"~/later/inside", "~/work/clientx"});
  client.email = "me@clientx.example";
  Profile later = make("later", "Later", {"~/later"});
  for (const auto& list : {std::vector<Profile>{client, work, later}, std::vector<Profile>{work, later, client}}) {
    SCOPED_TRACE(list.front().name + " first");
    ASSERT_TRUE(sync(list));
    EXPECT_EQ(git({"-C", (home / "work/clientx/proj").string(), "config", "user.email"}), "me@clientx.example\n");
    EXPECT_EQ(git({"-C", (home / "work/other").string(), "config", "user.email"}), "me@work.example\n");
    // Parents before children, the list's order otherwise.
    auto rules = all_rules();
    auto at = [&](const std::string& folder) {
      return std::ranges::find_if(rules, [&](const auto& r) { return r.first.ends_with(folder + "/.path"); }) - rules.begin();
    };
    EXPECT_LT(at("/work"), at("/work/clientx"));
    EXPECT_LT(at("~/later"), at("~/later/inside"));
    // A second run finds them in order and leaves them.
    auto before = git({"config", "--global", "--list"});
    ASSERT_TRUE(sync(list));
    EXPECT_EQ(git({"config", "--global", "--list"}), before);
  }
}

// A renamed key file and a restart: the folders still commit as their profile; only the
// key goes from the file until it is back.
TEST_F(RulesTest, AKeyFileThatGoesAwayKeepsTheFoldersIdentity) {
  write_file(home / ".ssh" / "id_acme", "key");
  make_dir("acme");
  git({"init", "-q", (home / "acme/api").string()});
  Profile acme = make("acme", "Acme", {"~/acme"});
  acme.ssh_key = "~/.ssh/id_acme";
  ASSERT_TRUE(sync({acme}));
  fs::rename(home / ".ssh" / "id_acme", home / ".ssh" / "id_acme.old");

  auto r = sync_rules({acme});
  EXPECT_EQ(r.text(), "\"Acme\": SSH key file does not exist (~/.ssh/id_acme)");
  EXPECT_TRUE(r.holds());
  std::string repo = (home / "acme/api").string();
  EXPECT_EQ(git({"-C", repo, "config", "user.name"}), "Acme\n");
  EXPECT_EQ(git({"-C", repo, "config", "core.sshCommand"}), "ssh\n");

  fs::rename(home / ".ssh" / "id_acme.old", home / ".ssh" / "id_acme");
  ASSERT_TRUE(sync({acme}));
  EXPECT_THAT(git({"-C", repo, "config", "core.sshCommand"}), ::testing::HasSubstr("id_acme"));
}

// A full disk while an include file is rewritten: the old file and its rule stay whole, and
// the folder's profile is named as broken.
TEST_F(RulesTest, AFullDataFolderKeepsTheOldFile) {
  fs::path data = root / "xdg-data";
  fs::create_directories(data);
  if (run_process({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", data.string()}).value_or(ProcessResult{}).exit_code != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  struct Unmount {
    fs::path at;
    ~Unmount() { run_process({"umount", "-l", at.string()}); }
  } unmount{data};
  make_dir("acme");
  git({"init", "-q", (home / "acme/api").string()});
  Profile acme = make("acme", "Acme", {"~/acme"});
  ASSERT_TRUE(sync({acme}));
  std::string before = read_file(includes() / "acme.gitconfig");
  // Fill what is left.
  run_process({"dd", "if=/dev/zero", "of=" + (data / "filler").string(), "bs=4k"});

  acme.email = "new@acme.example";
  acme.description = std::string(200, 'x');
  auto r = sync_rules({acme});
  EXPECT_FALSE(r.holds());
  ASSERT_EQ(r.broken.size(), 1u);
  EXPECT_THAT(r.broken[0], ::testing::StartsWith("\"Acme\" (~/acme): "));
  EXPECT_EQ(read_file(includes() / "acme.gitconfig"), before);
  EXPECT_EQ(git({"-C", (home / "acme/api").string(), "config", "user.email"}), "dev@example.org\n");
  for (auto& e : fs::directory_iterator(includes())) EXPECT_EQ(e.path().filename(), "acme.gitconfig");
}

// Rules by remote address: every clone of a remote commits as its profile, wherever it sits;
// written after every folder rule, so where both match the remote rule wins.
TEST_F(RulesTest, RemoteAddressesPickTheProfileWhereverTheRepositoryLives) {
  make_dir("work");
  Profile work = make("work", "Work", {"~/work"});
  work.email = "me@work.example";
  Profile acme = make("acme", "Acme", {});
  acme.email = "me@acme.example";
  acme.remotes = std::vector<std::string>{" git@github.com:acme/** ", "https://github.com/acme/**"};
  auto clone = [&](const std::string& rel, const std::string& url) {
    std::string dir = (home / rel).string();
    git({"init", "-q", dir});
    git({"-C", dir, "remote", "add", "origin", url});
    return dir;
  };
  std::string anywhere = clone("src/api", "git@github.com:acme/api.git");
  std::string in_work = clone("work/site", "https://github.com/acme/site");
  std::string other = clone("work/mine", "https://github.com/someone/else");

  for (const auto& list : {std::vector<Profile>{acme, work}, std::vector<Profile>{work, acme}}) {
    ASSERT_TRUE(sync(list));
    EXPECT_EQ(git({"-C", anywhere, "config", "user.email"}), "me@acme.example\n");
    EXPECT_EQ(git({"-C", in_work, "config", "user.email"}), "me@acme.example\n");
    EXPECT_EQ(git({"-C", other, "config", "user.email"}), "me@work.example\n");
    auto rules = all_rules();
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].first, "includeif.gitdir/i:" + fs::canonical(home / "work").string() + "/.path");
    EXPECT_THAT(rules[1], Pair("includeif.hasconfig:remote.*.url:git@github.com:acme/**.path", include_path("acme.gitconfig")));
    EXPECT_EQ(rules[2].first, "includeif.hasconfig:remote.*.url:https://github.com/acme/**.path");
  }
  // A folder added later still goes above the remote rules.
  work.directories->push_back("~/more");
  ASSERT_TRUE(sync({work, acme}));
  auto rules = all_rules();
  EXPECT_TRUE(rules[1].first.ends_with("/more/.path")) << rules[1].first;
  EXPECT_TRUE(remote_rule_pattern(rules[2].first).has_value());
}

// The patterns mean what git makes of them: each pair is asked of git itself too.
TEST_F(RulesTest, RemotePatternsMatchAsGitMatchesThem) {
  struct Case {
    const char* pattern;
    const char* url;
  } cases[] = {
      {"git@github.com:acme/**", "git@github.com:acme/api.git"},
      {"git@github.com:acme/**", "git@github.com:acme/team/api.git"},
      {"git@github.com:acme/**", "git@github.com:acmex/api.git"},
      {"git@github.com:acme/*", "git@github.com:acme/team/api.git"},
      {"git@github.com:acme/*", "git@github.com:acme/api.git"},
      {"https://github.com/acme/**", "https://github.com/acme/api"},
      {"https://github.com/acme/**", "https://github.com/ACME/api"},
      {"https://*.example.com/**", "https://git.example.com/x/y"},
      {"https://*.example.com/**", "https://a/b.example.com/x"},
      {"ssh://git@gitlab.example.com/team/**", "ssh://git@gitlab.example.com/team/sub/p.git"},
      {"**/acme/**", "https://github.com/acme/api"},
      {"https://github.com/acme/api?", "https://github.com/acme/api2"},
      {"https://github.com/acme/[ab]pi", "https://github.com/acme/api"},
      {"https://github.com/acme/[!ab]pi", "https://github.com/acme/api"},
  };
  fs::path include = root / "hit.gitconfig";
  write_file(include, "[user]\n\tname = hit\n");
  std::string dir = (root / "probe").string();
  git({"init", "-q", dir});
  for (const auto& c : cases) {
    git({"config", "--global", "--unset-all", "includeif.hasconfig:remote.*.url:" + std::string(c.pattern) + ".path"});
    git({"config", "--global", "includeIf.hasconfig:remote.*.url:" + std::string(c.pattern) + ".path", include.string()});
    git({"-C", dir, "remote", "remove", "origin"});
    git({"-C", dir, "remote", "add", "origin", c.url});
    bool by_git = git({"-C", dir, "config", "user.name"}) == "hit\n";
    EXPECT_EQ(remote_pattern_matches(c.pattern, c.url), by_git) << c.pattern << " against " << c.url;
    git({"config", "--global", "--unset-all", "includeif.hasconfig:remote.*.url:" + std::string(c.pattern) + ".path"});
  }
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
  write_file(home / ".ssh" / "id.pub", "ssh-ed25519 AAAA");
  bare.signing_program = "~/bin/op-ssh-sign";
  // Keys the profile no longer has must not survive a rewrite.
  write_file(includes() / "full.gitconfig", "[core]\n\tpager = less\n");

  ASSERT_TRUE(sync({full, bare}));

  std::string ssh_full = "ssh -i '" + (home / ".ssh/id_work").string() + "' -o IdentitiesOnly=yes";
  std::string signing = (home / ".ssh/id.pub").string();
  // git groups keys by section in the file, so the writing order is the entries'.
  auto written = [](const Profile& p) {
    std::string out;
    for (const auto& [k, v] : include_entries(p).entries) out += k + "=" + v + "\n";
    return out;
  };
  EXPECT_EQ(written(full) + written(bare),
            "user.name=Ana\n"
            "user.email=dev@example.org\n"
            "core.editor=code --wait\n"
            "pull.rebase=false\n"
            "core.autocrlf=input\n"
            "init.defaultBranch=main\n"
            "push.default=simple\n"
            "color.ui=auto\n"
            "core.sshCommand=" + ssh_full + "\n"
            "commit.gpgsign=false\n"
            "tag.gpgsign=false\n"
            "user.name=Bo\n"
            "user.email=dev@example.org\n"
            "core.sshCommand=ssh\n"
            "user.signingkey=" + signing + "\n"
            "gpg.format=ssh\n"
            "commit.gpgsign=true\n"
            "gpg.ssh.program=" + (home / "bin/op-ssh-sign").string() + "\n");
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
            "commit.gpgsign=false\n"
            "tag.gpgsign=false\n");
  EXPECT_EQ(git({"config", "--file", include_path("bare.gitconfig"), "--list"}),
            "user.name=Bo\n"
            "user.email=dev@example.org\n"
            "user.signingkey=" + signing + "\n"
            "core.sshcommand=ssh\n"
            "gpg.format=ssh\n"
            "commit.gpgsign=true\n"
            "gpg.ssh.program=" + (home / "bin/op-ssh-sign").string() + "\n");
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

// A file that cannot be written is never half written: a new profile gets no file and no
// rules, one that had them keeps the old file and its rules, and either is reported broken.
TEST_F(RulesTest, FailedIncludeWriteKeepsWhatWasThere) {
  // A folder in the temporary file's place: the file cannot be written.
  fs::path blocked = includes() / (".bad.gitconfig." + std::to_string(::getpid()) + ".tmp");
  std::string why = "\"Bo\": Could not write " + include_path("bad.gitconfig") + ": Is a directory";
  fs::create_directories(blocked);
  auto r = sync_rules({make("bad", " Bo ", {"~/bo"}), make("good", "Cy", {"~/cy"})});
  EXPECT_EQ(r.text(), why);
  EXPECT_THAT(r.broken, ElementsAre("\"Bo\" (~/bo): " + why));
  EXPECT_FALSE(fs::exists(includes() / "bad.gitconfig"));
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/cy/.path", include_path("good.gitconfig"))));

  fs::remove(blocked);
  Profile bo = make("bad", "Bo", {"~/bo"});
  ASSERT_TRUE(sync({bo}));
  std::string before = read_file(includes() / "bad.gitconfig");
  fs::create_directories(blocked);
  bo.email = "new@example.org";
  bo.directories->push_back("~/bo2");
  r = sync_rules({bo});
  EXPECT_FALSE(r.holds());
  EXPECT_EQ(read_file(includes() / "bad.gitconfig"), before);
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/bo/.path", include_path("bad.gitconfig"))));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(includes()))
    if (e.path() != blocked) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ElementsAre("bad.gitconfig"));
}

TEST_F(RulesTest, WithoutGitNothingChanges) {
  empty_path();
  auto r = sync({make("a", "Ana", {"~/a"}), make("b", "Bo", {"~/b"})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not read the global git configuration: Failed to run git: No such file or directory");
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
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Folder rules warning: \"Bo\": SSH key file does not exist (~/.ssh/missing)\n");
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/a/.path", include_path("a.gitconfig")),
                                       Pair("includeif.gitdir/i:~/b/.path", include_path("b.gitconfig"))));

  // Without folders too: rules left stale (here by a save whose sync never ran) go.
  ASSERT_TRUE(save_profiles({make("a", "Ana", {})}));
  resync_after_activation();
  EXPECT_TRUE(all_rules().empty());

  // An unreadable list stops it silently.
  write_file(data_dir() / "profiles.json", "{");
  fs::path log = record_git_calls();
  ::testing::internal::CaptureStderr();
  resync_after_activation();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace velmora
