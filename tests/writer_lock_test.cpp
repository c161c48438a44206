#include "writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <thread>

#include "fd.hpp"
#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WriterLockTest : public TempHome {};

TEST_F(WriterLockTest, OneWriterAtATimeAcrossProcesses) {
  // Another process (the window, a terminal command) holds it for a while.
  std::string path = (data_dir() / "writer.lock").string();
  fs::create_directories(data_dir());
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

}  // namespace
}  // namespace velmora
