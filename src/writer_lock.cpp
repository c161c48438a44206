/*
 * Keeps two threads or two processes from changing the data folder or the git configuration at
 * once. Each lock pairs a timed mutex for threads of this process with flock on a file for other
 * processes. A per-thread depth lets a thread that already holds a lock take it again without
 * blocking on itself. The data lock is taken before the configuration lock, and one deadline
 * covers the whole wait.
 */
#include "writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "storage.hpp"

namespace velmora {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kBusyMessage =
    "Another Velmora window or command is still changing your git configuration; try again in a moment";

std::timed_mutex data_local, config_local;
// Zero means this thread does not hold the lock. Holds point at these counters, so a hold must be
// released on the thread that took it.
thread_local int data_depth = 0, config_depth = 0;

std::expected<LockHold, std::string> take(std::timed_mutex& local, int& depth, const fs::path& path,
                                          Clock::time_point deadline) {
  // A nested hold carries no mutex and no file, only the counter. The path is not used here, which
  // is why callers may leave it empty when the depth is above zero.
  if (depth > 0) {
    ++depth;
    return LockHold(&depth, {}, Fd());
  }
  // The mutex comes first, so threads of one process queue here and only one of them polls the
  // file.
  std::unique_lock held(local, std::defer_lock);
  if (!held.try_lock_until(deadline)) return std::unexpected(kBusyMessage);
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile; a child that inherited it
  // could keep the flock alive. O_NOFOLLOW makes the open fail if the lock's own name is a
  // symbolic link.
  Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return std::unexpected("Could not open " + path.string() + ": " + system_error_text(errno));
  // flock has no time-out of its own.
  for (auto pause = std::chrono::milliseconds(2);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected("Could not lock " + path.string() + ": " + system_error_text(errno));
    // Tested after an attempt, so even a patience of zero tries once. The pauses run 2, 4, 8, 16,
    // 32 and then 50 ms, so a wait can pass the deadline by about one pause.
    if (Clock::now() >= deadline) return std::unexpected(kBusyMessage);
    std::this_thread::sleep_for(pause);
  }
  // Counted only once both locks are held; the early returns above leave the depth at zero.
  ++depth;
  return LockHold(&depth, std::move(held), std::move(file));
}

std::expected<ConfigLock, std::string> take_config(Clock::time_point deadline) {
  fs::path path;
  if (config_depth == 0) {
    auto found = config_lock_path();
    if (!found) return std::unexpected(found.error());
    path = std::move(*found);
  }
  auto held = take(config_local, config_depth, path, deadline);
  if (!held) return std::unexpected(held.error());
  return ConfigLock{std::move(*held)};
}

// FNV-1a: a stable name for a path, not a secret.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

std::expected<fs::path, std::string> config_lock_path() {
  auto file = global_config_file();
  if (!file) return std::unexpected("Could not find the global git configuration: home directory not found");
  // Spelt however it is reached (a linked home, a linked dotfile), one file is one lock.
  std::error_code ec;
  // Resolves links in the part of the path that exists, so the file need not be there yet. If that
  // fails, the path is only tidied as text.
  fs::path real = fs::weakly_canonical(fs::absolute(*file, ec), ec);
  if (ec) real = fs::absolute(*file).lexically_normal();
  auto dir = private_runtime_dir();
  if (!dir) return std::unexpected("Could not use the runtime folder " + dir.error());
  char name[40];
  // The hash is padded to 16 hex digits, so names have a fixed length that fits the 40-byte buffer
  // whatever the path's length.
  std::snprintf(name, sizeof name, "gitconfig-%016llx.lock", static_cast<unsigned long long>(fnv1a(real.native())));
  return *dir / name;
}

std::expected<WriterLock, std::string> acquire_writer_lock(std::chrono::milliseconds patience) {
  auto deadline = Clock::now() + patience;
  // Data first, always: a thread holding only the configuration's lock must not wait for
  // the data folder's, or two processes could each hold what the other waits for.
  if (config_depth > 0 && data_depth == 0)
    return std::unexpected("Could not lock the data folder: the git configuration's lock is already held");
  fs::path path;
  if (data_depth == 0) {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    path = *dir / "writer.lock";
  }
  // A patience of 5 s with 2 s spent here leaves 3 s for the configuration lock.
  auto data = take(data_local, data_depth, path, deadline);
  if (!data) return std::unexpected(data.error());
  auto config = take_config(deadline);
  // On failure the data hold goes out of scope, so the caller gets both locks or neither.
  if (!config) return std::unexpected(config.error());
  return WriterLock{std::move(*data), std::move(*config)};
}

std::expected<ConfigLock, std::string> acquire_config_lock(std::chrono::milliseconds patience) {
  // Takes no data lock, so a thread holding only this one cannot go on to acquire_writer_lock; it
  // must release it first.
  return take_config(Clock::now() + patience);
}

}  // namespace velmora
