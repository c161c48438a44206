/*
 * Tests writing profiles to a JSON file and reading them back, with file dialogs answered from a
 * queue instead of by a person. A test queues a path on `shell` before it calls `export_profiles`
 * or `import_profiles_file`, since a dialog that finds nothing queued counts as cancelled. Results
 * have two levels: an error message for failure, and inside a success an optional that is empty
 * after a cancel. Export tests pin the text, dates and dialog settings; import tests go through a
 * fixture that writes a file, picks it and imports it, then check which records survive or which
 * message comes back.
 */
#include "transfer.hpp"

#include <gtest/gtest.h>

#include "dialog_fixture.hpp"

namespace velmora {
namespace {

using testing::TempHome;
using testing::message_of;
namespace fs = std::filesystem;
using testing::DialogTest;
using std::chrono::sys_days;
using namespace std::chrono_literals;


// 2025-03-05T07:08:09.750Z
std::chrono::system_clock::time_point march_fifth() {
  // The 750 ms are there to be lost: the expected export date ends in 09Z, neither rounded up nor
  // given a fraction.
  return sys_days{std::chrono::year{2025} / 3 / 5} + 7h + 8min + 9s + 750ms;
}

// Sets many optional fields, so the round-trip comparison fails if export or import loses one of
// them.
Profile full_profile() {
  return Profile{.id = "p1",
                 .name = "Ann Example",
                 .email = "ann@example.com",
                 .description = "work",
                 .editor = "vim",
                 .pull_rebase = false,
                 .autocrlf = "input",
                 .default_branch = "main",
                 .push_default = "simple",
                 .color_ui = "auto",
                 .ssh_key = "~/.ssh/id_work",
                 .signing_mode = "ssh",
                 .signing_key = "~/.ssh/id_work.pub",
                 .signing_program = "/opt/1Password/op-ssh-sign",
                 .directories = std::vector<std::string>{"~/work", "/srv/code"}};
}

// Only the three fields an import insists on. Tests also compare against it to show that nothing
// else was set.
Profile minimal(std::string id, std::string name = "Bo", std::string email = "bo@example.com") {
  return Profile{.id = std::move(id), .name = std::move(name), .email = std::move(email)};
}

using ExportTest = DialogTest;

TEST_F(ExportTest, WritesTheExportDocumentWhereTheUserChose) {
  // Unset fields must be left out of the document, so the two records differ: p1 shows three keys,
  // p2 also shows `directories` and `pullRebase`.
  Profile second = minimal("p2");
  second.pull_rebase = true;
  second.directories = std::vector<std::string>{"~/src"};
  // The test makes no `out` folder, so the export has to create it.
  fs::path target = root / "out" / "mine.json";
  shell.queue_dialog_answer(target);

  // The clock is passed as a function, which fixes both the date in the document and the one in
  // the suggested file name.
  auto r = export_profiles(app, {minimal("p1", "Ann", "ann@example.com"), second}, march_fifth);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, ExportResult{target.string()});
  EXPECT_EQ(dump_compact(to_json(**r)), R"({"path":")" + target.string() + R"("})");
  EXPECT_EQ(read_file(target), R"({
  "exportDate": "2025-03-05T07:08:09Z",
  "profiles": [
    {
      "email": "ann@example.com",
      "id": "p1",
      "name": "Ann"
    },
    {
      "directories": [
        "~/src"
      ],
      "email": "bo@example.com",
      "id": "p2",
      "name": "Bo",
      "pullRebase": true
    }
  ],
  "version": "1.0"
})");

  auto d = only_dialog();
  EXPECT_EQ(d.kind, FileDialog::Kind::SaveFile);
  EXPECT_EQ(d.title, "Export profiles");
  EXPECT_TRUE(is_json_filter(d.filters));
  EXPECT_EQ(d.preset_name, "git-profiles-2025-03-05.json");
  EXPECT_FALSE(d.start_folder);
}

TEST_F(ExportTest, EmptyListCancelAndWriteFailure) {
  EXPECT_EQ(message_of(export_profiles(app, {}, march_fifth)), "No profiles to export");
  // An empty list is refused before the user is asked for a file.
  EXPECT_TRUE(shell.state().dialogs.empty());

  auto cancelled = export_profiles(app, {minimal("p1")}, march_fifth);  // nothing queued: cancel
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(cancelled->has_value());

  // A regular file stands where a folder is needed, so creating `plain-file/sub` fails whatever
  // rights the tests run with, root included.
  write_file(root / "plain-file", "x");
  shell.queue_dialog_answer(root / "plain-file" / "sub" / "export.json");
  EXPECT_EQ(message_of(export_profiles(app, {minimal("p1")}, march_fifth)),
            "Could not create directory: Not a directory");
}

