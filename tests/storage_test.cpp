/*
 * Checks how the profile list is read from, written to and first created in a real file below a
 * temporary home. Loading is tolerant and saving is strict: a list that breaks the rules can still
 * be loaded, but it has to be corrected before it is saved. A refused save leaves the old file as
 * it was, which the tests prove by comparing its bytes before and after. The first profile is made
 * from git's global configuration when no file exists yet, and one test activates it again to show
 * that those settings survive a round trip.
 */
#include "storage.hpp"
#include "identity.hpp"

#include <gtest/gtest.h>

#include "activation.hpp"
#include "git.hpp"
#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

class Storage : public TempHome {
 protected:
  // Builds a profile that passes the rules as long as the id, name and folders given do. All of
  // them share one email address, so two with the same name are twins. Without folders the
  // optional field stays unset, which is not the same as an empty list.
  static Profile profile(std::string id, std::string name, std::vector<std::string> dirs = {}) {
    Profile p{.id = std::move(id), .name = std::move(name), .email = "a@x"};
    if (!dirs.empty()) p.directories = std::move(dirs);
    return p;
  }
  fs::path file() const { return data_dir() / "profiles.json"; }
  // Ids and names are all different, so the number of profiles is the only thing a rule can object
  // to.
  static std::vector<Profile> many(size_t n) {
    std::vector<Profile> list;
    for (size_t i = 0; i < n; ++i) list.push_back(profile(std::to_string(i), "n" + std::to_string(i)));
    return list;
  }
};

TEST_F(Storage, NoFileIsAnEmptyListAndOnlyTheDataFolderIsCreated) {
  auto list = load_profiles();
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->empty());
  // Loading creates the folder but not the file. ensure_initial_profile depends on that
  // difference, since a file with an empty list counts as a choice already made.
  EXPECT_TRUE(fs::is_directory(data_dir()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Storage, SaveWritesThePrettyFileAndLoadReadsItBack) {
  std::vector<Profile> list = {profile("1", "Work", {"~/work"}), profile("2", "Home")};
  ASSERT_TRUE(save_profiles(list));
  EXPECT_EQ(read_file(file()), profiles_to_text(list));
  // The text ends with the bracket itself; there is no line break after it.
  EXPECT_EQ(read_file(file()).back(), ']');
  EXPECT_EQ(load_profiles().value(), list);
  ASSERT_TRUE(save_profiles({}));
  EXPECT_EQ(read_file(file()), "[]");
}

TEST_F(Storage, UnreadableFilesAreReportedAndLeftAlone) {
  // An empty file is an error, not an empty list. The others are a missing email, a key given
  // twice, a byte that is not UTF-8, and an object where the list should be. The bad byte is
  // reported as a read failure, while the others get as far as the parser.
  struct {
    std::string content;
    std::string message_start;
  } cases[] = {
      {"", "Failed to parse profiles: "},
      {"[{\"id\":\"1\",\"name\":\"n\"}]", "Failed to parse profiles: "},
      {"[{\"id\":\"1\",\"name\":\"n\",\"email\":\"e\",\"id\":\"2\"}]", "Failed to parse profiles: "},
      {"[{\"id\":\"1\",\"name\":\"\xff\",\"email\":\"e\"}]", "Failed to read profiles: "},
      {"{\"profiles\":[]}", "Failed to parse profiles: "},
  };
  for (const auto& c : cases) {
    write_file(file(), c.content);
    auto r = load_profiles();
    ASSERT_FALSE(r) << c.content;
    EXPECT_TRUE(r.error().starts_with(c.message_start)) << r.error();
    // A file that can't be understood may still hold the user's data, so a failed load must not
    // replace it.
    EXPECT_EQ(read_file(file()), c.content);
  }
  fs::remove(file());
  // A folder with the file's name exists but can't be read as a file, which has to give an error
  // and not the empty list of a missing file.
  fs::create_directories(file());
  EXPECT_TRUE(load_profiles().error().starts_with("Failed to read profiles: "));
}

TEST_F(Storage, SizeLimitIsTakenFromMetadata) {
  // The blanks fill the file to exactly the limit: the two brackets take the 2 bytes subtracted
  // here. It is still a valid empty list, so the next load may fail only because of its size.
  std::string text = "[" + std::string(kMaxProfilesFileBytes - 2, ' ') + "]";
  write_file(file(), text);
  EXPECT_TRUE(load_profiles().value().empty());
  // One byte more is already too much, so the limit itself is the largest size allowed.
  write_file(file(), text + " ");
  EXPECT_EQ(load_profiles().error(), "Profiles file is too large: " + file().string());
  // A file we may not read is still refused for its size alone.
  fs::permissions(file(), fs::perms::none);
  // Opening the file before looking at its size would give a read error here instead.
  EXPECT_EQ(load_profiles().error(), "Profiles file is too large: " + file().string());
}

TEST_F(Storage, LoadingDropsOnlyAnUnknownPushDefault) {
  // A value is compared without the blanks around it but with its exact case: " simple " is known,
  // "Simple" is not. Blank and empty values are left as they are.
  write_file(file(), R"([{"id":"1","name":"n","email":"e","pushDefault":" simple "},
                         {"id":"2","name":"n","email":"e","pushDefault":"Simple"},
                         {"id":"3","name":"n","email":"e","pushDefault":"bogus"},
                         {"id":"4","name":"n","email":"e","pushDefault":"  "},
                         {"id":"5","name":"n","email":"e","pushDefault":""}])");
  auto list = load_profiles().value();
  // The stored text keeps its blanks; they are ignored for the comparison only.
  EXPECT_EQ(list[0].push_default, " simple ");
  // Only the field is dropped. The profile stays in the list, so the indexes still match the file.
  EXPECT_FALSE(list[1].push_default);
  EXPECT_FALSE(list[2].push_default);
  EXPECT_EQ(list[3].push_default, "  ");
  EXPECT_EQ(list[4].push_default, "");
}

