// Folder-rule synchronisation for 10, 100 and 500 profiles with two folders each, against
// its floor: the same number of bare `git config` runs from a shell loop. A sync starts one
// git per include-file key, one per removed rule and one per added rule, so its cost is
// those process starts; the ratio shows what the program adds on top.
//
//   velmora_bench_rules [repetitions]   (default 3)

#include <cstdio>
#include <fstream>

#include "process.hpp"
#include "rules.hpp"
#include "support.hpp"

using namespace velmora;
using namespace bench;

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Sandbox box;
  fs::path home = box.root / "home";

  std::printf("\n%-10s %8s %12s %12s %8s\n", "profiles", "git runs", "sync ms", "floor ms", "ratio");
  for (int count : {10, 100, 500}) {
    std::vector<Profile> profiles;
    for (int i = 0; i < count; ++i) {
      auto n = std::to_string(i);
      for (auto dir : {"work-", "play-"}) fs::create_directories(home / (dir + n));
      Profile p{.id = "profile-" + n, .name = "User " + n, .email = "u" + n + "@example.com"};
      p.directories = std::vector<std::string>{"~/work-" + n, "~/play-" + n};
      profiles.push_back(std::move(p));
    }
    // The first run adds the rules; every later one removes and re-adds them all, which is
    // the steady state being measured.
    require(sync(profiles).has_value(), "first sync");
    // The floor rewrites one small file, as each of sync's runs does. Per profile: an include file of three keys (name, e-mail, the ssh fallback), two rules
    // removed and two added; plus the one listing run.
    size_t git_runs = static_cast<size_t>(count) * 7 + 1;
    std::string loop = "i=0; while [ $i -lt " + std::to_string(git_runs) +
                       " ]; do git config --file \"$HOME/floor.gitconfig\" bench.k v$i || exit 1; i=$((i+1)); done";

    Series run{"sync", [&] { require(sync(profiles).has_value(), "sync"); }};
    Series floor{"floor", [&] {
                   auto r = run_process({"/bin/sh", "-c", loop}, Output::Inherit);
                   require(r && r->exit_code == 0, "shell loop");
                 }};
    for (int i = 0; i < reps; ++i) {
      run.once();
      floor.once();
    }
    std::printf("%-10d %8zu %12.1f %12.1f %8.3f\n", count, git_runs, run.median(), floor.median(),
                run.median() / floor.median());
    fs::remove(home / "floor.gitconfig");
  }
  return 0;
}
