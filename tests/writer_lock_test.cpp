#include "writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/fd.hpp"
#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WriterLockTest : public TempHome {};

// Another process (the window, a terminal command) holds one of the locks for a while: the
// data folder's, or the git configuration's, which a process with another data folder
// (a desktop session beside a terminal) takes too.
TEST_F(WriterLockTest, OneWriterAtATimeAcrossProcesses) {
  fs::create_directories(data_dir());
  auto config_lock = config_lock_path();
  ASSERT_TRUE(config_lock) << config_lock.error();
  for (const std::string& path : {(data_dir() / "writer.lock").string(), config_lock->string()}) {
    SCOPED_TRACE(path);
    std::thread other([&] { run_process({"flock", path, "sleep", "1.5"}); });
    ASSERT_TRUE(testing::wait_for([&] {
      Fd probe(::open(path.c_str(), O_RDWR | O_CLOEXEC));
      return probe && ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0;
    }));

    auto refused = acquire_writer_lock(200ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Another Velmora window or command is still changing your git configuration; try again in a moment");
    // Waited for, it comes once the other lets go.
    auto waited = acquire_writer_lock(10s);
    EXPECT_TRUE(waited) << waited.error();
    other.join();
  }
}

// One configuration is one lock however it is reached; another configuration is another.
TEST_F(WriterLockTest, TheConfigurationLockFollowsTheFileGitWrites) {
  auto plain = config_lock_path().value();
  fs::create_directory_symlink(home, root / "linked-home");
  ::setenv("HOME", (root / "linked-home").c_str(), 1);
  EXPECT_EQ(config_lock_path().value(), plain);
  ::setenv("XDG_DATA_HOME", (root / "other-data").c_str(), 1);
  EXPECT_EQ(config_lock_path().value(), plain);
  ::setenv("GIT_CONFIG_GLOBAL", (root / "elsewhere.gitconfig").c_str(), 1);
  EXPECT_NE(config_lock_path().value(), plain);
  ::unsetenv("GIT_CONFIG_GLOBAL");
  // Only the XDG file exists: git writes that one.
  ::setenv("HOME", home.c_str(), 1);
  write_file(root / "xdg-config" / "git" / "config", "[user]\n");
  EXPECT_NE(config_lock_path().value(), plain);
}

TEST_F(WriterLockTest, ThreadsOfOneProcessTakeTurns) {
  auto first = acquire_writer_lock(1s);
  ASSERT_TRUE(first);
  std::optional<std::expected<WriterLock, std::string>> second;
  std::thread t([&] { second.emplace(acquire_writer_lock(100ms)); });
  t.join();
  EXPECT_FALSE(*second);
  { auto released = std::move(*first); }
  EXPECT_TRUE(acquire_writer_lock(1s));
}

// Each writing step takes the locks it needs; within a sequence that holds them already it
// must not wait for itself. The data folder's lock is never taken below the configuration's.
TEST_F(WriterLockTest, TakenAgainOnTheSameThreadAtNoCost) {
  auto outer = acquire_writer_lock(1s);
  ASSERT_TRUE(outer);
  {
    auto again = acquire_writer_lock(1s);
    auto config = acquire_config_lock(1s);
    EXPECT_TRUE(again);
    EXPECT_TRUE(config);
  }
  std::optional<std::expected<ConfigLock, std::string>> other;
  std::thread t([&] { other.emplace(acquire_config_lock(100ms)); });
  t.join();
  EXPECT_FALSE(*other) << "still held by the outer lock";
  { auto released = std::move(*outer); }

  auto config_only = acquire_config_lock(1s);
  ASSERT_TRUE(config_only);
  EXPECT_FALSE(acquire_writer_lock(1s));
}

}  // namespace
}  // namespace velmora