TEST_F(Storage, SaveRefusesAndLeavesTheFileByteForByte) {
  ASSERT_TRUE(save_profiles({profile("1", "Keep")}));
  // The comparison copy is taken from a valid saved list, so a write of any kind by the cases
  // below would show.
  std::string before = read_file(file());

  // Takes the profile by value, so each case changes its own copy and base stays valid for the
  // next one.
  auto with = [](Profile p, auto change) {
    change(p);
    return p;
  };
  auto base = profile("x", "n");
  struct {
    std::vector<Profile> list;
    // The full text is compared because it is what the user gets to see: names appear without the
    // blanks around them, and control characters are written as escapes. Folders are compared
    // without regard to case or a final slash, so /Users/me/Code and /users/ME/code/ clash, and
    // the message uses the second spelling without its slash.
    std::string message;
  } cases[] = {
      {many(501), "Too many profiles (max 500)"},
      {{with(base, [](Profile& p) { p.id = "   "; })}, "Profile id is required"},
      {{with(base, [](Profile& p) { p.id = std::string(513, 'i'); })}, "Profile id is too long"},
      {{with(base, [](Profile& p) { p.email = ""; })}, "Name and email are required"},
      {{with(base, [](Profile& p) { p.description = std::string(513, 'd'); })}, "Description is too long"},
      {{with(base, [](Profile& p) { p.description = std::string("a\0b", 3); })}, "Invalid description"},
      // Field rules run in the store's own order: the editor before the key path.
      {{with(base, [](Profile& p) { p.editor = "vi\x1b"; p.ssh_key = "-x"; })}, "Invalid characters in editor command"},
      {{with(base, [](Profile& p) { p.ssh_key = "-x"; p.autocrlf = "bad"; })}, "SSH key path must not start with '-'"},
      {{with(base, [](Profile& p) { p.signing_mode = "gpg"; })}, "A signing key is required when commit signing is on"},
      {{with(base, [](Profile& p) { p.signing_mode = "ssh", p.signing_key = "key::"; })},
       "Invalid key:: signing key: the public key is missing; expected key::<type> <Base64 key> [comment], as "
       "ssh-add -L prints a key"},
      {{with(base, [](Profile& p) { p.signing_program = "-c evil"; })}, "Signing program must not start with '-'"},
      {{with(base, [](Profile& p) { p.directories = std::vector<std::string>{"rel"}; })}, "Folder path must be absolute: rel"},
      {{profile("1", " Work ", {"/Users/me/Code"}), profile("2", "Home", {"/users/ME/code/"})},
       "Folder /users/ME/code is assigned to both \"Work\" and \"Home\""},
      {{profile("1", "Solo", {"/a", "/b", "/A"})}, "Folder /A is listed twice in \"Solo\""},
      {{profile("1", "Ana", {"/b"}), with(profile("2", "Ana", {"/b"}), [](Profile& p) { p.email = "b@x"; })},
       "Folder /b is assigned to both \"Ana\" and \"Ana\""},
      // A twin: the same name and address, whatever the case and the blanks around them.
      {{profile("1", "Ana"), with(profile("2", " ana "), [](Profile& p) { p.email = "A@X"; })},
       "Profile \"ana\" <A@X> already exists (id 1)"},
      {{with(base, [](Profile& p) { p.remotes = std::vector<std::string>{" "}; })}, "Remote address must not be empty"},
      {{with(base, [](Profile& p) { p.remotes = std::vector<std::string>{"https://x/\n[core]"}; })},
       "Remote address must not contain line breaks or control characters"},
      {{with(base, [](Profile& p) { p.remotes = std::vector<std::string>{"https://x/" + std::string(503, 'r')}; })},
       "Remote address is too long (max 512)"},
      // A field's own rule answers for what it already refused; the store's rule for every
      // text catches the rest.
      {{with(base, [](Profile& p) { p.name = "n\nn"; p.email = "a\x1b@x"; })}, "Invalid characters in name or email"},
      {{with(base, [](Profile& p) { p.name = "n\tn"; })},
       "Profile \"n\\tn\": the name contains a control character (U+0009); control characters and text-direction "
       "overrides are not allowed"},
      {{with(base, [](Profile& p) { p.directories = std::vector<std::string>{"~/a\x1b" "b"}; })},
       "Unsupported characters in folder path: ~/a\\eb (the control character U+001B cannot be in a folder rule)"},
      {{with(base, [](Profile& p) { p.directories = std::vector<std::string>{"~/a\u202e" "b"}; })},
       "Profile \"n\": the folder ~/a\\u{202e}b contains a text-direction override (U+202E); control characters and "
       "text-direction overrides are not allowed"},
      {{with(base, [](Profile& p) { p.description = "two\nlines"; p.id = "x\u2066"; })},
       "Profile \"n\": the id contains a text-direction override (U+2066); control characters and text-direction "
       "overrides are not allowed"},
      {{with(base, [](Profile& p) { p.remotes = std::vector<std::string>(101, "https://x/**"); })},
       "Too many remote addresses in \"n\" (max 100)"},
      {{with(profile("1", "Work"), [](Profile& p) { p.remotes = std::vector<std::string>{"git@h:acme/**"}; }),
        with(profile("2", "Acme"), [](Profile& p) { p.remotes = std::vector<std::string>{" git@h:acme/** "}; })},
       "Remote address git@h:acme/** is assigned to both \"Work\" and \"Acme\""},
  };
  for (const auto& c : cases) {
    auto r = save_profiles(c.list);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
    // This runs after each case, so a partial write is blamed on the case that caused it.
    EXPECT_EQ(read_file(file()), before);
  }
}

