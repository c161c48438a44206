// Owned file descriptors and temporary files: closed or removed when they go out of
// scope, on every path; moved but never copied.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace velmora {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // For a file written to: close reports what a delayed write error would otherwise hide.
  int close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

 private:
  int fd_ = -1;
};

// Writes all of it, through short writes and interruptions: 0, or the errno of the write
// that failed.
inline int write_all(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A file created exclusively under a unique hidden name, removed on destruction unless
// commit() says it now lives on under another name (after a rename) or must stay.
class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  TempFile& operator=(TempFile&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
      fd_ = std::move(other.fd_);
    }
    return *this;
  }
  ~TempFile() { remove(); }

  // ".<name>.<tag>-XXXXXX" in the folder of `file`, so a rename onto `file` is atomic.
  // The error is errno.
  static std::expected<TempFile, int> beside(const std::filesystem::path& file, const std::string& tag) {
    auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string name = (folder / ("." + file.filename().string() + "." + tag + "-XXXXXX")).string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    TempFile t;
    t.path_ = name;
    t.fd_.reset(fd);
    return t;
  }

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  Fd& fd() { return fd_; }
  void commit() { path_.clear(); }
  void remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    fd_.reset();
  }

 private:
  std::filesystem::path path_;
  Fd fd_;
};

}  // namespace velmora
