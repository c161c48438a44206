// Every reader of a file that a user or another program can change: only regular files,
// and never more than its bound, whatever is found at the path.
#include <sys/resource.h>
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "migrate.hpp"
#include "settings.hpp"
#include "storage.hpp"
#include "support.hpp"
#include "transfer.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Planted {
  const char* name;
  const char* found;  // as the message names it
  void (*plant)(const fs::path&);
};

const Planted kPlanted[] = {
    {"named pipe", "a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"folder", "a folder", [](const fs::path& p) { fs::create_directories(p); }},
    {"device", "a character device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
};

// A pipe nobody writes would have held the reader for ever: every reading must come back.
template <typename F>
auto promptly(F read) {
  auto answer = std::async(std::launch::async, read);
  EXPECT_EQ(answer.wait_for(10s), std::future_status::ready) << "the reader hangs";
  return answer.get();
}

class Readers : public TempHome {
 protected:
  void fresh(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p.parent_path());
  }
};

TEST_F(Readers, OnlyRegularFilesAreRead) {
  for (const auto& kind : kPlanted) {
    SCOPED_TRACE(kind.name);
    std::string found = std::string("not a regular file (found ") + kind.found + ")";

    fs::path profiles = data_dir() / "profiles.json";
    fresh(profiles);
    kind.plant(profiles);
    EXPECT_EQ(promptly([] { return load_profiles(); }).error(), "Failed to read profiles: " + profiles.string() + ": " + found);
    fs::remove_all(profiles);

    fs::path settings = data_dir() / "settings.json";
    fresh(settings);
    kind.plant(settings);
    EXPECT_EQ(promptly([] { return load_settings(); }), AppSettings{});
    fs::remove_all(settings);

    fs::path chosen = root / "chosen.json";
    fresh(chosen);
    kind.plant(chosen);
    EXPECT_EQ(promptly([&] { return read_import_file(chosen); }).error(), "Failed to read file: " + found);
  }
}

TEST_F(Readers, MigrationSkipsWhatIsNoProfileList) {
  // The first candidate is a pipe, the second a huge file: both are passed over without
  // waiting on the one or reading the other, and the third is taken.
  fs::create_directories(home / "Library/Application Support/velmora");
  ASSERT_EQ(::mkfifo((home / "Library/Application Support/velmora/profiles.json").c_str(), 0600), 0);
  fs::create_directories(home / ".config/velmora");
  write_file(home / ".config/velmora/profiles.json", "");
  fs::resize_file(home / ".config/velmora/profiles.json", 1ull << 30);  // sparse: 1 GiB of nothing
  write_file(root / "appdata/velmora/profiles.json", R"([{"id":"x","name":"Xu","email":"x@example.org"}])");
  ::setenv("APPDATA", (root / "appdata").c_str(), 1);

  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  auto migrated = promptly([] { return migrate_from_electron_if_needed(); });
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_TRUE(*migrated);
  EXPECT_EQ(load_profiles().value().at(0).name, "Xu");
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "KiB kept while reading";
}

}  // namespace
}  // namespace velmora