// A list written before the rule still loads and shows; only saving it asks for the fix.
TEST_F(Storage, AnOlderListWithControlCharactersLoadsButIsNotSavedAgain) {
  std::string older = R"([{"id":"1","name":"Ana\u001b[2J","email":"a@x","description":"a\nb"}])";
  write_file(file(), older);
  auto list = load_profiles();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->at(0).name, "Ana\x1b[2J");
  // The message shows the character as \e, so printing the error in a terminal does not carry out
  // the sequence it complains about.
  EXPECT_EQ(save_profiles(*list).error(),
            "Profile \"Ana\\e[2J\": the name contains a control character (U+001B); control characters and "
            "text-direction overrides are not allowed");
  EXPECT_EQ(read_file(file()), older);
  list->at(0).name = "Ana";
  list->at(0).description = "a b";
  EXPECT_TRUE(save_profiles(*list));
}

TEST_F(Storage, LimitsAtTheirEdges) {
  // 500 profiles and an id of 512 characters are the largest values allowed; the table of refused
  // saves uses 501 and 513.
  EXPECT_TRUE(save_profiles(many(500)));
  EXPECT_TRUE(save_profiles({profile(std::string(512, 'i'), "n")}));

  // Folders per profile: no real user has a hundred; beyond that every save would run git
  // thousands of times.
  std::vector<std::string> folders;
  for (int i = 0; i < 100; ++i) folders.push_back("~/f" + std::to_string(i));
  EXPECT_TRUE(save_profiles({profile("a", "Ana", folders)}));
  // The 101st folder is valid and different from the others, so only the number of folders can be
  // the reason for the refusal.
  folders.push_back("~/one-more");
  EXPECT_EQ(save_profiles({profile("a", " Ana ", folders)}).error(), "Too many folders in \"Ana\" (max 100)");
}

