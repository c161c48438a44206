#include "base/pool.hpp"

#include <thread>
#include <typeinfo>

namespace velmora {

namespace {
thread_local bool t_may_block = false;
}

bool may_block_here() { return t_may_block; }
BlockingHere::BlockingHere() : previous(t_may_block) { t_may_block = true; }
BlockingHere::~BlockingHere() { t_may_block = previous; }

WorkPool::WorkPool(size_t max_threads) : max_threads_(max_threads) {}

bool WorkPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  // A worker counts as idle until it wakes and takes a job, so one idle worker may already
  // be promised to an earlier job: only as many jobs as there are idle workers are covered.
  if (queue_.size() > idle_ && threads_ < max_threads_) {
    try {
      std::thread([this] { worker(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      if (threads_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  }
  changed_.notify_all();
  return true;
}

void WorkPool::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

bool WorkPool::idle() {
  std::lock_guard lock(mutex_);
  return queue_.empty() && running_ == 0;
}

void WorkPool::worker() {
  BlockingHere worker_thread;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs report their own failures; one that escapes must not end the worker.
    }
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

// Never destroyed: a worker may still be waiting on a dialog when the process ends.
WorkPool& command_pool() {
  static auto* pool = new WorkPool(16);
  return *pool;
}

WorkPool& blocking_pool() {
  static auto* pool = new WorkPool(64);
  return *pool;
}

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace velmora
