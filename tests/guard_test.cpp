// The commit guard with real git: installed through the global core.hooksPath, it refuses
// commits whose identity is not the one the rules give the repository, lets the right ones
// and the repository's own hooks through, and leaves the configuration as it found it.
#include "guard.hpp"
#include "guard_install.hpp"
#include "own_hooks.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include "rules.hpp"
#include "storage.hpp"
#include "support.hpp"
#include "cli/which.hpp"
#include "cli/which_text.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using ::testing::HasSubstr;
using ::testing::Not;

class Guard : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"})
      ::unsetenv(v);
    // The hook prefers a velmora on PATH: only the one built here may answer.
    std::string kept;
    std::stringstream dirs(::getenv("PATH") ? ::getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (!dir.empty() && !fs::exists(fs::path(dir) / "velmora")) kept += (kept.empty() ? "" : ":") + dir;
    ::setenv("PATH", kept.c_str(), 1);
    git({"config", "--global", "user.name", "Home"});
    git({"config", "--global", "user.email", "home@example.com"});
    fs::create_directories(home / "work");
    Profile work{.id = "w", .name = "Work", .email = "me@work.example", .directories = std::vector<std::string>{"~/work"}};
    ASSERT_TRUE(save_profiles({work}));
    ASSERT_TRUE(sync({work}));
  }

  std::string repo(const std::string& rel) {
    fs::path dir = home / rel;
    fs::create_directories(dir);
    git({"init", "-q", dir.string()});
    return dir.string();
  }

  // A commit in `dir` with extra arguments before "commit"; its exit status and output.
  ProcessResult commit(const std::string& dir, std::vector<std::string> before = {}) {
    std::vector<std::string> args = {"/usr/bin/git", "-C", dir};
    args.insert(args.end(), before.begin(), before.end());
    for (const char* a : {"commit", "-q", "--allow-empty", "-m", "x"}) args.emplace_back(a);
    return run_process(args).value();
  }

  std::string global() const { return read_file(home / ".gitconfig"); }

  // The velmora executable run with `args`, in this test's home.
  ProcessResult velmora(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_EXE);
    return run_process(args).value();
  }

  std::string which(const fs::path& dir) {
    auto report = explain_identity(dir);
    return report ? which_text(*report) : report.error();
  }

  std::string commits(const std::string& dir) { return git({"-C", dir, "rev-list", "--count", "HEAD"}); }
};

// The current folder for one check run by hand, as git's hook has it.
struct InFolder {
  fs::path before = fs::current_path();
  explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(before); }
};

TEST_F(Guard, InstalledItRefusesEveryWayOfCommittingAsSomeoneElse) {
  std::string before = global();
  auto installed = install_guard(false, VELMORA_EXE);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->installed);
  std::string r = repo("work/app");

  auto right = commit(r);  // as the folder's profile
  EXPECT_EQ(right.exit_code, 0) << right.err;

  struct {
    const char* way;
    std::function<void()> before;
    std::vector<std::string> options;
    const char* says;
  } wrong[] = {
      {"a repository's own user.email", [&] { git({"-C", r, "config", "user.email", "me@home.example"}); }, {},
       "come from this repository's own configuration (.git/config). Fix: git config --unset user.email"},
      {"GIT_AUTHOR_EMAIL", [&] { ::setenv("GIT_AUTHOR_EMAIL", "bot@ci.example", 1); }, {},
       "comes from the environment variable GIT_AUTHOR_EMAIL. Fix: unset GIT_AUTHOR_EMAIL"},
      {"-c user.email", [] {}, {"-c", "user.email=other@example.com"},
       "come from a -c option on the git command line"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.way);
    w.before();
    auto refused = commit(r, w.options);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("but Velmora's rules give this repository profile \"Work\": Work <me@work.example>"));
    EXPECT_THAT(refused.err, HasSubstr(w.says));
    git({"-C", r, "config", "--unset", "user.email"});
    ::unsetenv("GIT_AUTHOR_EMAIL");
  }
  EXPECT_EQ(git({"-C", r, "rev-list", "--count", "HEAD"}), "1\n");
  // --no-verify skips every hook, the guard's included.
  EXPECT_EQ(commit(r, {"-c", "user.email=other@example.com"}).exit_code, 1);
  auto skipped = run_process({"/usr/bin/git", "-C", r, "-c", "user.email=o@example.com", "commit", "-q", "--allow-empty",
                              "--no-verify", "-m", "y"});
  EXPECT_EQ(skipped->exit_code, 0);

  // Outside every rule: allowed, unless strict.
  std::string loose = repo("elsewhere");
  EXPECT_EQ(commit(loose).exit_code, 0);
  ASSERT_TRUE(install_guard(true, VELMORA_EXE));
  auto strict = commit(loose);
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_THAT(strict.err, HasSubstr("no Velmora rule covers this repository"));
  EXPECT_EQ(commit(r).exit_code, 0);

  auto removed = uninstall_guard();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(removed->installed);
  EXPECT_EQ(global(), before);
  EXPECT_FALSE(fs::exists(data_dir() / "hooks"));
}

