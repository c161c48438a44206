// Shared fixture: every test gets its own HOME, XDG folders and git configuration, so no
// test can reach the real home folder or the real ~/.gitconfig.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// The message of a failed result, "" for a success.
std::string message_of(const auto& result) { return result ? std::string() : result.error(); }

inline std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls until `done` holds or the time is up.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class TempHome : public ::testing::Test {
 protected:
  fs::path root, home;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    home = root / "home";
    fs::create_directories(home);
    saved_path_ = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "xdg-cache").c_str(), 1);
    // Private, or the program falls back to a shared folder where a real session's running
    // Velmora listens: a test's activation must never reach it.
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
    // No test reaches the session's agent; those that need one start their own.
    ::unsetenv("SSH_AUTH_SOCK");
    ::unsetenv("APPDATA");
  }

  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The application's data folder under this test's XDG_DATA_HOME.
  fs::path data_dir() const { return root / "xdg-data" / "com.tarnwick.velmora"; }

  static void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs the real git (PATH as the test started) and answers its standard output.
  std::string git(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/git");
    auto r = run_process(args);
    return r ? r->out : std::string();
  }

  // A small shell script named `name` first on PATH, standing in for an outside program.
  fs::path fake_program(const std::string& name, const std::string& body) {
    fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::path p = bin / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    std::string path = ::getenv("PATH");
    if (!path.starts_with(bin.string() + ":")) ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    return p;
  }

  // A dotfile manager's read-only store: `file` with `text` in a folder of its own, on a
  // tmpfs mounted read-only (unmounted when the hold goes), and ~/.gitconfig a link to it.
  // Nothing where no tmpfs can be mounted (it needs root).
  struct Mounted {
    fs::path at;
    ~Mounted() { run_process({"umount", "-l", at.string()}); }
  };
  std::unique_ptr<Mounted> read_only_gitconfig(const std::string& text) {
    fs::path dir = root / "store";
    fs::create_directories(dir);
    if (run_process({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir.string()}).value_or(ProcessResult{}).exit_code != 0)
      return nullptr;
    auto held = std::make_unique<Mounted>(dir);
    write_file(dir / "gitconfig", text);
    if (run_process({"mount", "-o", "remount,ro", dir.string()}).value_or(ProcessResult{}).exit_code != 0) return nullptr;
    fs::create_symlink(dir / "gitconfig", home / ".gitconfig");
    return held;
  }

  // PATH holding only an empty folder: no outside program can be found.
  void empty_path() {
    fs::create_directories(root / "empty-bin");
    ::setenv("PATH", (root / "empty-bin").c_str(), 1);
  }

 private:
  std::string saved_path_;
};

}  // namespace velmora::testing
