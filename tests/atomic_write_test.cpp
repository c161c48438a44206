#include "atomic_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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