// The repository's own hooks keep working beneath the guard: a failing pre-commit still
// blocks, a passing one still runs, and other hooks run as before.
TEST_F(Guard, TheRepositorysOwnHooksStillRun) {
  std::string r = repo("work/app");
  fs::path log = root / "hook.log";
  auto hook = [&](const std::string& name, const std::string& body) {
    fs::path p = fs::path(r) / ".git" / "hooks" / name;
    write_file(p, "#!/bin/sh\necho " + name + " \"$@\" >> '" + log.string() + "'\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  };
  hook("pre-commit", "exit 0");
  hook("commit-msg", "exit 0");
  ASSERT_TRUE(install_guard(false, VELMORA_EXE));

  EXPECT_EQ(commit(r).exit_code, 0);
  EXPECT_EQ(read_file(log), "pre-commit\ncommit-msg .git/COMMIT_EDITMSG\n");

  hook("pre-commit", "echo 'own hook says no' >&2; exit 3");
  auto blocked = commit(r);
  EXPECT_NE(blocked.exit_code, 0);
  EXPECT_THAT(blocked.err, HasSubstr("own hook says no"));
}

TEST_F(Guard, AUsersOwnHooksFolderIsNeverReplaced) {
  git({"config", "--global", "core.hooksPath", "~/my-hooks"});
  std::string before = global();
  auto refused = install_guard(false, VELMORA_EXE);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Your global git configuration already has its own hooks folder (core.hooksPath = "
                             "~/my-hooks), and Velmora leaves it alone. To guard commits, add this line to the "
                             "pre-commit hook there: '" VELMORA_EXE "' guard || exit 1");
  EXPECT_EQ(global(), before);
  auto state = guard_state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->installed);
  EXPECT_EQ(state->own_hooks_path, "~/my-hooks");
  ASSERT_TRUE(uninstall_guard());
  EXPECT_EQ(global(), before);
}

// A global configuration file the guard had to create goes again with it.
TEST_F(Guard, UninstallRemovesAConfigurationFileInstallCreated) {
  fs::remove(home / ".gitconfig");
  ASSERT_TRUE(install_guard(false, VELMORA_EXE));
  EXPECT_TRUE(fs::exists(home / ".gitconfig"));
  ASSERT_TRUE(uninstall_guard());
  EXPECT_FALSE(fs::exists(home / ".gitconfig"));
}


// A commit signed with another person's key is the worst wrong identity: the include file
// that decides the profile says whether and how it signs, and the guard holds git to it.
TEST_F(Guard, SigningIsHeldToTheProfilesOwn) {
  fs::path keys = root / "keys";
  fs::create_directories(keys);
  for (const char* k : {"work", "other"})
    ASSERT_EQ(run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / k).string()})->exit_code, 0);
  std::string work_key = (keys / "work.pub").string(), other_key = (keys / "other.pub").string();
  fs::create_directories(home / "bo");
  std::vector<Profile> list{
      {.id = "w", .name = "Work", .email = "me@work.example", .signing_mode = "ssh", .signing_key = work_key,
       .directories = std::vector<std::string>{"~/work"}},
      {.id = "b", .name = "Bo", .email = "bo@bo.example", .signing_mode = "off",
       .directories = std::vector<std::string>{"~/bo"}}};
  ASSERT_TRUE(save_profiles(list));
  ASSERT_TRUE(sync(list));
  ASSERT_TRUE(install_guard(false, VELMORA_EXE));
  std::string work = repo("work/app"), bo = repo("bo/app");
  std::string global_file = (home / ".gitconfig").string();
  auto signed_head = [&](const std::string& dir) { return git({"-C", dir, "cat-file", "-p", "HEAD"}).find("\ngpgsig ") != std::string::npos; };

  struct {
    const char* what;
    std::string dir;
    std::vector<std::vector<std::string>> config;  // git config runs in the repository, undone after
    std::vector<std::string> options;
    std::vector<std::string> says;  // empty: allowed
  } cases[] = {
      {"the profile's own key", work, {}, {}, {}},
      {"a profile that does not sign", bo, {}, {}, {}},
      {"the repository signs where the profile does not", bo,
       {{"commit.gpgsign", "true"}, {"gpg.format", "ssh"}, {"user.signingkey", other_key}}, {},
       {"velmora guard: this commit would be signed with " + other_key + " (ssh), but Velmora's rules give this "
        "repository profile \"Bo\": Bo <bo@bo.example>\n  Profile \"Bo\" does not sign: commit.gpgsign comes from this "
        "repository's own configuration (.git/config). Fix: git config --unset commit.gpgsign\n"}},
      {"another key", work, {{"user.signingkey", other_key}}, {},
       {"this commit would be signed with " + other_key + " (ssh), but",
        "Profile \"Work\" signs with " + work_key + " (ssh): user.signingkey comes from this repository's own "
        "configuration (.git/config). Fix: git config --unset user.signingkey"}},
      {"another format", work, {}, {"-c", "gpg.format=openpgp"},
       {"Profile \"Work\" signs with " + work_key + " (ssh): gpg.format comes from a -c option on the git command line"}},
      {"a key standing alone is true", bo, {}, {"-c", "commit.gpgsign"},
       {"signed with gpg's default key (openpgp), but", "commit.gpgsign comes from a -c option"}},
      {"the wrong person, signing too", bo, {}, {"-c", "user.email=x@x.example", "-c", "commit.gpgsign=yes"},
       {"this commit would be made as Bo <x@x.example>, but",
        "It would also be signed with gpg's default key (openpgp), and profile \"Bo\" does not sign: commit.gpgsign "
        "comes from a -c option"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& kv : c.config) git({"-C", c.dir, "config", kv[0], kv[1]});
    std::string before = commits(c.dir);
    auto r = commit(c.dir, c.options);
    for (const auto& kv : c.config) git({"-C", c.dir, "config", "--unset", kv[0]});
    if (c.says.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(signed_head(c.dir), c.dir == work);
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(commits(c.dir), before);
    for (const auto& part : c.says) EXPECT_THAT(r.err, HasSubstr(part));
  }

  // Written after the rules, the global configuration's signing wins over theirs.
  git({"config", "--global", "commit.gpgsign", "true"});
  auto below = commit(bo);
  EXPECT_EQ(below.exit_code, 1);
  EXPECT_THAT(below.err, HasSubstr("commit.gpgsign comes from the global configuration (" + global_file +
                                   "), below the folder rules. Fix: velmora doctor says which setting to move"));
  git({"config", "--global", "--unset", "commit.gpgsign"});

  // An include file of an older Velmora says nothing about signing: nothing to compare.
  fs::path bo_include = data_dir() / "includes" / "b.gitconfig";
  git({"config", "--file", bo_include.string(), "--unset", "commit.gpgsign"});
  for (const auto& [k, v] : {std::pair{"gpg.format", "ssh"}, {"user.signingkey", other_key.c_str()}})
    git({"-C", bo, "config", k, v});
  auto older = commit(bo, {"-c", "commit.gpgsign=true"});
  EXPECT_EQ(older.exit_code, 0) << older.err;
  EXPECT_TRUE(signed_head(bo));

  // A pinned repository is held to what pin writes.
  std::string pinned = repo("elsewhere");
  auto pin = velmora({"pin", "Bo", pinned});
  ASSERT_EQ(pin.exit_code, 0) << pin.err;
  auto refused = commit(pinned, {"-c", "commit.gpgsign=true"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("Profile \"Bo\" (velmora pin) does not sign: commit.gpgsign comes from a -c option"));
  EXPECT_EQ(commit(pinned).exit_code, 0);
  EXPECT_FALSE(signed_head(pinned));
}

// git applies folder rules by where the repository is: a linked worktree in a profile's
// folder, of a repository kept elsewhere, gets no rule. The guard holds it to the folder's
// profile all the same, and `which` says why git does not.
TEST_F(Guard, AWorktreeInAProfilesFolderIsThatProfiles) {
  std::string main = repo("src/app");
  ASSERT_EQ(commit(main).exit_code, 0);
  git({"-C", main, "worktree", "add", "-q", "-b", "side", (home / "work" / "side").string()});
  std::string tree = (home / "work" / "side").string();
  std::string common = fs::canonical(home / "src" / "app" / ".git").string();
  ASSERT_TRUE(install_guard(false, VELMORA_EXE));

  auto refused = commit(tree);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err,
              HasSubstr("this commit would be made as Home <home@example.com>, but its working tree lies in the folder "
                        "~/work of profile \"Work\" (Work <me@work.example>), whose rule git does not apply here: git "
                        "decides folder rules by where the repository is: " + common + "\n"));
  EXPECT_THAT(refused.err, HasSubstr("Fix: pin the repository to the profile (velmora pin 'Work'), or keep the "
                                     "repository itself in ~/work"));
  EXPECT_THAT(which(tree), HasSubstr("\nFolder: this working tree lies in the folder ~/work of profile \"Work\", but git "
                                     "does not apply its rule here: git decides folder rules by where the repository "
                                     "is: " + common + ". Fix: pin the repository"));
  EXPECT_EQ(commit(main).exit_code, 0) << "the repository itself is no profile's";
  EXPECT_THAT(which(main), Not(HasSubstr("Folder:")));

  ASSERT_EQ(velmora({"pin", "Work", tree}).exit_code, 0);
  auto pinned = commit(tree);
  EXPECT_EQ(pinned.exit_code, 0) << pinned.err;
  EXPECT_EQ(git({"-C", tree, "log", "-1", "--format=%ae"}), "me@work.example\n");
}

// A folder reached through a link that was re-pointed: no rule text matches it any more,
// yet the folder is still the profile's.
TEST_F(Guard, RulesLeftBehindByARepointedLinkStillHoldTheFolder) {
  fs::remove_all(home / "work");
  fs::create_directories(root / "old");
  fs::create_directories(root / "new");
  fs::create_symlink(root / "old", home / "work");
  Profile work{.id = "w", .name = "Work", .email = "me@work.example", .directories = std::vector<std::string>{"~/work"}};
  ASSERT_TRUE(sync({work}));
  fs::remove(home / "work");
  fs::create_symlink(root / "new", home / "work");
  fs::create_directories(root / "new" / "app");
  std::string app = fs::canonical(root / "new" / "app").string();
  git({"init", "-q", app});
  ASSERT_TRUE(install_guard(false, VELMORA_EXE));

  auto refused = commit(app);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("but its working tree lies in the folder ~/work of profile \"Work\" (Work "
                                     "<me@work.example>), whose rule did not match: the folder rules are out of date\n"));
  EXPECT_THAT(refused.err, HasSubstr("Fix: velmora doctor --fix"));
  EXPECT_THAT(which(app), HasSubstr("\nFolder: this working tree lies in the folder ~/work of profile \"Work\", but its "
                                    "rule did not match: the folder rules are out of date. Fix: velmora doctor --fix\n"));

  velmora({"doctor", "--fix"});
  auto mended = commit(app);
  EXPECT_EQ(mended.exit_code, 0) << mended.err;
  EXPECT_EQ(git({"-C", app, "log", "-1", "--format=%ae"}), "me@work.example\n");
  EXPECT_THAT(which(app), Not(HasSubstr("Folder:")));
}