TEST(ExportDates, AreUtcWholeSecondsAndNeverBefore1970) {
  using std::chrono::system_clock;
  // One millisecond before 2000: rounding instead of truncating would move both the file name and
  // the date into the next year.
  auto late = sys_days{std::chrono::year{1999} / 12 / 31} + 23h + 59min + 59s + 999ms;
  EXPECT_EQ(export_file_name(late), "git-profiles-1999-12-31.json");
  EXPECT_NE(export_text({}, late).find("\"exportDate\": \"1999-12-31T23:59:59Z\""), std::string::npos);
  // 36 hours before the epoch is 1969-12-30 12:00, which is expected to be raised to the epoch
  // itself.
  auto before_epoch = system_clock::time_point{} - 36h;
  EXPECT_EQ(export_file_name(before_epoch), "git-profiles-1970-01-01.json");
  EXPECT_NE(export_text({}, before_epoch).find("\"exportDate\": \"1970-01-01T00:00:00Z\""), std::string::npos);
}

class ImportTest : public DialogTest {
 protected:
  // Imports `text` as the file the user picked.
  std::expected<std::optional<ImportFileResult>, std::string> import_text(const std::string& text) {
    // Each call overwrites the same file, so one test can import many texts in turn.
    fs::path file = root / "import.json";
    write_file(file, text);
    shell.queue_dialog_answer(file);
    return import_profiles_file(app);
  }
  // Gives "" when the import succeeds or is cancelled, so a comparison with a real message fails
  // in those cases.
  std::string import_error(const std::string& text) { return message_of(import_text(text)); }
  // A failed import is reported here and gives an empty list, so the caller's checks can go on
  // without touching a missing value.
  std::vector<Profile> imported(const std::string& text) {
    auto r = import_text(text);
    EXPECT_TRUE(r && r->has_value()) << message_of(r);
    return r && r->has_value() ? (*r)->profiles : std::vector<Profile>{};
  }
  // Joins the records as raw text without parsing them, so a test can pass incomplete ones: "A"
  // and "B" become {"version":"1.0","profiles":[A,B]}.
  static std::string file_of(const std::vector<std::string>& profiles) {
    std::string text = R"({"version":"1.0","profiles":[)";
    for (size_t i = 0; i < profiles.size(); ++i) text += (i ? "," : "") + profiles[i];
    return text + "]}";
  }
};

TEST_F(ImportTest, ReadsBackWhatExportWrote) {
  std::vector<Profile> list = {full_profile(), minimal("p2")};
  fs::path file = root / "round.json";
  shell.queue_dialog_answer(file);
  ASSERT_TRUE(export_profiles(app, list));
  // The export used up the first answer, so the same path is queued again for the open dialog.
  shell.queue_dialog_answer(file);

  auto r = import_profiles_file(app);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, (ImportFileResult{list, file.string()}));
  // The answer carries profiles in their record form, then the path.
  EXPECT_TRUE(dump_compact(to_json(**r)).starts_with(R"({"profiles":[{"id":"p1","name":"Ann Example")"));
  EXPECT_TRUE(dump_compact(to_json(**r)).ends_with(R"(],"path":")" + file.string() + R"("})"));

  auto dialogs = shell.state().dialogs;
  // Dialogs add up over the test: index 0 is the export's save dialog, index 1 the import's open
  // dialog.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].kind, FileDialog::Kind::OpenFile);
  EXPECT_EQ(dialogs[1].title, "Import profiles");
  EXPECT_TRUE(is_json_filter(dialogs[1].filters));
  EXPECT_EQ(dialogs[1].preset_name, "");
  EXPECT_FALSE(dialogs[1].start_folder);
}

