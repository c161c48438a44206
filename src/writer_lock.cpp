#include "writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "os_error.hpp"
#include "storage.hpp"

namespace velmora {

namespace {

constexpr const char* kBusyMessage =
    "Another Velmora window or command is still changing your git configuration; try again in a moment";

}  // namespace

std::expected<WriterLock, std::string> acquire_writer_lock(std::chrono::milliseconds patience) {
  static std::timed_mutex local;
  auto deadline = std::chrono::steady_clock::now() + patience;
  std::unique_lock held(local, std::defer_lock);
  if (!held.try_lock_until(deadline)) return std::unexpected(kBusyMessage);

  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto path = *dir / "writer.lock";
  Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return std::unexpected("Could not open " + path.string() + ": " + system_error_text(errno));
  // flock has no time-out of its own.
  for (auto pause = std::chrono::milliseconds(2);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected("Could not lock " + path.string() + ": " + system_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(kBusyMessage);
    std::this_thread::sleep_for(pause);
  }
  return WriterLock(std::move(held), std::move(file));
}

}  // namespace velmora