// git before 2.36 reads a remote rule as never matching: a profile that relies on one is
// refused, with the version found, and one without remotes is not even asked about.
TEST_F(Storage, RemoteAddressesNeedAGitThatEvaluatesThem) {
  // The script answers only the version question and hands the rest to the real git. It needs the
  // full path for that, since a plain "git" could find the script again.
  fake_program("git", "[ \"$1\" = --version ] && { echo 'git version 2.35.8'; exit 0; }\nexec /usr/bin/git \"$@\"");
  Profile p = profile("a", "Acme");
  EXPECT_TRUE(save_profiles({p}));
  p.remotes = std::vector<std::string>{"https://github.com/acme/**"};
  EXPECT_EQ(save_profiles({p}).error(), "Rules by remote address need git 2.36 or later; this is git version 2.35.8");
  // 2.36.0 is the first version that is accepted. Both answers are given within one process, so a
  // version remembered from the earlier save would make the next one fail.
  fake_program("git", "[ \"$1\" = --version ] && { echo 'git version 2.36.0'; exit 0; }\nexec /usr/bin/git \"$@\"");
  EXPECT_TRUE(save_profiles({p}));
  EXPECT_NE(read_file(file()).find("\"remotes\": [\n      \"https://github.com/acme/**\"\n    ]"), std::string::npos)
      << read_file(file());
}

