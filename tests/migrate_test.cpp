/*
 * Drives migrate_from_electron_if_needed in a temporary home. Each test lays out some mix of
 * marker, store and older profile lists, calls the migration, then checks three things that must
 * agree: the returned value, the marker's text and the stored list. True means a list was taken
 * over, and false that nothing was. A refused list or an unreadable store is an error that leaves
 * no marker, so the next start asks again.
 */
#include "migrate.hpp"

#include <gtest/gtest.h>

#include "storage.hpp"
#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

class Migrate : public TempHome {
 protected:
  fs::path candidate1() const { return home / "Library/Application Support/velmora/profiles.json"; }
  fs::path candidate2() const { return home / ".config/velmora/profiles.json"; }
  fs::path marker() const { return data_dir() / "migrated-from-electron"; }
  fs::path store() const { return data_dir() / "profiles.json"; }
  // Ids and names count up from zero, so profiles_json(2) holds p0 and p1. All share one email but
  // differ in name, which keeps them from being twins. The extra text lands inside each record
  // after the email and so has to begin with a comma.
  static std::string profiles_json(int n, const std::string& extra = "") {
    std::string text = "[";
    for (int i = 0; i < n; ++i)
      text += (i ? "," : "") + std::string(R"({"id":"p)") + std::to_string(i) + R"(","name":"n)" + std::to_string(i) + R"(","email":"a@x")" + extra + "}";
    return text + "]";
  }
};

TEST_F(Migrate, MarkerSettlesTheQuestionForGood) {
  write_file(marker(), "no-source\n");
  // A usable list is present, so only the marker can be what stops the migration.
  write_file(candidate1(), profiles_json(2));
  EXPECT_EQ(migrate_from_electron_if_needed().value(), false);
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(Migrate, NonEmptyStoreIsKept) {
  write_file(store(), profiles_json(1));
  write_file(candidate1(), profiles_json(2));
  EXPECT_EQ(migrate_from_electron_if_needed().value(), false);
  EXPECT_EQ(read_file(marker()), "skipped-existing\n");
  // The store holds one profile and the candidate two, so the count tells whose list survived.
  EXPECT_EQ(load_profiles().value().size(), 1u);
}

TEST_F(Migrate, FirstUsableCandidateReplacesAnEmptyStore) {
  // An empty list in an existing file counts as nothing to keep.
  write_file(store(), "[]");
  write_file(candidate1(), "not json");
  write_file(candidate2(), profiles_json(2));
  EXPECT_EQ(migrate_from_electron_if_needed().value(), true);
  EXPECT_EQ(read_file(marker()), "migrated\n");
  auto list = load_profiles().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, "p1");
  // Settled: another start does nothing.
  EXPECT_EQ(migrate_from_electron_if_needed().value(), false);
}

// Twins the older program let in are one profile now: the first, with the later ones' folders.
TEST_F(Migrate, TwinsBecomeTheFirstWithEveryFolder) {
  // Records a and c differ only in letter case, so they are twins, while b stands alone. Folder /w
  // is in both and is kept once, /v is appended after it, and the remote comes from c alone.
  write_file(candidate1(), R"([{"id":"a","name":"Ana","email":"ana@x","directories":["/w"]},
                               {"id":"b","name":"Bo","email":"bo@x"},
                               {"id":"c","name":"ana","email":"ANA@x","directories":["/w","/v"],"remotes":["git@h:a/**"]}])");
  EXPECT_EQ(migrate_from_electron_if_needed().value(), true);
  auto list = load_profiles().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[0].directories, (std::vector<std::string>{"/w", "/v"}));
  EXPECT_EQ(list[0].remotes, (std::vector<std::string>{"git@h:a/**"}));
}

TEST_F(Migrate, SkippedCandidatesAndTheAppDataOne) {
  write_file(candidate1(), "[]");
  // The shape is right, but the byte 0xFF never occurs in UTF-8, so this list cannot be used
  // either.
  write_file(candidate2(), "[{\"id\":\"1\",\"name\":\"\xff\",\"email\":\"a@x\"}]");
  ::setenv("APPDATA", (root / "appdata").c_str(), 1);
  write_file(root / "appdata/velmora/profiles.json", profiles_json(1));
  EXPECT_EQ(migrate_from_electron_if_needed().value(), true);
  EXPECT_EQ(load_profiles().value().size(), 1u);
}

TEST_F(Migrate, NothingToTakeOver) {
  EXPECT_EQ(migrate_from_electron_if_needed().value(), false);
  EXPECT_EQ(read_file(marker()), "no-source\n");
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(Migrate, SanitisingComesBeforeValidation) {
  // The unknown value is dropped and the profile is still taken. Validating first would have
  // refused the list for it.
  write_file(candidate1(), profiles_json(1, R"(,"pushDefault":"sideways")"));
  EXPECT_EQ(migrate_from_electron_if_needed().value(), true);
  EXPECT_FALSE(load_profiles().value()[0].push_default);
}

TEST_F(Migrate, RefusedListLeavesTheQuestionOpen) {
  // One more than the limit of 500. The second pass shows that the first failure settled nothing.
  write_file(candidate1(), profiles_json(501));
  for (int start = 0; start < 2; ++start) {
    EXPECT_EQ(migrate_from_electron_if_needed().error(), "Too many profiles (max 500)");
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(store()));
  }
}

TEST_F(Migrate, UnreadableStoreLeavesTheQuestionOpen) {
  write_file(store(), "{");
  write_file(candidate1(), profiles_json(1));
  EXPECT_TRUE(migrate_from_electron_if_needed().error().starts_with("Failed to parse profiles: "));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(read_file(store()), "{");
}

TEST_F(Migrate, MarkerThatCannotBeWritten) {
  // A folder at the temporary name makes the marker write fail.
  fs::create_directories(data_dir() / (".migrated-from-electron." + std::to_string(::getpid()) + ".tmp") / "x");
  // No candidate exists here, so the marker is what is left to write and the error is its own. The
  // inner x keeps the blocking folder from being empty.
  auto r = migrate_from_electron_if_needed();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to write migration marker: ")) << r.error();
}

}  // namespace
}  // namespace velmora
