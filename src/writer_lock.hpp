// One writer at a time, across the threads of this process and across every process of the
// user (the window, `velmora invoke`, the terminal verbs). Two locks, always taken in this
// order:
// - the data folder's ("writer.lock" in it): profiles.json, the settings and the include
//   files;
// - the global git configuration's, in the user's private runtime folder under a name drawn
//   from the configuration file's real path: two processes with different data folders (a
//   desktop session and a terminal) still share one configuration, and must not interleave
//   one profile's name with another's key.
// A sequence that writes holds them from its first write to its last. A thread that already
// holds a lock takes it again at no cost, so each writing step can take what it needs
// whether or not its caller already did.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/fd.hpp"

namespace velmora {

// Long enough for another process's activation to finish, short enough to report rather
// than hang when one is stuck.
inline constexpr std::chrono::milliseconds kWriterPatience{10'000};

// One lock held while alive; move-only, let go on the thread that took it.
class LockHold {
 public:
  LockHold() = default;
  LockHold(int* depth, std::unique_lock<std::timed_mutex> local, Fd file)
      : depth_(depth), local_(std::move(local)), file_(std::move(file)) {}
  LockHold(LockHold&& other) noexcept
      : depth_(std::exchange(other.depth_, nullptr)), local_(std::move(other.local_)), file_(std::move(other.file_)) {}
  LockHold& operator=(LockHold&&) = delete;
  ~LockHold() {
    if (depth_) --*depth_;
  }

 private:
  int* depth_ = nullptr;  // this thread's count of holds
  std::unique_lock<std::timed_mutex> local_;
  Fd file_;  // flock'ed; closing it lets go
};

// The global configuration's lock alone.
struct ConfigLock {
  LockHold held;
};

// Both, data folder first.
struct WriterLock {
  LockHold data;
  ConfigLock config;
};

// Each waits at most `patience` in all.
std::expected<WriterLock, std::string> acquire_writer_lock(std::chrono::milliseconds patience = kWriterPatience);
std::expected<ConfigLock, std::string> acquire_config_lock(std::chrono::milliseconds patience = kWriterPatience);

// The configuration lock's file: "gitconfig-<hash of the real path>.lock" in the private
// runtime folder.
std::expected<std::filesystem::path, std::string> config_lock_path();

}  // namespace velmora
