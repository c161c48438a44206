#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(const char* prefix, int err) {
  return std::unexpected(std::string(prefix) + system_error_text(err));
}

// Striped by the target's absolute path: two targets may share a stripe, which only makes
// them take turns, while one target always maps to the same stripe.
std::mutex& target_lock(const fs::path& target) {
  static std::array<std::mutex, 32> stripes;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec).lexically_normal();
  if (ec) key = target.lexically_normal();
  return stripes[std::hash<std::string>{}(key.native()) % stripes.size()];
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
  std::lock_guard serial(target_lock(target));

  // The temporary name is predictable and the target may sit in a shared folder:
  // never follow a link planted at that name.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail("Failed to create temp file: ", errno);
  // A full disk or a failed flush must not leave half a file lying beside the target.
  auto abandon = [&](const char* prefix, int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(prefix, err);
  };

  if (int err = write_all(fd.get(), text.data(), text.size())) return abandon("Failed to write temp file: ", err);
  if (::fsync(fd.get()) != 0) return abandon("Failed to sync temp file: ", errno);
  if (fd.close() != 0) return abandon("Failed to write temp file: ", errno);

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("Failed to finalize write: ", err);
  }

  // The rename lives in the folder's own data: without flushing the folder, a power cut
  // could bring back the old file after we reported the save as done.
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail("Failed to finalize write: ", errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return fail("Failed to finalize write: ", errno);
  return {};
}

size_t remove_stale_temporary_files(const fs::path& folder) {
  size_t removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    // ".<target>.<pid>.tmp", as write_atomic names them.
    if (!name.starts_with('.') || !name.ends_with(".tmp")) continue;
    std::string_view stem(name.data(), name.size() - 4);
    auto dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == stem.size()) continue;
    std::string_view digits = stem.substr(dot + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 9) continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // Ours are from before this start (a restart keeps the process id); another living
    // process may be writing its own right now.
    bool writer_alive = pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM);
    if (writer_alive || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace velmora