// An id names the profile's include file: two profiles on one file would give the folders
// of the one the identity of the other.
TEST_F(Storage, IdsThatNameOneIncludeFileAreRefused) {
  ASSERT_TRUE(save_profiles({profile("keep", "Kept")}));
  std::string before = read_file(file());
  // Characters that don't suit a file name become underscores, so "a.b" and "a_b" both lead to
  // a_b.gitconfig. The replacement goes by character and not by byte: the accented letter takes
  // two bytes in UTF-8 but gives one underscore.
  struct {
    const char *first, *second, *message;
  } cases[] = {
      {"a", "a", "Profiles \"First\" and \"Second\" have the same id"},
      {"a.b", "a_b", "Profiles \"First\" and \"Second\" have ids that name the same include file (a_b.gitconfig)"},
      {"a b", "a\u00e9b", "Profiles \"First\" and \"Second\" have ids that name the same include file (a_b.gitconfig)"},
  };
  for (const auto& c : cases) {
    // The clashing profiles have another one between them, so comparing neighbours would not be
    // enough. Their folders differ, which keeps the rule about shared folders out of the way.
    auto r = save_profiles({profile(c.first, "First", {"~/w1"}), profile("other", "Other"), profile(c.second, "Second", {"~/w2"})});
    ASSERT_FALSE(r) << c.second;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(read_file(file()), before);
  }
  // A stored file that already holds such a pair still loads, whole.
  write_file(file(), R"([{"id":"a.b","name":"First","email":"f@x"},{"id":"a_b","name":"Second","email":"s@x"}])");
  // The check belongs to saving alone; a load that refused the pair would leave the user without a
  // list to correct.
  EXPECT_EQ(load_profiles().value().size(), 2u);
}

