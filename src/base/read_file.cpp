#include "base/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace velmora {

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "something else";
}

std::string not_regular(mode_t mode) { return "not a regular file (found " + kind_of(mode) + ")"; }

}  // namespace

std::expected<std::string, std::string> read_file_bounded(const std::filesystem::path& path, size_t limit) {
  // A pipe or a device would block the reader, or never end: only regular files are read.
  // The metadata is asked first (a socket cannot even be opened) and again of what was
  // opened, which is what counts.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(st.st_mode));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(system_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(st.st_mode));

  std::string text;
  char buf[65536];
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
