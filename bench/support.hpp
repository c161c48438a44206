// Shared by the benchmarks: a throw-away HOME and XDG folders with GIT_CONFIG_NOSYSTEM=1
// (the real home and global git configuration are never touched), and timed series that
// report medians.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct Sandbox {
  fs::path root;

  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::exit(1);
    root = tmpl;
    fs::create_directories(root / "home/.ssh");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "xdg-cache").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
    ::unsetenv("GIT_DIR");
    // Outside any repository, so git's discovery costs the same on both sides.
    fs::current_path(root);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Series {
  const char* name;
  std::function<void()> run;
  std::vector<double> ms;

  void once() {
    auto start = std::chrono::steady_clock::now();
    run();
    ms.push_back(ms_since(start));
  }
  double median() const {
    auto v = ms;
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  double min() const { return std::ranges::min(ms); }
};

// Counts the git processes `work` starts: a wrapper first on PATH notes each one, then runs
// the real git. Not for timing: the wrapper's own shell costs a process start per run.
inline size_t count_git_runs(const fs::path& root, const std::function<void()>& work) {
  fs::path bin = root / "count-bin", log = root / "git-runs";
  fs::create_directories(bin);
  {
    std::ofstream wrapper(bin / "git");
    wrapper << "#!/bin/sh\necho >> '" << log.string() << "'\nexec /usr/bin/git \"$@\"\n";
  }
  fs::permissions(bin / "git", fs::perms::owner_all);
  std::string path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  std::error_code ec;
  fs::remove(log, ec);
  work();
  ::setenv("PATH", path.c_str(), 1);
  std::ifstream in(log);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

inline void require(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
    std::exit(1);
  }
}

}  // namespace bench
