// velmora credential: the request git sends, the answer from gh (a stand-in gh first on
// PATH: Debian's predates multiple accounts), turning it on and off in the global
// configuration, and the doctor's account checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/doctor.hpp"
#include "accounts.hpp"
#include "cli/doctor_accounts.hpp"
#include "credential_helper.hpp"
#include "credential_install.hpp"
#include "gh_accounts.hpp"
#include "storage.hpp"
#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using ::testing::HasSubstr;

// gh as the accounts need it: a token per user, a switch that rewrites hosts.yml as gh
// does (and fails for "carol"), a version; every call recorded.
constexpr const char* kGh = R"SH(echo "$*" >> "$GH_LOG"
case "$1 $2" in
  "--version ") echo "gh version ${GH_VERSION:-2.45.0} (2024-03-04)"; exit 0 ;;
  "auth token")
    [ "$5" = --user ] || exit 1
    case "$6" in alice|bob) echo "token-of-$6"; exit 0 ;; esac
    echo "no account $6 for $4" >&2; exit 1 ;;
  "auth switch")
    [ "$6" = carol ] && { echo "could not switch: keyring locked" >&2; exit 1; }
    printf '%s:\n    users:\n        alice:\n        bob:\n    user: %s\n' "$4" "$6" > "$GH_CONFIG_DIR/hosts.yml"
    exit 0 ;;
esac
exit 1)SH";

// Gives each test its own home and a stub gh whose state lives under root. Tests call the library
// in this process or start the built program as a child. Both see the same GH_CONFIG_DIR and
// GH_LOG, because a child inherits the environment set here.
class Credential : public TempHome {
 protected:
  // The base class has to run first: root, used in the lines after it, comes from there.
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(root / "gh");
    ::setenv("GH_CONFIG_DIR", (root / "gh").c_str(), 1);
    ::setenv("GH_LOG", (root / "gh.log").c_str(), 1);
    ::unsetenv("GH_VERSION");
    // Two accounts with alice active, so a switch to bob shows up as a real change in this file.
    write_file(root / "gh" / "hosts.yml", "github.com:\n    users:\n        alice:\n        bob:\n    user: alice\n");
    fake_program("gh", kGh);
  }
  // The variable is cleared before the base class tears down, so code run later in this process is
  // not pointed at this test's gh folder.
  void TearDown() override {
    ::unsetenv("GH_CONFIG_DIR");
    TempHome::TearDown();
  }
  // Runs the built program by its full path, so PATH decides only which gh it finds. A non-zero
  // exit is still a result for the test to inspect; value() throws only when there is no result at
  // all.
  ProcessResult velmora(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_EXE);
    return run_process(args).value();
  }
  // Holds one line per gh call since the test began, the arguments joined by spaces. Tests
  // therefore look for a substring rather than compare the whole log.
  std::string gh_log() { return read_file(root / "gh.log"); }
};

TEST_F(Credential, GetAnswersWithGhsTokenForTheAskedUsernameAndOtherwiseStaysSilent) {
  // An empty answer means velmora has nothing to offer, which leaves git free to ask its next
  // helper.
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {"protocol=https\nhost=github.com\nusername=bob\n\n", "username=bob\npassword=token-of-bob\n"},
      {"protocol=https\nhost=GitHub.com\nusername=alice\n", "username=alice\npassword=token-of-alice\n"},
      {"protocol=https\nhost=github.com\n\n", ""},                           // no username: gh's own choice is not ours
      {"protocol=http\nhost=github.com\nusername=bob\n\n", ""},              // not https
      {"protocol=https\nhost=git.example.com\nusername=bob\n\n", ""},        // a host gh does not know
      {"protocol=https\nhost=github.com\nusername=dave\n\n", ""},            // gh has no such account
      {"protocol=https\nhost=github.com\nusername=--help\n\n", ""},          // never an option for gh
      {"protocol=https\nhost=github.com\n\nusername=bob\n", ""},             // after the blank line: not the request
  };
  // Parsing and answering run in this process. For the second row, the host GitHub.com still finds
  // gh's github.com entry, and the stub builds the token from its sixth argument, giving
  // token-of-alice.
  for (const auto& c : cases) EXPECT_EQ(credential_answer(parse_credential_request(c.request)), c.answer) << c.request;
  // The stub reads its arguments by position: the host is the fourth and the user the sixth.
  // Another order of options would get no token from it.
  EXPECT_THAT(gh_log(), HasSubstr("auth token --hostname github.com --user bob"));

  // As git runs it, through the real program: git takes the answer and asks nobody else.
  ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
  write_file(root / "request", "protocol=https\nhost=github.com\nusername=bob\n\n");
  // Inside sh, $0 is the velmora program and $1 the request file. The empty credential.helper
  // first clears helpers from any configuration, so only velmora can answer. The leading ! makes
  // git run the value as a shell command, and the single quotes keep a path with spaces in one
  // piece.
  auto fill = run_process({"sh", "-c", "exec git -c credential.helper= -c \"credential.helper=!'$0' credential\" credential fill < \"$1\"",
                           VELMORA_EXE, (root / "request").string()})
                  .value();
  ::unsetenv("GIT_TERMINAL_PROMPT");
  EXPECT_EQ(fill.exit_code, 0) << fill.err;
  // A substring, because git also prints the protocol and host of the request it filled.
  EXPECT_THAT(fill.out, HasSubstr("username=bob\npassword=token-of-bob\n"));
}

