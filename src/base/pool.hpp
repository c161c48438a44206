// Worker pools: one for command tasks, one for blocking work (git, files, ssh, network).
// The main thread never waits on either; a command task may wait on the blocking pool.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <type_traits>

namespace velmora {

// Threads are started on demand up to `max_threads` and then reused; work beyond that
// waits in order. Threads are detached: a pool lives until the process ends.
class WorkPool {
 public:
  explicit WorkPool(size_t max_threads);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // False when no thread could be started for it.
  bool submit(std::function<void()> job);
  // Blocks until no job is queued or running.
  void wait_idle();
  // No job queued or running, as of this moment.
  bool idle();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  size_t max_threads_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t running_ = 0;
};

WorkPool& command_pool();
WorkPool& blocking_pool();

// True on a pool worker and inside a `BlockingHere` scope: threads nobody waits on to
// draw, where run_blocking does its work in place rather than hand it over and wait.
bool may_block_here();
struct BlockingHere {
  BlockingHere();
  ~BlockingHere();
  BlockingHere(const BlockingHere&) = delete;
  BlockingHere& operator=(const BlockingHere&) = delete;
  bool previous;
};

// The text of a worker that ended abnormally.
std::string describe_exception(std::exception_ptr e);

// Runs `work` on the blocking pool and waits for it; where blocking is allowed, in place,
// which saves a thread and its allocator arena. A worker that throws or cannot be
// started answers "Worker failed: <description>" instead of taking the caller down.
template <typename F>
auto run_blocking(F work) -> std::expected<std::invoke_result_t<F>, std::string> {
  using T = std::invoke_result_t<F>;
  using Result = std::expected<T, std::string>;
  if (may_block_here()) {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        return Result{};
      } else {
        return Result(work());
      }
    } catch (...) {
      return std::unexpected("Worker failed: " + describe_exception(std::current_exception()));
    }
  }
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  bool started = blocking_pool().submit([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        promise->set_value(Result{});
      } else {
        promise->set_value(Result(work()));
      }
    } catch (...) {
      promise->set_value(std::unexpected("Worker failed: " + describe_exception(std::current_exception())));
    }
  });
  if (!started) return std::unexpected("Worker failed: could not start a worker thread");
  return future.get();
}

}  // namespace velmora
