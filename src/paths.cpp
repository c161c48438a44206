/*
 * Builds per-user folder paths as plain values. The data and config folders both fall back on the
 * home directory, and when no home is found the caller gets an error text instead of a path.
 */
#include "paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with a null result when the user has no entry, so both are tested.
  // pw_dir points into buf, so its text must be copied into the path before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

namespace {

// An XDG variable counts only when it holds an absolute path; anything else is ignored,
// as the XDG base-directory rules ask.
std::expected<fs::path, std::string> xdg_dir(const char* var, const char* fallback) {
  // With HOME=/home/u, a relative XDG_DATA_HOME=data is passed over and the answer is
  // /home/u/.local/share.
  if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return std::unexpected("home directory not found");
  return *home / fallback;
}

}  // namespace

std::expected<fs::path, std::string> app_data_dir() {
#ifdef __APPLE__
  auto home = home_dir();
  if (!home) return std::unexpected("home directory not found");
  return *home / "Library" / "Application Support" / kBundleId;
#else
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::unexpected(base.error());
  return *base / kBundleId;
#endif
}

std::expected<fs::path, std::string> user_config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

}  // namespace velmora
