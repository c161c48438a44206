#include "base/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

namespace velmora {
namespace {

// Callers start a program, do other work while it runs, then collect it.
TEST(Process, AStartedProgramIsCollectedOrReapedWhenDropped) {
  auto running = start_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(running) << running.error();
  auto result = running->finish();
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
  EXPECT_EQ(result.exit_code, 3);

  // One that would write for ever: dropping it must neither hang nor leave a zombie.
  {
    auto endless = start_process({"yes"});
    ASSERT_TRUE(endless) << endless.error();
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto missing = start_process({"velmora-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace velmora