// The edits on the text alone: where the line goes, and that taking it out gives back the
// very text it went into.
TEST(CredentialEdit, GoesBeforeGhsHelperAndComesOutWithoutATrace) {
  const std::string v = "!velmora credential";
  struct Case {
    std::string name, before, after;
  } cases[] = {
      {"gh auth setup-git",
       "[user]\n\tname = Me\n[credential \"https://github.com\"]\n\thelper = \n\thelper = !/usr/bin/gh auth git-credential\n"
       "[credential \"https://gist.github.com\"]\n\thelper = \n\thelper = !/usr/bin/gh auth git-credential\n",
       "[user]\n\tname = Me\n[credential \"https://github.com\"]\n\thelper = \n\thelper = !velmora credential\n"
       "\thelper = !/usr/bin/gh auth git-credential\n[credential \"https://gist.github.com\"]\n\thelper = \n"
       "\thelper = !velmora credential\n\thelper = !/usr/bin/gh auth git-credential\n"},
      {"gh for every host, no final line break",
       "[Credential]\n    helper = store\n    helper = \"!gh auth git-credential\"",
       "[Credential]\n    helper = store\n\thelper = !velmora credential\n    helper = \"!gh auth git-credential\""},
      {"no gh: a section of its own, first",
       "[credential]\n\thelper = cache\n", "[credential]\n\thelper = !velmora credential\n[credential]\n\thelper = cache\n"},
      {"an empty file", "", "[credential]\n\thelper = !velmora credential\n"},
  };
  for (const auto& c : cases) {
    // The edit carries the new text and whether a section had to be made for the line. Removal
    // needs that flag later, since the text alone cannot tell a made section from one the user
    // wrote.
    HelperEdit edit = insert_credential_helper(c.before, v);
    EXPECT_EQ(edit.text, c.after) << c.name;
    EXPECT_EQ(insert_credential_helper(edit.text, v).text, edit.text) << c.name << ": installed twice";
    // For the empty file, created_section lets the header go with the helper line, which leaves ""
    // again. In the row without a final line break, that missing break has to survive the round
    // trip too.
    EXPECT_EQ(remove_credential_helper(edit.text, edit.created_section), c.before) << c.name;
  }
  // Something the user added to the section made for it since: the section stays, with it.
  EXPECT_EQ(remove_credential_helper("[credential]\n\thelper = !velmora credential\n\tuseHttpPath = true\n", true),
            "[credential]\n\tuseHttpPath = true\n");
  // Wherever velmora lived when it was installed.
  EXPECT_TRUE(is_velmora_helper("!'/opt/my tools/velmora' credential"));
  EXPECT_FALSE(is_velmora_helper("!/usr/bin/gh auth git-credential"));
  // The program's whole name has to match: this one merely begins with velmora, and uninstalling
  // must not remove it.
  EXPECT_FALSE(is_velmora_helper("!velmora-other credential"));
}

