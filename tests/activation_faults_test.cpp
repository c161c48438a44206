// Activations from the outside, the real program against real git: one cut off between two
// of its writes (a git first on PATH stops at the N-th write of the global configuration,
// and a signal comes while it waits), and two racing from processes with different data
// folders. Held signals let an activation finish; after a SIGKILL the next Velmora command
// finishes it. No mixture of two profiles outlives the command after it.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "storage.hpp"
#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Both set every key an activation writes, so any mixture shows.
constexpr const char* kProfiles =
    R"([{"id":"alice","name":"Alice","email":"alice@example.com","editor":"vim","pullRebase":true,"autocrlf":"input",)"
    R"("defaultBranch":"main","pushDefault":"simple","colorUi":"auto","sshKey":"~/.ssh/id_alice","signingMode":"gpg",)"
    R"("signingKey":"AAAA1111"},)"
    R"({"id":"bob","name":"Bob","email":"bob@example.com","editor":"nano","pullRebase":false,"autocrlf":"false",)"
    R"("defaultBranch":"trunk","pushDefault":"current","colorUi":"never","sshKey":"~/.ssh/id_bob","signingMode":"ssh",)"
    R"("signingKey":"~/.ssh/id_bob.pub"}])";
constexpr int kWrites = 12;  // name, e-mail and ten settings

class ActivationFaults : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (const char* key : {"id_alice", "id_bob", "id_bob.pub"}) write_file(home / ".ssh" / key, "key\n");
    write_file(data_dir() / "profiles.json", kProfiles);
    bob_keys = keys_after("bob");
    ASSERT_TRUE(velmora({"use", "alice", "--yes"}).has_value());
    alice_keys = keys_after("alice");
    ASSERT_NE(alice_keys, bob_keys);
  }

  std::set<std::string> global_keys() const {
    std::set<std::string> keys;
    std::istringstream in(git({"config", "--global", "--list"}));
    for (std::string line; std::getline(in, line);) keys.insert(line);
    return keys;
  }
  std::set<std::string> keys_after(const std::string& id) {
    auto r = velmora({"use", id, "--yes"});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    return global_keys();
  }
  std::expected<ProcessResult, std::string> velmora(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_EXE);
    return run_process(args);
  }

  // Stops the N-th write of the global configuration until "go" appears. The real git
  // keeps the blocked signals it is started with; sh clears them, so it ignores them itself.
  void pause_at_write(int n) {
    fake_program("git", "trap '' INT TERM HUP\n"
                        "if [ \"$1 $2\" = 'config --global' ] && [ \"$3\" != --list ]; then\n"
                        "  n=$(( $(cat '" + (root / "count").string() + "' 2>/dev/null || echo 0) + 1 ))\n"
                        "  echo $n > '" + (root / "count").string() + "'\n"
                        "  if [ $n -eq " + std::to_string(n) + " ]; then\n"
                        "    touch '" + (root / "paused").string() + "'\n"
                        "    while [ ! -e '" + (root / "go").string() + "' ]; do sleep 0.01; done\n"
                        "  fi\n"
                        "fi\n"
                        "exec /usr/bin/git \"$@\"");
  }

  // `velmora use <id> --yes` in a process group of its own, as a terminal's job is.
  pid_t start_use(const char* id, const fs::path& data_home = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (!data_home.empty()) ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      ::execl(VELMORA_EXE, VELMORA_EXE, "use", id, "--yes", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
  }

  fs::path journal() const { return home / ".gitconfig.velmora-journal"; }

  std::set<std::string> alice_keys, bob_keys;
};

TEST_F(ActivationFaults, NoMixtureOutlivesTheNextCommand) {
  struct Case {
    int signal;
    bool to_group;  // Ctrl-C reaches the whole job, the paused git included
  } cases[] = {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, false}, {SIGKILL, true}};
  for (const auto& c : cases) {
    for (int at : {1, 2, 7, kWrites}) {
      SCOPED_TRACE(std::string(strsignal(c.signal)) + " at write " + std::to_string(at));
      ASSERT_TRUE(velmora({"use", "alice", "--yes"}).has_value());
      ASSERT_EQ(global_keys(), alice_keys);
      for (const char* f : {"count", "paused", "go"}) fs::remove(root / f);
      pause_at_write(at);

      pid_t pid = start_use("bob");
      ASSERT_TRUE(testing::wait_for([&] { return fs::exists(root / "paused"); }));
      ::kill(c.to_group ? -pid : pid, c.signal);
      write_file(root / "go", "");
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      fake_program("git", "exec /usr/bin/git \"$@\"");

      if (c.signal != SIGKILL) {
        // Held until the last write, then acted on.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(global_keys(), bob_keys);
        EXPECT_FALSE(fs::exists(journal()));
        continue;
      }
      EXPECT_TRUE(fs::exists(journal()));
      auto next = velmora({"status"});
      ASSERT_TRUE(next);
      EXPECT_EQ(next->exit_code, 0) << next->err;
      EXPECT_EQ(next->err, "velmora: finished the interrupted activation of \"Bob\"\n");
      EXPECT_EQ(global_keys(), bob_keys);
      EXPECT_FALSE(fs::exists(journal()));
      auto again = velmora({"use", "bob", "--yes"});
      ASSERT_TRUE(again);
      EXPECT_EQ(again->out, "Profile \"Bob\" is already active\n");
    }
  }
}

// A mixture left by anything else (an older version, a hand edit) still carries Bob's name:
// `use bob` looks at every key it would write, not only at the name, and repairs it.
TEST_F(ActivationFaults, UseAgainRepairsAMixture) {
  git({"config", "--global", "user.name", "Bob"});
  git({"config", "--global", "user.email", "bob@example.com"});
  auto r = velmora({"use", "bob", "--yes"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_THAT(r->out, ::testing::HasSubstr("Profile \"Bob\" activated"));
  EXPECT_EQ(global_keys(), bob_keys);
}

// A desktop session and a terminal with different data folders still write one global
// configuration: their activations take turns instead of crossing.
TEST_F(ActivationFaults, TwoDataFoldersTakeTurns) {
  fs::path other = root / "xdg-data-2";
  write_file(other / "com.tarnwick.velmora" / "profiles.json", kProfiles);
  // A slow git widens every gap between two writes.
  fake_program("git", "sleep 0.005\nexec /usr/bin/git \"$@\"");
  for (int round = 0; round < 6; ++round) {
    pid_t a = start_use(round % 2 ? "alice" : "bob");
    pid_t b = start_use(round % 2 ? "bob" : "alice", other);
    int status = 0;
    ::waitpid(a, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    ::waitpid(b, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    auto now = global_keys();
    EXPECT_TRUE(now == alice_keys || now == bob_keys) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora
