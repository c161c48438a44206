/*
 * Reads a file in chunks of up to 64 KiB until it ends or the text has grown past the limit.
 */
#include "read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fd.hpp"
#include "os_error.hpp"

namespace velmora {

std::expected<std::string, std::string> read_file_bounded(const std::filesystem::path& path, size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(system_error_text(errno));
  std::string text;
  char buf[65536];
  // Still reads at exactly `limit` bytes: only a further read tells a file that fits from a longer
  // one.
  while (text.size() <= limit) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error_text(errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace velmora