// The user's own settings around it, the configuration a link into a dotfiles folder (git
// writes the link's target and keeps the link): install asks velmora before gh, uninstall
// gives the file back byte for byte.
TEST_F(Credential, InstallPutsItBeforeGhAndUninstallGivesTheFileBackByteForByte) {
  // Details that a rewrite through a formatter would lose: a comment, "helper =" with no space
  // after it, and a general credential section after the one for the host.
  const std::string own =
      "# my settings\n[user]\n\tname = Me\n\temail = me@example.com\n[credential \"https://github.com\"]\n"
      "\thelper =\n\thelper = !/usr/bin/gh auth git-credential\n[credential]\n\thelper = store\n\tusername = me\n"
      "[alias]\n\tst = status\n";
  write_file(root / "dotfiles" / "gitconfig", own);
  // A second copy that no command touches, for the comparison at the end.
  write_file(root / "before", own);
  ::chmod((root / "dotfiles" / "gitconfig").c_str(), 0640);
  fs::create_symlink(root / "dotfiles" / "gitconfig", home / ".gitconfig");

  auto on = velmora({"credential", "install"});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  EXPECT_THAT(on.out, HasSubstr("velmora credential is on in ~/.gitconfig, asked before gh's helper for https://github.com"));
  EXPECT_TRUE(fs::is_symlink(home / ".gitconfig"));
  // Git prints one value per line in the order it asks. The first line is the empty value that
  // resets the list, so velmora has to stand after it, or it would be cleared along with the
  // earlier helpers.
  auto helpers = git({"config", "--global", "--get-all", "credential.https://github.com.helper"});
  EXPECT_EQ(helpers, std::string("\n!'") + VELMORA_EXE + "' credential\n!/usr/bin/gh auth git-credential\n");
  // The 0640 set above has to survive: a file replaced by a fresh one would otherwise take its
  // mode from the umask.
  EXPECT_EQ(fs::status(root / "dotfiles" / "gitconfig").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The comparison after uninstalling depends on this too: a second helper line left behind would
  // make the files differ.
  EXPECT_EQ(velmora({"credential", "install"}).exit_code, 0);  // twice is once

  auto off = velmora({"credential", "uninstall"});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_THAT(off.out, HasSubstr("velmora credential is off"));
  // cmp exits with 0 only when both files have the same bytes.
  EXPECT_EQ(run_process({"cmp", (root / "before").string(), (root / "dotfiles" / "gitconfig").string()})->exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(home / ".gitconfig"));
  // Git takes this lock before writing the file, so one left behind would make every later git
  // config write fail.
  EXPECT_FALSE(fs::exists(root / "dotfiles" / "gitconfig.lock"));
}

TEST_F(Credential, AFileItMadeGoesAgainAndTheWindowHearsWhyItCannotBeTurnedOn) {
  // There is no global configuration yet, so install has to create the file. The uninstall below
  // must then delete it rather than leave it empty.
  ASSERT_EQ(velmora({"credential", "install"}).exit_code, 0);
  EXPECT_EQ(read_file(home / ".gitconfig"), "[credential]\n\thelper = !'" + std::string(VELMORA_EXE) + "' credential\n");
  ASSERT_EQ(velmora({"credential", "uninstall"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(home / ".gitconfig"));

  // Without gh there is nothing to hand git: refused, and the window knows beforehand.
  fs::remove(root / "bin" / "gh");
  auto got = run_process({VELMORA_EXE, "invoke", "get_credential_helper"}).value();
  EXPECT_THAT(got.out, HasSubstr("\"installed\":false"));
  EXPECT_THAT(got.out, HasSubstr("The GitHub CLI (gh) is not installed"));
  // The window's call reports its failure on standard output, where the answer is read, as well as
  // through the exit code.
  auto set = run_process({VELMORA_EXE, "invoke", "set_credential_helper", R"({"enabled":true})"}).value();
  EXPECT_EQ(set.exit_code, 1);
  EXPECT_THAT(set.out, HasSubstr("The GitHub CLI (gh) is not installed"));
  // The refusal comes before anything is written, so no file appears.
  EXPECT_FALSE(fs::exists(home / ".gitconfig"));
  // An unknown subcommand exits with 2, apart from the 1 of a command that was understood but
  // refused.
  EXPECT_EQ(velmora({"credential", "frobnicate", "--now"}).exit_code, 2);
}

TEST_F(Credential, AReadOnlyConfigurationIsRefusedAndLeftAlone) {
  // Empty when the read-only mount cannot be made, in which case the test is skipped instead of
  // failing.
  auto mounted = read_only_gitconfig("[user]\n\tname = Managed\n");
  if (!mounted) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  fs::path store_dir = mounted->at;
  auto r = velmora({"credential", "install"});
  EXPECT_EQ(r.exit_code, 1);
  // The message names both the path the user knows and the link's target, which is where the
  // read-only file really is.
  EXPECT_THAT(r.err, HasSubstr("velmora: Cannot turn on velmora credential: the global git configuration ~/.gitconfig is "
                               "read-only (a link to " + (store_dir / "gitconfig").string()));
  EXPECT_EQ(read_file(store_dir / "gitconfig"), "[user]\n\tname = Managed\n");
}

// Activation follows with gh; a failing switch is a warning, and the git switch stands.
TEST_F(Credential, ActivationSwitchesGhAndAFailingSwitchOnlyWarns) {
  // Saved from this process and read by the child processes below through the shared home. Each
  // account is a host and a username.
  ASSERT_TRUE(save_profiles(std::vector<Profile>{
      {.id = "b", .name = "Bob", .email = "bob@example.com", .accounts = std::vector<Account>{{"github.com", "bob"}}},
      {.id = "c", .name = "Carol", .email = "carol@example.com", .accounts = std::vector<Account>{{"github.com", "carol"}}}}));
  auto bob = velmora({"use", "Bob", "--yes"});
  EXPECT_EQ(bob.exit_code, 0) << bob.err;
  EXPECT_THAT(gh_log(), HasSubstr("auth switch --hostname github.com --user bob"));
  // Read back from the file the stub rewrote, so this checks the resulting state and not just that
  // the call was made.
  EXPECT_EQ(parse_gh_hosts(read_file(root / "gh" / "hosts.yml")).at("github.com").active, "bob");

  auto carol = velmora({"use", "Carol", "--yes"});
  EXPECT_EQ(carol.exit_code, 0) << carol.err;
  // The end of the warning is what the stub wrote to standard error, passed on so the user learns
  // the cause.
  EXPECT_THAT(carol.err, HasSubstr("Profile \"Carol\" is active, but gh could not switch github.com to carol: could not "
                                   "switch: keyring locked"));
  EXPECT_EQ(git({"config", "--global", "user.email"}), "carol@example.com\n");
  // Git's username for the host follows the profile even though gh still has bob active.
  EXPECT_EQ(git({"config", "--global", "credential.https://github.com.username"}), "carol\n");
}

TEST(CredentialUrls, MatchAsGitMatches) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://github.com", "https://github.com", true},     {"https://GitHub.com/", "https://github.com/acme", true},
      {"https://github.com/acme", "https://github.com/acmex", false}, {"https://github.com:443", "https://github.com", true},
      {"https://*.example.com", "https://git.example.com:8443", false},
      {"https://*.example.com:8443", "https://git.example.com:8443", true},
      {"http://github.com", "https://github.com", false},     {"https://me@github.com", "https://github.com", false},
  };
  // A path matches only at a slash, so /acme does not cover /acmex. A missing port counts as the
  // scheme's default: :443 equals none for https, while *.example.com without a port does not
  // match :8443. A user in the pattern must be in the URL as well.
  for (const auto& c : cases) EXPECT_EQ(credential_url_match(c.pattern, c.url).has_value(), c.match) << c.pattern << " " << c.url;
  // Only the major and minor numbers are kept: 2.39.1 gives {2, 39}.
  EXPECT_EQ(gh_version_of("gh version 2.39.1 (2023-10-11)\nhttps://github.com/cli/cli/releases/tag/v2.39.1\n"),
            std::optional(std::pair{2, 39}));
}

TEST_F(Credential, DoctorSaysWhenAHelperCannotChooseTheAccount) {
  ASSERT_TRUE(save_profiles(std::vector<Profile>{
      {.id = "w", .name = "Work", .email = "w@example.com",
       .accounts = std::vector<Account>{{"github.com", "bob"}, {"git.example.com:8443", "ana"}}}}));
  ::setenv("GH_VERSION", "2.39.1", 1);
  git({"config", "--global", "--add", "credential.https://github.com.helper", ""});
  git({"config", "--global", "--add", "credential.https://github.com.helper", "!/usr/bin/gh auth git-credential"});
  // Keeps only the two checks under test, so other findings of the doctor on this machine do not
  // matter. Message and advice are joined by " | " to be matched as one string.
  auto messages = [] {
    std::vector<std::string> out;
    for (const auto& c : run_doctor())
      if (c.check == "credential-helper" || c.check == "gh-version") out.push_back(c.message + " | " + c.advice);
    return out;
  };
  // Exactly these three, in this order: one per account, then the version the stub takes from
  // GH_VERSION.
  EXPECT_THAT(messages(), ::testing::ElementsAre(
      HasSubstr("Profile \"Work\": pushes to github.com go through gh's credential helper"),
      HasSubstr("Profile \"Work\": no credential helper answers for git.example.com:8443, so pushes there ask for the "
                "password of ana"),
      HasSubstr("gh version 2.39.1 (2024-03-04) holds one account per host")));
  EXPECT_THAT(messages()[0], HasSubstr("| velmora credential install"));

  // Velmora now answers for github.com before gh does, which settles the first finding.
  ASSERT_EQ(velmora({"credential", "install"}).exit_code, 0);
  // A helper for every host covers git.example.com:8443, the second finding. With GH_VERSION unset
  // the stub reports 2.45.0, and the third goes as well, leaving one summary of both accounts.
  git({"config", "--global", "credential.helper", "store"});
  ::unsetenv("GH_VERSION");
  EXPECT_THAT(messages(), ::testing::ElementsAre(HasSubstr("2 HTTPS accounts: git's credential helpers ask for each")));
}

}  // namespace
}  // namespace velmora
