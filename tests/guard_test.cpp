// The commit guard with real git: installed through the global core.hooksPath, it refuses
// commits whose identity is not the one the rules give the repository, lets the right ones
// and the repository's own hooks through, and leaves the configuration as it found it.
#include "guard.hpp"

#include <gmock/gmock.h>

#include "rules.hpp"
#include "storage.hpp"
#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using ::testing::HasSubstr;

class Guard : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"})
      ::unsetenv(v);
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

}  // namespace
}  // namespace velmora