TEST_F(Storage, FirstProfileComesFromTheGitIdentityOnce) {
  // No identity: nothing is made.
  ASSERT_TRUE(ensure_initial_profile());
  // Having no identity is not an error: the call succeeds and writes nothing, so it can still make
  // the profile later, as it does below.
  EXPECT_FALSE(fs::exists(file()));

  git({"config", "--global", "user.name", "Ana Lima"});
  git({"config", "--global", "user.email", "ana@example.com"});
  ASSERT_TRUE(ensure_initial_profile());
  auto list = load_profiles().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Ana Lima");
  EXPECT_EQ(list[0].email, "ana@example.com");
  EXPECT_EQ(list[0].description, "Automatically created profile");
  // The id is made up of 32 lowercase hexadecimal digits, so it can be used in a file name without
  // a replacement.
  EXPECT_EQ(list[0].id.size(), 32u);
  EXPECT_EQ(list[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Settings that git does not have stay unset in the profile; they are not stored as empty
  // values.
  EXPECT_FALSE(list[0].editor || list[0].pull_rebase || list[0].directories);

  // The second call finds the file and changes nothing, so it can be repeated without adding a
  // twin.
  ASSERT_TRUE(ensure_initial_profile());
  EXPECT_EQ(load_profiles().value().size(), 1u);
}

// Switching away from the first profile and back must not cost the user the editor, push
// default or SSH key they had before Velmora: the first profile takes them along.
TEST_F(Storage, FirstProfileKeepsWhatTheUserHad) {
  // The key file has to exist, because a command that names a missing key is not taken over.
  write_file(home / ".ssh/id_work", "key");
  // This is the form an activation writes itself, quotes included, so the path can be taken out
  // and later written back as the same text.
  std::string ssh = "ssh -i '" + (home / ".ssh/id_work").string() + "' -o IdentitiesOnly=yes";
  git({"config", "--global", "user.name", "Ana Lima"});
  git({"config", "--global", "user.email", "ana@example.com"});
  git({"config", "--global", "core.editor", "code --wait"});
  git({"config", "--global", "push.default", "current"});
  git({"config", "--global", "core.sshCommand", ssh});
  ASSERT_TRUE(ensure_initial_profile());
  Profile first = load_profiles().value().at(0);
  // The profile stores the editor's short name, and activation turns it back into the full
  // command. The comparison at the end proves that "--wait" is not lost on the way.
  EXPECT_EQ(first.editor, "code");
  EXPECT_EQ(first.push_default, "current");
  EXPECT_EQ(first.ssh_key, (home / ".ssh/id_work").string());

  // Away to a profile that has none of them, and back: the three keys come back as they were.
  auto keys = [&] {
    // A key that is not set adds nothing to the text, so an empty result means that all three are
    // gone.
    return git({"config", "--global", "core.editor"}) + git({"config", "--global", "push.default"}) +
           git({"config", "--global", "core.sshCommand"});
  };
  std::string had = keys();
  // This profile sets none of the three, and an activation removes such keys from the
  // configuration instead of leaving the previous values in place.
  ASSERT_TRUE(apply_profile_inner({.name = "Work", .email = "w@example.com"}).success);
  EXPECT_EQ(keys(), "");
  ASSERT_TRUE(apply_profile_inner(to_update_input(first)).success);
  EXPECT_EQ(keys(), had);
}

TEST_F(Storage, FirstProfileTakesOnlyWhatAnActivationWritesBackTheSame) {
  git({"config", "--global", "user.name", "Ana"});
  git({"config", "--global", "user.email", "ana@x"});
  // Each value fails to survive the trip through a profile for a different reason. The handwritten
  // ssh command lacks the quotes and the option of our own form; the other one has the form but
  // names no existing file.
  struct {
    const char* key;
    std::string value;
  } cases[] = {
      {"core.editor", "vim\t-p"},  // no editor a profile can name
      {"push.default", "bogus"},
      {"core.sshCommand", "ssh -i /k/id"},  // written by hand, not in our form
      {"core.sshCommand", "ssh -i '" + (home / "missing").string() + "' -o IdentitiesOnly=yes"},  // no such key
  };
  for (const auto& c : cases) {
    // Without this the file from the previous round would make ensure_initial_profile do nothing,
    // and the old profile would be checked again.
    fs::remove(file());
    // All three keys are cleared, so a value set by an earlier case can't affect this one.
    git({"config", "--global", "--unset-all", "core.editor"});
    git({"config", "--global", "--unset-all", "push.default"});
    git({"config", "--global", "--unset-all", "core.sshCommand"});
    git({"config", "--global", c.key, c.value});
    ASSERT_TRUE(ensure_initial_profile()) << c.value;
    Profile first = load_profiles().value().at(0);
    // The profile itself is still created with the name and address; only the setting that would
    // not come back the same is left out.
    EXPECT_FALSE(first.editor || first.push_default || first.ssh_key) << c.value;
  }
}

TEST_F(Storage, FirstProfileLeavesAnExistingEmptyListAlone) {
  git({"config", "--global", "user.name", "Ana"});
  git({"config", "--global", "user.email", "ana@x"});
  // The identity is set and would be enough for a profile, so the empty list in the file is the
  // only thing that prevents one. Somebody who removed the last profile does not get it back.
  ASSERT_TRUE(save_profiles({}));
  ASSERT_TRUE(ensure_initial_profile());
  EXPECT_EQ(read_file(file()), "[]");
}

TEST_F(Storage, FirstProfileWithAnIdentityTheRulesRefuseWritesNothing) {
  git({"config", "--global", "user.name", "Ana"});
  // git accepts this address without complaint, but a profile does not. The new profile goes
  // through the same rules as one entered by hand.
  git({"config", "--global", "user.email", "not-an-address"});
  EXPECT_EQ(ensure_initial_profile().error(), "Invalid email address");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Storage, DataFolderThatCannotBeCreated) {
  // A plain file in the folder's place makes creating it fail whatever rights the tests run with,
  // while removed permissions would not stop an administrator.
  write_file(root / "xdg-data", "a file where the folder should be");
  EXPECT_TRUE(load_profiles().error().starts_with("Could not create app data dir: "));
  EXPECT_TRUE(save_profiles({}).error().starts_with("Could not create app data dir: "));
}

TEST_F(Storage, RelativeXdgDataHomeIsIgnored) {
  ::setenv("XDG_DATA_HOME", "relative", 1);
  // A relative path would depend on the folder the program was started in, so the list could seem
  // to vanish from one start to the next. The standard folder below the home is used instead.
  ASSERT_TRUE(save_profiles({}));
  EXPECT_TRUE(fs::exists(home / ".local/share/com.tarnwick.velmora/profiles.json"));
}

}  // namespace
}  // namespace velmora
