#include "atomic_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <thread>
#include <vector>

#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

class AtomicWrite : public TempHome {
 protected:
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
  for (int i = 0; i < kWriters; ++i) payloads.push_back(std::string(1 << 20, static_cast<char>('a' + i)));

  for (int round = 0; round < 6; ++round) {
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

TEST_F(AtomicWrite, ReadOnlyFolderFailsBeforeTouchingTheTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::path dir = root / "ro";
  write_file(dir / "f", "old");
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(write_atomic(dir / "f", "new").error().starts_with("Failed to create temp file: "));
  EXPECT_EQ(read_file(dir / "f"), "old");
  fs::permissions(dir, fs::perms::owner_all);
}

}  // namespace
}  // namespace velmora
