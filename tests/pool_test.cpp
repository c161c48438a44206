#include "base/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Pools are never destroyed (their detached workers outlive them), so every test makes its
// own and lets it go with the process.
WorkPool& fresh_pool(size_t max_threads) { return *new WorkPool(max_threads); }

// The window's case: a native dialog holds one worker until the user answers it, and a
// second command sent meanwhile must not wait for that.
TEST(WorkPool, AJobSubmittedWhileAnotherBlocksRunsAtOnce) {
  // Repeated: the fault showed only when the second job came before the idle worker woke.
  for (int round = 0; round < 20; ++round) {
    WorkPool& pool = fresh_pool(8);
    ASSERT_TRUE(pool.submit([] {}));
    pool.wait_idle();  // one worker now waits, idle

    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> second;
    ASSERT_TRUE(pool.submit([released] { released.wait(); }));
    ASSERT_TRUE(pool.submit([&second] { second.set_value(); }));
    bool ran = second.get_future().wait_for(5s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(ran) << "round " << round << ": the second job waited behind the blocked one";
    pool.wait_idle();
  }
}

TEST(WorkPool, BeyondItsThreadsWorkWaitsInOrder) {
  WorkPool& pool = fresh_pool(1);
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.submit([&order, i] { order.push_back(i); }));
  pool.wait_idle();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkPool, AJobThatThrowsLeavesTheWorkerServing) {
  WorkPool& pool = fresh_pool(1);
  std::atomic<int> done = 0;
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.submit([&done] { ++done; }));
  pool.wait_idle();
  EXPECT_EQ(done, 1);
}

TEST(WorkPool, RunBlockingAnswersAWorkerFailureAsItsMessage) {
  auto value = run_blocking([] { return 42; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  auto failed = run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Worker failed: disk on fire");
}

// A thread that may block does the work itself rather than wait on another; the main
// thread (the window's) must hand it over.
TEST(WorkPool, RunBlockingRunsInPlaceOnlyWhereBlockingIsAllowed) {
  auto here = std::this_thread::get_id();
  auto thread_of_work = [] { return *run_blocking([] { return std::this_thread::get_id(); }); };
  EXPECT_NE(thread_of_work(), here);
  {
    BlockingHere scope;
    EXPECT_EQ(thread_of_work(), here);
    auto failed = run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Worker failed: disk on fire");
  }
  EXPECT_FALSE(may_block_here());

  std::promise<bool> in_place;
  WorkPool& pool = fresh_pool(2);
  ASSERT_TRUE(pool.submit([&] { in_place.set_value(thread_of_work() == std::this_thread::get_id()); }));
  EXPECT_TRUE(in_place.get_future().get());
  pool.wait_idle();
}

}  // namespace
}  // namespace velmora