// A repository's own core.hooksPath keeps git from running Velmora's: the guard run by hand
// there says so and how to call it from that hook, and says nothing once it is called.
TEST_F(Guard, ARepositorysOwnHooksFolderIsNamedWithTheLineToAdd) {
  ASSERT_TRUE(install_guard(false, VELMORA_EXE));
  std::string r = repo("work/app");
  git({"-C", r, "config", "core.hooksPath", ".hooks"});
  fs::create_directories(fs::path(r) / ".hooks");
  EXPECT_EQ(commit(r, {"-c", "user.email=other@example.com"}).exit_code, 0) << "git runs no hook of Velmora's there";

  GuardVerdict by_hand;
  {
    InFolder here(r);
    by_hand = check_commit(false);
  }
  EXPECT_TRUE(by_hand.allowed);
  EXPECT_EQ(by_hand.note, "velmora guard: the commit guard does not run in " + r + ": its own core.hooksPath (.hooks) "
                          "replaces Velmora's hooks folder\n  Add this line to " + r + "/.hooks/pre-commit: '" VELMORA_EXE
                          "' guard || exit 1");

  write_file(fs::path(r) / ".hooks" / "pre-commit", "#!/bin/sh\n'" VELMORA_EXE "' guard || exit 1\n");
  fs::permissions(fs::path(r) / ".hooks" / "pre-commit", fs::perms::owner_all);
  EXPECT_EQ(commit(r, {"-c", "user.email=other@example.com"}).exit_code, 1) << "the line guards the commit";
  InFolder here(r);
  EXPECT_EQ(check_commit(false).note, "");
}

