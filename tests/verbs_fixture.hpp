// The terminal verbs' fixture: a temporary home, a terminal of string streams, and the
// files every verb could write, to show what a run changed.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "git.hpp"
#include "rules.hpp"
#include "storage.hpp"
#include "support.hpp"
#include "cli/verbs.hpp"

namespace velmora {

namespace fs = std::filesystem;
using testing::TempHome;
using V = VerbRequest::Verb;

inline std::vector<std::string> announced;
inline void record_announcement(std::string_view name) { announced.emplace_back(name); }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `which`'s lines about the identity, without the ones on signing, folders and the guard.
inline std::string identity_lines(const std::string& which_out) { return which_out.substr(0, which_out.find("Signing: ")); }

class Verbs : public TempHome {
 protected:
  struct Run {
    int status;
    std::string out, err;
  };

  void SetUp() override {
    TempHome::SetUp();
    announced.clear();
    ::unsetenv("NO_COLOR");
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL",
                          "GIT_DIR", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS"})
      ::unsetenv(v);
  }

  Run run(VerbRequest request, const std::string& input = "", bool interactive = false) {
    std::ostringstream out, err;
    std::istringstream in(input);
    Terminal t{out, err, in, false, interactive, record_announcement, piped, columns};
    int status = run_verb(request, t);
    return {status, out.str(), err.str()};
  }

  size_t columns = 0;   // the terminal's width the verbs are told
  bool piped = false;   // standard output is no terminal

  void identity(const std::string& name, const std::string& email) {
    git({"config", "--global", "user.name", name});
    git({"config", "--global", "user.email", email});
  }

  // Stored and their folder rules written, as a save from the window leaves them.
  void store(const std::string& json) {
    auto list = profiles_from_json(Json::parse(json));
    ASSERT_TRUE(list) << list.error();
    ASSERT_TRUE(save_profiles(*list));
    auto synced = sync(*list);
    ASSERT_TRUE(synced) << synced.error();
  }

  fs::path key(const std::string& name, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::path p = home / ".ssh" / name;
    write_file(p, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    fs::permissions(p, perms);
    return p;
  }

  // Every file the verbs could write: the global configuration and the data folder (but
  // the writer lock's empty file, which an activation that fails may leave behind).
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    files[".gitconfig"] = read_file(home / ".gitconfig");
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(data_dir(), ec))
      if (e.is_regular_file() && e.path().filename() != "writer.lock") files[e.path().string()] = read_file(e.path());
    return files;
  }

  std::string repo(const fs::path& dir) {
    fs::create_directories(dir);
    git({"init", "-q", dir.string()});
    return fs::canonical(dir).string();
  }
};

// --- the executable ---------------------------------------------------------------------

struct Captured {
  int status;
  std::string text;
};

// Runs velmora on a pseudo-terminal, typing `input`; answers what the terminal showed.
inline Captured on_terminal(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), VELMORA_EXE);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (!input.empty()) (void)::write(master, input.data(), input.size());
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace velmora
