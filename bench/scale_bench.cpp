// Everything that writes or checks many include files, at 10, 100 and 500 profiles with two
// folders each, driving the real program: the first start with the list in place and nothing
// written, the first activation after it, a save that changes one profile, an import of the
// whole list into an empty home (the page drops folders: each profile brings two remote
// addresses), `doctor` and `doctor --fix` with nothing to fix. git runs are counted through a
// counting `git` first on PATH, in a run of their own; wall times are medians, the writing
// cases against a floor run alternately in the same rounds: this program started again to
// write the same bytes to the same number of files, each durable under a temporary name and
// renamed, the folders synced once. Last, the slope of each time from 10 to 100 to 500.
//
//   velmora_bench_scale VELMORA_EXE [rounds]   (default 5)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "support.hpp"

using namespace velmora;
using namespace bench;

namespace {

// The floor: `--floor SOURCE TARGET` writes every file of SOURCE (one level of folders)
// into TARGET as the program writes its own.
int floor_main(const fs::path& source, const fs::path& target) {
  std::map<fs::path, std::vector<fs::path>> by_folder;
  for (const auto& e : fs::recursive_directory_iterator(source))
    if (e.is_regular_file()) by_folder[target / fs::relative(e.path().parent_path(), source)].push_back(e.path());
  for (const auto& [folder, files] : by_folder) {
    fs::create_directories(folder);
    for (const auto& file : files) {
      std::string text;
      {
        Fd in(::open(file.c_str(), O_RDONLY));
        char buf[65536];
        for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
      }
      fs::path temp = folder / ("." + file.filename().string() + ".tmp"), to = folder / file.filename();
      Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
      if (write_all(out.get(), text.data(), text.size()) || ::fsync(out.get()) || out.close()) return 1;
      if (::rename(temp.c_str(), to.c_str())) return 1;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
    ::fsync(dir.get());
  }
  return 0;
}

Json profile_json(int i, bool folders, bool remotes) {
  auto n = std::to_string(i);
  Json p = {{"id", "profile-" + n}, {"name", "User " + n}, {"email", "u" + n + "@example.com"}, {"editor", "vim"},
            {"pullRebase", true}, {"defaultBranch", "main"}};
  if (folders) p["directories"] = Json::array({"~/work-" + n, "~/play-" + n});
  if (remotes) p["remotes"] = Json::array({"git@github.com:org" + n + "/**", "https://git.example.com/team" + n + "/**"});
  return p;
}

struct Row {
  std::string name;
  size_t git_runs = 0;
  double ms = 0, floor_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--floor") return floor_main(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: velmora_bench_scale VELMORA_EXE [rounds]\n");
    return 2;
  }
  fs::path exe = fs::absolute(argv[1]), self = fs::canonical("/proc/self/exe");
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  Sandbox box;
  fs::path home = box.root / "home", data = box.root / "xdg-data/com.tarnwick.velmora";
  auto velmora = [&](std::vector<std::string> args) {
    args.insert(args.begin(), exe.string());
    auto r = run_process(args);
    require(r && r->exit_code == 0, args[1] + " " + args[2] + ": " + (r ? r->err : r.error()));
  };
  auto wipe = [&](bool list_too) {
    std::error_code ec;
    for (const auto* f : {".gitconfig", ".gitconfig.velmora-journal"}) fs::remove(home / f, ec);
    fs::remove_all(data / "includes", ec);
    fs::remove(data / "folder-rules-state.json", ec);
    if (list_too) fs::remove(data / "profiles.json", ec);
  };
  // The files a writing case wrote (changed since `since`), for its floor to write again.
  auto keep_output = [&](const fs::path& to, fs::file_time_type since) {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to / "includes");
    auto keep = [&](const fs::path& from, const fs::path& as) {
      if (fs::is_regular_file(from, ec) && fs::last_write_time(from, ec) >= since) fs::copy_file(from, as, ec);
    };
    for (const auto& e : fs::directory_iterator(data / "includes", ec)) keep(e.path(), to / "includes" / e.path().filename());
    keep(home / ".gitconfig", to / "home.gitconfig");
    keep(data / "profiles.json", to / "profiles.json");
  };

  std::map<std::string, std::vector<double>> slopes;
  std::printf("\n%-9s %-26s %9s %10s %10s %7s\n", "profiles", "case", "git runs", "ms", "floor ms", "ratio");
  for (int count : {10, 100, 500}) {
    Json list = Json::array(), imported = Json::array();
    for (int i = 0; i < count; ++i) {
      auto n = std::to_string(i);
      for (auto dir : {"work-", "play-"}) fs::create_directories(home / (dir + n));
      list.push_back(profile_json(i, true, false));
      imported.push_back(profile_json(i, false, true));
    }
    std::string list_text = list.dump(), changed_text;
    {
      Json changed = list;
      changed[count / 2]["name"] = "Renamed";
      changed_text = Json{{"profiles", changed}}.dump();
    }
    fs::path import_file = box.root / "import.json";
    {
      // The file holds folders and remote addresses; the page keeps all but the folders.
      Json both = Json::array();
      for (int i = 0; i < count; ++i) both.push_back(profile_json(i, true, true));
      std::string text = Json{{"version", "1.0"}, {"profiles", both}}.dump();
      std::FILE* f = std::fopen(import_file.c_str(), "w");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    auto write_list = [&] {
      std::FILE* f = std::fopen((data / "profiles.json").c_str(), "w");
      std::fwrite(list_text.data(), 1, list_text.size(), f);
      std::fclose(f);
    };
    fs::create_directories(data);
    std::string first_id = "profile-0";

    struct Case {
      const char* name;
      std::function<void()> before;  // untimed
      std::function<void()> work;
      bool writes;
    };
    std::string imported_save = Json{{"profiles", imported}}.dump();
    Case cases[] = {
        {"first start", [&] { wipe(false), write_list(); },
         [&] { velmora({"invoke", "--startup", "get_profiles"}); }, true},
        {"first activation after it",
         [&] { wipe(false), write_list(), velmora({"invoke", "--startup", "get_profiles"}); },
         [&] { velmora({"use", first_id, "--yes"}); }, false},
        {"save changing one profile",
         [&] { wipe(false), write_list(), velmora({"invoke", "--startup", "get_profiles"}); },
         [&] { velmora({"invoke", "save_profiles", changed_text}); }, true},
        {"import into an empty home", [&] { wipe(true); },
         [&] {
           velmora({"invoke", "--dialog", import_file.string(), "import_profiles_file"});
           velmora({"invoke", "save_profiles", imported_save});
         },
         true},
        {"doctor", [&] { wipe(false), write_list(), velmora({"invoke", "--startup", "get_profiles"}); },
         [&] { run_process({exe.string(), "doctor"}); }, false},
        {"doctor --fix", [&] { wipe(false), write_list(), velmora({"invoke", "--startup", "get_profiles"}); },
         [&] { run_process({exe.string(), "doctor", "--fix"}); }, false},
    };
    for (auto& c : cases) {
      Row row{c.name};
      c.before();
      row.git_runs = count_git_runs(box.root, c.work);
      Series run{c.name, nullptr}, floor{"floor", nullptr};
      fs::path output = box.root / "output", floor_target = box.root / "floor-target";
      for (int i = 0; i < rounds; ++i) {
        c.before();
        run.run = c.work;
        auto since = fs::file_time_type::clock::now();
        run.once();
        if (!c.writes) continue;
        keep_output(output, since);
        std::error_code ec;
        fs::remove_all(floor_target, ec);
        floor.run = [&] {
          auto r = run_process({self.string(), "--floor", output.string(), floor_target.string()});
          require(r && r->exit_code == 0, "floor");
        };
        floor.once();
      }
      row.ms = run.median();
      row.floor_ms = c.writes ? floor.median() : 0;
      slopes[c.name].push_back(row.ms);
      if (c.writes)
        std::printf("%-9d %-26s %9zu %10.1f %10.1f %7.2f\n", count, c.name, row.git_runs, row.ms, row.floor_ms,
                    row.ms / row.floor_ms);
      else
        std::printf("%-9d %-26s %9zu %10.1f %10s %7s\n", count, c.name, row.git_runs, row.ms, "-", "-");
      std::fflush(stdout);
    }
  }
  std::printf("\nslope (ms per profile)      10 -> 100   100 -> 500\n");
  for (const auto& [name, ms] : slopes)
    std::printf("%-26s %11.2f %12.2f\n", name.c_str(), (ms[1] - ms[0]) / 90, (ms[2] - ms[1]) / 400);
  return 0;
}