// The hook finds velmora on PATH, else where it was installed from; with neither it lets
// the commit through saying how to remove the guard, or, strict, refuses it.
TEST_F(Guard, TheHookSurvivesAMovedExecutable) {
  std::string r = repo("work/app");
  fs::path moved = root / "moved" / "velmora";
  fs::create_directories(moved.parent_path());
  fs::copy_file(VELMORA_EXE, moved);
  ASSERT_TRUE(install_guard(false, moved));
  fs::remove(moved);

  auto through = commit(r);
  EXPECT_EQ(through.exit_code, 0) << through.err;
  EXPECT_EQ(through.err, "velmora guard: velmora is neither on PATH nor at " + moved.string() +
                             " any more, so this commit was not checked.\n  Fix: run velmora guard install again from "
                             "where velmora is now, or remove the guard: git config --global --unset core.hooksPath\n");
  EXPECT_EQ(commits(r), "1\n");

  ASSERT_TRUE(install_guard(true, moved));
  auto strict = commit(r);
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_THAT(strict.err, HasSubstr("so this commit cannot be checked, and the guard is strict: it is refused.\n"));
  EXPECT_THAT(strict.err, HasSubstr("git config --global --unset core.hooksPath"));
  EXPECT_EQ(commits(r), "1\n");

  fs::path log = root / "called";
  fake_program("velmora", "echo \"$@\" > '" + log.string() + "'\nexit 0");
  EXPECT_EQ(commit(r).exit_code, 0);
  EXPECT_EQ(read_file(log), "guard --strict\n");
  EXPECT_EQ(commits(r), "2\n");
}

}  // namespace
}  // namespace velmora
