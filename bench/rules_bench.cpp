// Folder-rule synchronisation for 10, 100 and 500 profiles with two folders each. A sync
// runs git only for what changed, so two cases matter: nothing changed (the rules are only
// listed: one git run) and one profile's folders changed (that profile's two rules removed
// and two added). Each is timed against its floor, the same number of bare `git config`
// runs from a shell loop, and its git processes are counted through a wrapper on PATH.
//
//   velmora_bench_rules [repetitions]   (default 5)

#include <cstdio>

#include "base/process.hpp"
#include "rules.hpp"
#include "support.hpp"

using namespace velmora;
using namespace bench;

namespace {

std::string floor_loop(size_t runs) {
  return "i=0; while [ $i -lt " + std::to_string(runs) +
         " ]; do git config --global --null --list >/dev/null; i=$((i+1)); done";
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Sandbox box;
  fs::path home = box.root / "home";

  std::printf("\n%-9s %-22s %9s %11s %11s %8s\n", "profiles", "case", "git runs", "sync ms", "floor ms", "ratio");
  for (int count : {10, 100, 500}) {
    std::vector<Profile> profiles;
    for (int i = 0; i < count; ++i) {
      auto n = std::to_string(i);
      for (auto dir : {"work-", "play-"}) fs::create_directories(home / (dir + n));
      Profile p{.id = "profile-" + n, .name = "User " + n, .email = "u" + n + "@example.com"};
      p.directories = std::vector<std::string>{"~/work-" + n, "~/play-" + n};
      profiles.push_back(std::move(p));
    }
    require(sync(profiles).has_value(), "first sync");

    // One profile in the middle moves between two sets of folders, back and forth.
    auto& moving = profiles[static_cast<size_t>(count / 2)];
    auto folders_a = *moving.directories;
    std::vector<std::string> folders_b = {"~/moved-a", "~/moved-b"};
    bool flip = false;
    auto move_one = [&] {
      moving.directories = (flip = !flip) ? folders_b : folders_a;
      require(sync(profiles).has_value(), "sync after a move");
    };

    struct Case {
      const char* name;
      std::function<void()> work;
    } cases[] = {
        {"nothing changed", [&] { require(sync(profiles).has_value(), "sync"); }},
        {"one profile's folders", move_one},
    };
    for (const auto& c : cases) {
      size_t runs = count_git_runs(box.root, c.work);
      std::string loop = floor_loop(runs);
      Series run{c.name, c.work};
      Series floor{"floor", [&] {
                     auto r = run_process({"/bin/sh", "-c", loop}, Output::Inherit);
                     require(r && r->exit_code == 0, "shell loop");
                   }};
      for (int i = 0; i < reps; ++i) {
        run.once();
        floor.once();
      }
      std::printf("%-9d %-22s %9zu %11.1f %11.1f %8.3f\n", count, c.name, runs, run.median(), floor.median(),
                  run.median() / floor.median());
    }
  }
  return 0;
}
