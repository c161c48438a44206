// One writer of the git configuration and the include files at a time: across the threads
// of this process and across every process of the user (the window, `velmora invoke`, the
// terminal verbs). Each sequence that writes them (an activation with its resync, a save
// with its sync, start-up) holds the lock from its first write to its last, so two of them
// can never interleave and leave one profile's name beside another's key.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <string>

#include "fd.hpp"

namespace velmora {

// Long enough for another process's activation to finish, short enough to report rather
// than hang when one is stuck.
inline constexpr std::chrono::milliseconds kWriterPatience{10'000};

// Held while alive; move-only.
class WriterLock {
 public:
  WriterLock(std::unique_lock<std::timed_mutex> local, Fd file) : local_(std::move(local)), file_(std::move(file)) {}

 private:
  std::unique_lock<std::timed_mutex> local_;
  Fd file_;  // flock'ed; closing it lets go
};

// Waits at most `patience`. The lock file is "writer.lock" in the data folder.
std::expected<WriterLock, std::string> acquire_writer_lock(std::chrono::milliseconds patience = kWriterPatience);

}  // namespace velmora