TEST_F(ImportTest, CancelAnswersNothing) {
  auto r = import_profiles_file(app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
}

// A record without the `email` key refuses the whole file as invalid data, while a blank `email`
// parses and is turned down later, by name or by position counted from 1. The last case has an
// empty list as well as a bad byte, and the UTF-8 error must win.
TEST_F(ImportTest, RefusedFiles) {
  const std::string ok = R"({"id":"a","name":"A","email":"a@example.com"})";
  struct {
    std::string text, message;
    bool prefix_only = false;
  } cases[] = {
      {"[" + ok + "]", "Invalid profile file format: missing profiles array"},  // the store's own file
      {R"({"version":"1.0"})", "Invalid profile file format: missing profiles array"},
      {"not json", "Invalid JSON: ", true},
      {"", "Invalid JSON: ", true},
      {R"({"profiles":{}})", "Invalid profiles data: ", true},
      {file_of({ok, R"({"id":"b","name":"B"})"}), "Invalid profiles data: ", true},  // one bad element
      {file_of({ok, R"({"id":"b","name":"B","email":"b@x.org","pullRebase":"true"})"}), "Invalid profiles data: ",
       true},
      {file_of({}), "No valid profiles found in file"},
      {file_of({R"({"id":"  ","name":"A","email":"a@example.com"})"}),
       "No valid profiles found. Profile #1 is missing id, name, or email"},
      {file_of({R"({"id":"a","name":" Ann ","email":" ann@x.org ","editor":"emacs\u0007"})",
                R"({"id":"b","name":"B","email":""})"}),
       "No valid profiles found. Ann · ann@x.org: Invalid characters in editor command · Profile #2 is missing id, "
       "name, or email"},
      {"{\"profiles\":[],\"x\":\"\xff\"}", "Failed to read file: stream did not contain valid UTF-8"},
  };
  // With `prefix_only` the detail after the prefix is left open, but there must be some.
  for (const auto& c : cases) {
    auto message = import_error(c.text);
    if (c.prefix_only)
      EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size()) << c.text << " -> " << message;
    else
      EXPECT_EQ(message, c.message) << c.text;
  }

  shell.queue_dialog_answer(root / "nowhere.json");
  EXPECT_EQ(message_of(import_profiles_file(app)), "Failed to read file: No such file or directory");
}

TEST_F(ImportTest, UnusableProfilesAreDroppedSilentlyAndPushDefaultSanitisedFirst) {
  auto list = imported(file_of({
      R"({"id":"a","name":"Ann","email":"ann@example.com","pushDefault":"bogus"})",
      R"({"id":"b","name":"Bo","email":"  "})",
      R"({"id":"c","name":"Cy","email":"cy@example.com","editor":"emacs\u0007"})",
      R"({"id":"d","name":"Di","email":"di@example.com","pushDefault":" simple ","directories":["~/d"]})",
  }));
  // Bo falls to a blank address and Cy to the control character in the editor; the other two keep
  // their file order.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], minimal("a", "Ann", "ann@example.com"));  // "bogus" removed, not refused
  EXPECT_EQ(list[1].id, "d");
  EXPECT_EQ(list[1].push_default, " simple ");  // kept exactly as read
  EXPECT_EQ(list[1].directories, std::vector<std::string>{"~/d"});
}

TEST_F(ImportTest, SizeLimitComesFromTheFileBeforeReading) {
  const std::string head = R"({"profiles":[{"id":"a","name":"A","email":"a@example.com"}],"pad":")";
  // Pads with blanks inside the `pad` string; the 2 subtracted are the closing quote and brace.
  auto of_size = [&](size_t size) { return head + std::string(size - head.size() - 2, ' ') + "\"}"; };
  ASSERT_EQ(of_size(5'242'880).size(), 5'242'880u);
  // 5 * 1024 * 1024 = 5,242,880 bytes is still accepted; one byte more is refused.
  EXPECT_EQ(imported(of_size(5'242'880)).size(), 1u);
  EXPECT_EQ(import_error(of_size(5'242'881)), "Import file is too large (max 5 MB)");
  // A device reports no size and never ends: it is not read at all.
  shell.queue_dialog_answer(fs::path("/dev/zero"));
  EXPECT_EQ(message_of(import_profiles_file(app)), "Failed to read file: not a regular file (found a character device)");
}

TEST_F(ImportTest, AtMost500ProfilesCountedBeforeScreening) {
  auto many = [](size_t n, bool valid) {
    std::vector<std::string> list;
    for (size_t i = 0; i < n; ++i)
      list.push_back(R"({"id":")" + std::to_string(i) + R"(","name":"N","email":")" + (valid ? "n@x.org" : "") + "\"}");
    return file_of(list);
  };
  EXPECT_EQ(imported(many(500, true)).size(), 500u);
  // All 501 records lack an address, so counting after screening would give "No valid profiles
  // found" instead.
  EXPECT_EQ(import_error(many(501, false)), "Too many profiles in file (max 500)");
}
}  // namespace
}  // namespace velmora
