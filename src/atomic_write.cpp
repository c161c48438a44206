#include "atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::string system_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::expected<std::string, std::string> read_file_bounded(const fs::path& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::string text;
  char buf[65536];
  while (text.size() <= limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(system_error_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

namespace {

std::unexpected<std::string> fail(const char* prefix, int err) {
  return std::unexpected(std::string(prefix) + system_error_text(err));
}

}  // namespace

std::expected<void, std::string> write_atomic(const fs::path& target, std::string text) {
  // Only "" and a bare root have no parent folder to write into.
  if (!target.has_relative_path()) return std::unexpected("Invalid target path");
  fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");

  std::error_code ec;
  if (!fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected("Could not create directory: " + ec.message());
  }

  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
    return std::unexpected("Invalid file name");

  fs::path temp = parent / ("." + name + "." + std::to_string(::getpid()) + ".tmp");

  // The temporary name is predictable and the target may sit in a shared folder:
  // never follow a link planted at that name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail("Failed to create temp file: ", errno);

  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail("Failed to write temp file: ", err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail("Failed to sync temp file: ", err);
  }
  ::close(fd);

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("Failed to finalize write: ", err);
  }

  // The rename lives in the folder's own data: without flushing the folder, a power cut
  // could bring back the old file after we reported the save as done.
  int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("Failed to finalize write: ", errno);
  int rc = ::fsync(dir);
  int err = errno;
  ::close(dir);
  if (rc != 0 && err != EINVAL) return fail("Failed to finalize write: ", err);
  return {};
}

}  // namespace velmora
