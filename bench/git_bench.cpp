// Activation and detection against their floors: the bare git runs they cannot avoid.
// An activation is one git process per key, so it should cost little more than the same
// number of `git config --global` runs from a shell loop; a detection is one list run plus
// parsing and the profile file, so little more than that one run.
//
// Runs in a throw-away HOME and XDG folders with GIT_CONFIG_NOSYSTEM=1; the real home and
// global git configuration are never touched.
//
//   velmora_bench_git [repetitions]   (default 31)

#include <benchmark/benchmark.h>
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

#include "activation.hpp"
#include "commands.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "rules.hpp"
#include "base/process.hpp"
#include "storage.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace bench;

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  Sandbox box;
  fs::path home = box.root / "home";
  std::ofstream(home / ".ssh/id_bench") << "key";
  std::ofstream(home / ".ssh/id_bench.pub") << "key";

  UpdateProfileInput input{.name = "Ana Lima",
                           .email = "ana@example.com",
                           .editor = "code",
                           .pull_rebase = true,
                           .autocrlf = "input",
                           .default_branch = "main",
                           .push_default = "simple",
                           .color_ui = "auto",
                           .ssh_key = "~/.ssh/id_bench",
                           .signing_mode = "ssh",
                           .signing_key = "~/.ssh/id_bench.pub"};
  auto changes = config_changes(input);
  require(changes.has_value(), changes ? "" : changes.error());
  const size_t git_runs = 2 + changes->size();  // identity, then one run per change

  // A realistic stored list with the active profile somewhere in the middle.
  std::vector<Profile> profiles;
  for (int i = 0; i < 20; ++i) {
    auto n = std::to_string(i);
    profiles.push_back({.id = std::string("p").append(n), .name = std::string("User ").append(n),
                        .email = std::string("u").append(n).append("@example.com"), .editor = "vim"});
  }
  profiles[12] = {.id = "active", .name = input.name, .email = input.email, .editor = "code",
                  .push_default = "simple", .ssh_key = input.ssh_key};
  require(save_profiles(profiles).has_value(), "save_profiles");

  std::string loop = "for k in";
  for (size_t i = 0; i < git_runs; ++i) loop.append(" k").append(std::to_string(i));
  loop += "; do git config --global bench.$k v || exit 1; done";

  Series activation{"activation (apply_profile_inner)", [&] {
                      auto r = apply_profile_inner(input);
                      require(r.success, r.error.value_or(""));
                    }};
  Series set_floor{"floor: git config --global x N, sh loop", [&] {
                     auto r = run_process({"/bin/sh", "-c", loop}, Output::Inherit);
                     require(r && r->exit_code == 0, "shell loop");
                   }};
  Series read{"read_active_profile", [] { benchmark::DoNotOptimize(read_active_profile()); }};
  Series detect{"detect_active_profile", [] {
                  auto a = detect_active_profile();
                  require(a.matched_profile_id == "active", "detection did not match");
                  benchmark::DoNotOptimize(a);
                }};
  Series list_floor{"floor: git config --global --list --null", [] {
                      auto r = run_process({"git", "config", "--global", "--list", "--null"});
                      require(r.has_value(), "list run");
                      benchmark::DoNotOptimize(r->out);
                    }};
  Series* all[] = {&activation, &set_floor, &read, &detect, &list_floor};

  // The whole activation of the tray and the window (lock, git, folder-rule resync) with
  // 500 profiles of two folders each whose rules are already in place: the resync only
  // lists the rules. Counted through a wrapper, then timed against the same git runs.
  fs::path home_dir = box.root / "home";
  std::vector<Profile> many;
  for (int i = 0; i < 500; ++i) {
    auto n = std::to_string(i);
    for (auto dir : {"w", "p"}) fs::create_directories(home_dir / (dir + n));
    Profile p{.id = "f" + n, .name = "Folder User " + n, .email = "f" + n + "@example.com"};
    p.directories = std::vector<std::string>{"~/w" + n, "~/p" + n};
    many.push_back(std::move(p));
  }
  many[250] = profiles[12];
  many[250].directories = std::vector<std::string>{"~/w250", "~/p250"};
  require(save_profiles(many).has_value(), "save 500 profiles");
  require(sync(many).has_value(), "first sync of 500 profiles");
  size_t full_runs = count_git_runs(box.root, [&] { require(activate_profile(input).result.success, "activation"); });
  std::string full_loop = "for k in";
  for (size_t i = 0; i < full_runs; ++i) full_loop.append(" k").append(std::to_string(i));
  full_loop += "; do git config --global bench.$k v || exit 1; done";
  Series full{"activation + resync, 500 x 2 folders", [&] { require(activate_profile(input).result.success, "activation"); }};
  Series full_floor{"floor: the same number of git runs", [&] {
                      auto r = run_process({"/bin/sh", "-c", full_loop}, Output::Inherit);
                      require(r && r->exit_code == 0, "shell loop");
                    }};
  for (int i = 0; i < std::max(3, reps / 3); ++i) {
    full.once();
    full_floor.once();
  }

  // Warm the page cache and git's own start-up once, then interleave so that drift in the
  // machine's load hits every series alike.
  for (auto* s : all) s->run();
  for (int i = 0; i < reps; ++i)
    for (auto* s : all) s->once();

  auto version = run_process({"git", "--version"});
  std::string git_version = version ? version->out.substr(0, version->out.find('\n')) : "git ?";
  std::printf("\n%s, %d repetitions each, %zu git runs per activation\n\n", git_version.c_str(), reps, git_runs);
  std::printf("%-42s %10s %10s\n", "series", "median ms", "min ms");
  for (auto* s : all) std::printf("%-42s %10.2f %10.2f\n", s->name, s->median(), s->min());
  for (auto* s : {&full, &full_floor}) std::printf("%-42s %10.2f %10.2f\n", s->name, s->median(), s->min());
  std::printf("\ngit processes for one activation with 500 x 2 folder rules in place: %zu (target at most 15)\n",
              full_runs);

  struct Ratio {
    const char* name;
    const Series& measured;
    const Series& floor;
    double target;
  } ratios[] = {
      {"activation / sh loop", activation, set_floor, 1.15},
      {"read_active_profile / one list run", read, list_floor, 1.2},
      {"detect_active_profile / one list run", detect, list_floor, 1.2},
      {"activation + resync / its git runs", full, full_floor, 1.3},
  };
  std::printf("\n%-42s %10s %10s  %s\n", "ratio of medians", "ratio", "target", "");
  for (const auto& r : ratios) {
    double ratio = r.measured.median() / r.floor.median();
    std::printf("%-42s %10.3f %10.2f  %s\n", r.name, ratio, r.target, ratio <= r.target ? "ok" : "OVER");
  }
  return 0;
}
