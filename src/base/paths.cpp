/*
 * Works out where things live: the data, configuration and runtime folders, git's global
 * configuration file, and the program's own executables. The folder functions take an environment
 * variable first and fall back on a fixed place, usually under home_dir. Both runtime folder
 * functions go through runtime_candidate and check_private, so they agree on the path while the
 * environment stays the same. Nothing is cached, and only private_runtime_dir creates anything on
 * disk; a failure comes back as an empty optional or a message.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/os_error.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // Holds the strings that `pw` points into, so pw_dir must be copied into a path before this
  // buffer goes.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

namespace {

// An XDG variable counts only when it holds an absolute path; anything else is ignored,
// as the XDG base-directory rules ask.
std::expected<fs::path, std::string> xdg_dir(const char* var, const char* fallback) {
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

namespace {

// A folder we may trust with sockets and locks: ours, a real folder, closed to others.
std::expected<void, std::string> check_private(const fs::path& dir) {
  // lstat does not follow a link, so a symlink fails the folder test below even when it leads to a
  // private folder.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + system_error_text(errno));
  // 077 covers every group and other bit: mode 0700 passes, while 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected(dir.string() + " is not a private folder of this user");
  return {};
}

// A private XDG_RUNTIME_DIR gets a subfolder; otherwise the user id in the /tmp name keeps users
// apart.
fs::path runtime_candidate() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    if (check_private(runtime)) return fs::path(runtime) / kBundleId;
  return fs::path("/tmp") / ("velmora-" + std::to_string(::getuid()));
}

}  // namespace

std::expected<fs::path, std::string> private_runtime_dir() {
  fs::path dir = runtime_candidate();
  // An existing folder is no error here, but in /tmp anyone could have made it, so check_private
  // must still decide before the path is handed out.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(dir.string() + ": " + system_error_text(errno));
  if (auto ok = check_private(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

std::optional<fs::path> existing_private_runtime_dir() {
  fs::path dir = runtime_candidate();
  if (!check_private(dir)) return std::nullopt;
  return dir;
}

std::optional<fs::path> global_config_file() {
  if (const char* set = std::getenv("GIT_CONFIG_GLOBAL"); set && *set) return fs::path(set);
  auto home = home_dir();
  if (!home) return std::nullopt;
  fs::path dotfile = *home / ".gitconfig";
  std::error_code ec;
  if (fs::exists(dotfile, ec)) return dotfile;
  // git's second place, used only while the first does not exist.
  if (auto config = user_config_dir(); config && fs::exists(*config / "git" / "config", ec)) return *config / "git" / "config";
  // Neither file exists: the answer then names a file still to be created, so callers cannot take
  // it as present.
  return dotfile;
}

}  // namespace velmora

namespace velmora {

namespace {

bool is_program(const fs::path& p) {
  std::error_code ec;
  // The execute bit on a folder means it may be searched, so access alone would accept folders.
  return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> running_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // An update replaces the file the process was started from; the path is what counts.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(p.native()).ends_with(kDeleted))
    p = p.native().substr(0, p.native().size() - kDeleted.size());
  return p;
}

std::optional<fs::path> program_beside(const fs::path& launcher, const char* name) {
  fs::path dir = launcher.parent_path();
  // For /usr/bin/velmora this tries /usr/bin/<name>, then /usr/lib/velmora/<name>.
  for (const fs::path& candidate : {dir / name, dir.parent_path() / "lib" / "velmora" / name})
    if (is_program(candidate)) return candidate;
  return std::nullopt;
}

// The reverse of program_beside: /usr/lib/velmora/x leads to /usr/bin/velmora, unless a velmora
// program sits in x's own folder.
std::optional<fs::path> launcher_for(const fs::path& program) {
  fs::path dir = program.parent_path();
  fs::path beside = dir / "velmora";
  if (is_program(beside)) return beside;
  if (dir.filename() == "velmora" && dir.parent_path().filename() == "lib") {
    fs::path installed = dir.parent_path().parent_path() / "bin" / "velmora";
    if (is_program(installed)) return installed;
  }
  return std::nullopt;
}

std::optional<fs::path> velmora_command() {
  auto self = running_executable();
  if (!self) return std::nullopt;
  if (self->filename() == "velmora") return self;
  return launcher_for(*self);
}

std::optional<fs::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    if (::access(name.c_str(), X_OK) == 0 && fs::is_regular_file(name, ec)) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  // With "/usr/bin:/bin" the entries span 0 to 8 and 9 to 13; start then becomes 14, past the size
  // of 13, and the loop ends.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = std::min(dirs.find(':', start), dirs.size());
    fs::path candidate = fs::path(std::string(dirs.substr(start, end - start))) / name;
    std::error_code ec;
    // An empty entry is skipped, so the current folder is not searched on its account.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace velmora
