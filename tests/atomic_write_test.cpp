/*
 * Checks on a real file system that write_atomic replaces a file whole or leaves it as it was,
 * with no temporary file remaining. The fixture rebuilds the temporary file's name from the target
 * and the process id, so tests can occupy that name beforehand or look for it afterwards. Failures
 * come from real obstacles, such as a symbolic link, a folder in the way, a file size limit or
 * missing permission, and are recognised by their error text. Another test plants leftovers of
 * finished and running processes and runs the start-up sweep over them.
 */
#include "base/atomic_write.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <thread>
#include <vector>

#include "support.hpp"

extern char** environ;

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

class AtomicWrite : public TempHome {
 protected:
  // Must match the name write_atomic builds, because the checks for absence would pass for a wrong
  // name. For target /r/f.json and process id 42 it gives /r/.f.json.42.tmp.
  fs::path temp_for(const fs::path& target) const {
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  }
};

TEST_F(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  fs::path target = root / "deep" / "er" / "f.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_FALSE(fs::exists(temp_for(target)));
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, RefusesALinkPlantedAtTheTemporaryName) {
  fs::path target = root / "shared" / "export.json";
  fs::path victim = root / "victim";
  write_file(victim, "precious");
  write_file(target, "old");
  // The link takes the temporary name before the write starts. A writer that followed it would
  // overwrite the victim.
  fs::create_symlink(victim, temp_for(target));

  auto r = write_atomic(target, "attacker's choice");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create temp file: ")) << r.error();
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(target), "old");
}

TEST_F(AtomicWrite, Failures) {
  write_file(root / "blocker", "x");
  EXPECT_EQ(write_atomic("/", "x").error(), "Invalid target path");
  EXPECT_EQ(write_atomic("", "x").error(), "Invalid target path");
  EXPECT_TRUE(write_atomic(root / "blocker" / "sub" / "f", "x").error().starts_with("Could not create directory: "));
  // The byte 0xff cannot occur in UTF-8.
  EXPECT_EQ(write_atomic(root / "bad\xff.json", "x").error(), "Invalid file name");

  // The rename is the only step that touches the target: a folder in its way fails there,
  // and the temporary file is cleaned up.
  fs::create_directories(root / "dir-target" / "inside");
  auto r = write_atomic(root / "dir-target", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to finalize write: ")) << r.error();
  EXPECT_FALSE(fs::exists(temp_for(root / "dir-target")));
}

// Writers of one target in one process share the temporary file's name; overlapping, they
// would truncate and fill it together and publish a mixture.
TEST_F(AtomicWrite, ConcurrentWritesOfOneTargetPublishExactlyOneOfThem) {
  fs::path target = root / "profiles.json";
  constexpr int kWriters = 8;
  std::vector<std::string> payloads;
  // Each payload is 1 MiB of one letter, 'a' to 'h', so a mixture of two writers equals none of
  // them.
  for (int i = 0; i < kWriters; ++i) payloads.push_back(std::string(1 << 20, static_cast<char>('a' + i)));

  for (int round = 0; round < 6; ++round) {
    // A latch opens only once, hence a new one for each round.
    std::latch start(kWriters);
    std::vector<std::string> failures(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back([&, i] {
        start.arrive_and_wait();
        for (int n = 0; n < 3; ++n)
          if (auto r = write_atomic(target, payloads[i]); !r) failures[i] = r.error();
      });
    for (auto& w : writers) w.join();
    for (const auto& f : failures) EXPECT_EQ(f, "") << "round " << round;
    std::string now = read_file(target);
    EXPECT_NE(std::find(payloads.begin(), payloads.end(), now), payloads.end())
        << "round " << round << ": the file holds a mixture of " << now.size() << " bytes";
  }
  EXPECT_FALSE(fs::exists(temp_for(target)));
}

// A full disk: nothing half-written may stay beside the target.
TEST_F(AtomicWrite, AFailedWriteLeavesNoTemporaryFile) {
  fs::path target = root / "settings.json";
  write_file(target, "old");
  // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
  // the write fail with an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privileges. Both settings are
  // restored before the first assertion, which could otherwise leave the test early with the limit
  // in force.
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = write_atomic(target, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write temp file: File too large");
  EXPECT_FALSE(fs::exists(temp_for(target)));
  EXPECT_EQ(read_file(target), "old");
}

TEST_F(AtomicWrite, StartUpRemovesTheLeftoversOfWritersThatAreGone) {
  pid_t dead = 0;  // a process id nobody runs any more
  {
    // The wait below reaps the child; until then its id would still count as existing.
    posix_spawn_file_actions_t none;
    posix_spawn_file_actions_init(&none);
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ASSERT_EQ(::posix_spawnp(&dead, "true", &none, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&none);
    ::waitpid(dead, nullptr, 0);
  }
  fs::path dir = data_dir();
  auto temp = [&](const std::string& target, long pid) { return dir / ("." + target + "." + std::to_string(pid) + ".tmp"); };
  write_file(temp("profiles.json", dead), "cut short");
  // A restarted program can get its old process id again, so at start-up a file with our own id is
  // a leftover too.
  write_file(temp("settings.json", ::getpid()), "from before a restart");
  // Process 1 exists as long as the system runs.
  write_file(temp("profiles.json", 1), "another writer, still running");
  write_file(dir / ".notes.txt", "not ours");
  write_file(dir / "profiles.json", "[]");
  fs::create_directories(temp("includes", dead));  // a folder of that name is not a write

  remove_stale_temporary_files(dir);
  EXPECT_FALSE(fs::exists(temp("profiles.json", dead)));
  EXPECT_FALSE(fs::exists(temp("settings.json", ::getpid())));
  EXPECT_TRUE(fs::exists(temp("profiles.json", 1)));
  EXPECT_TRUE(fs::exists(dir / ".notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "profiles.json"));
  EXPECT_TRUE(fs::is_directory(temp("includes", dead)));
}

TEST_F(AtomicWrite, ReadOnlyFolderFailsBeforeTouchingTheTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::path dir = root / "ro";
  write_file(dir / "f", "old");
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(write_atomic(dir / "f", "new").error().starts_with("Failed to create temp file: "));
  EXPECT_EQ(read_file(dir / "f"), "old");
  // Write permission must come back before the folder's content can be deleted.
  fs::permissions(dir, fs::perms::owner_all);
}

}  // namespace
}  // namespace velmora
