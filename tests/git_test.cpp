/*
 * Checks how a profile becomes global git configuration and how that configuration is read back
 * and matched to a stored profile. Planning turns a profile into an ordered list of sets and
 * unsets, activation runs git once per entry after the name and e-mail, and detection reads git's
 * answer and looks for the profile it came from. Most tests run the real git on a temporary home
 * folder; a shell script named git takes its place where a test must see the command lines or make
 * one fail. Such a script has to be in place before the activation it observes. The last tests
 * cover the busy flag, the placeholder records and the folder rules written after an activation.
 */
#include "git.hpp"
#include "identity.hpp"

#include "activation.hpp"
#include "app.hpp"
#include "commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "storage.hpp"
#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Fixture for tests that touch the global configuration: helpers to seed and read keys, to put a
// logging git in front of the real one, and to build a full and a bare profile.
class Git : public TempHome {
 protected:
  // The value git itself reports for a global key, or nothing when it is not set.
  std::optional<std::string> read(const std::string& key) const {
    // With --null a key set to the empty string still prints one NUL, so it comes back as "" while
    // a missing key prints nothing at all.
    auto out = git({"config", "--global", "--null", "--get", key});
    if (out.empty()) return std::nullopt;
    out.pop_back();  // the terminating NUL
    return out;
  }
  // Seeds a key through the absolute path, so a fake git found by name neither logs this call nor
  // makes it fail. Seeding can therefore come before or after recording_git.
  void set(const std::string& key, const std::string& value) const {
    ASSERT_TRUE(run_process({"/usr/bin/git", "config", "--global", key, value}).value().exit_code == 0);
  }
  fs::path gitconfig() const { return home / ".gitconfig"; }
  fs::path log_path() const { return root / "git.log"; }

  // A git that notes each command line before `before` runs and the real git does the work.
  void recording_git(const std::string& before = "") {
    // The log line is written first, so a call that `before` ends with an exit is still noted
    // although the real git never sees it. "$*" joins the arguments with spaces for the log, while
    // "$@" hands them on unchanged.
    fake_program("git", "echo \"$*\" >> '" + log_path().string() + "'\n" + before + "\nexec /usr/bin/git \"$@\"");
  }
  // One entry per logged line. Arguments appear unquoted, so a value with spaces reads as
  // "user.name Ana Lima", and a value holding a newline would take two entries.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Writes the private key file as well as naming it: planning refuses an SSH key path with no
  // file behind it.
  fs::path key_file() {
    auto p = home / ".ssh" / "id_work";
    write_file(p, "key");
    return p;
  }
  // The exact core.sshCommand text expected for the key, quoted so that a path with spaces stays
  // one word. It creates the key file too.
  std::string ssh_command() { return "ssh -i '" + key_file().string() + "' -o IdentitiesOnly=yes"; }

  // Every field set, with white space that must not reach git.
  UpdateProfileInput full() {
    // Called only for its side effect, since ssh_key below names this file.
    key_file();
    return {.name = "  Ana Lima ",
            .email = " ana@example.com\t",
            .editor = " sublime ",
            .pull_rebase = false,
            .autocrlf = " input",
            .default_branch = "main ",
            .push_default = "current",
            .color_ui = "auto",
            .ssh_key = " ~/.ssh/id_work ",
            .signing_mode = "ssh",
            .signing_key = " ~/.ssh/id_work.pub"};
  }
  // Only the required fields. With everything else unset the plan is three unsets: editor, push
  // default and SSH command.
  static UpdateProfileInput minimal() { return {.name = "Bo", .email = "bo@example.com"}; }
};

// Wraps a value to be written, which keeps the expected lists below short.
ConfigChange to(std::string value) { return {std::move(value)}; }
// A change without a value, which activation carries out as `--unset`.
const ConfigChange kUnset{};

// The plan leaves out the name and e-mail, which activation writes itself, and its order matters
// because git is run in that order.
TEST_F(Git, PlannedChangesOfAFullAndAnEmptyProfile) {
  auto changes = config_changes(full());
  ASSERT_TRUE(changes) << changes.error();
  PlannedChanges expected = {
      {"core.editor", to("subl -n -w")},
      {"pull.rebase", to("false")},
      {"core.autocrlf", to("input")},
      {"init.defaultBranch", to("main")},
      {"push.default", to("current")},
      {"color.ui", to("auto")},
      {"core.sshCommand", to(ssh_command())},
      {"user.signingkey", to((home / ".ssh/id_work.pub").string())},
      {"gpg.format", to("ssh")},
      {"commit.gpgsign", to("true")},
  };
  // The comparison covers order as well as content. The input " sublime " becomes "subl -n -w",
  // the "~/" paths become absolute, and the signing mode "ssh" becomes two entries, gpg.format and
  // commit.gpgsign.
  EXPECT_EQ(*changes, expected);

  // Empty editor, push default and key are unset; the other empty fields and an empty or
  // unknown signing mode plan nothing.
  for (auto mode : {"", "bogus"}) {
    auto input = minimal();
    // Blank text counts as empty here, so these three fields must add no entry and leave git's
    // present values alone.
    input.autocrlf = input.color_ui = input.default_branch = "  ";
    input.signing_mode = mode;
    EXPECT_EQ(config_changes(input).value(),
              (PlannedChanges{{"core.editor", kUnset}, {"push.default", kUnset}, {"core.sshCommand", kUnset}}));
  }
}

TEST_F(Git, PlannedEditorCommands) {
  const std::pair<const char*, const char*> cases[] = {
      {"vim", "vim"},
      {"nano", "nano"},
      {"code", "code --wait"},
      {"atom", "atom --wait"},
      {"subl", "subl -n -w"},
      {"sublime", "subl -n -w"},
      {"notepad", "notepad"},
      {"notepad++", "notepad++ -multiInst -notabbar -nosession -noPlugin"},
      {" code\n", "code --wait"},
      {"emacs", "emacs"},  // outside the table: written as given
  };
  for (auto [editor, command] : cases) {
    auto input = minimal();
    input.editor = editor;
    // The editor is the first planned change, so front() is enough. The key is compared too, which
    // would show a change of order.
    EXPECT_EQ(config_changes(input).value().front(), (std::pair<std::string, ConfigChange>{"core.editor", to(command)}))
        << editor;
  }
}

TEST_F(Git, PlannedSigningChanges) {
  std::string literal = "key::ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICgYWXEpZsAwrjfRvpX7pINLJff3v9dAm/oVeNtOUhOG";
  struct Case {
    const char* mode;
    std::string key;
    const char* program;
    // What the plan must hold from user.signingkey to its end. Mode "off" ignores both the key and
    // the program it is given.
    PlannedChanges tail;
  } cases[] = {
      {"off", "ignored", "/opt/signer",
       {{"user.signingkey", kUnset}, {"gpg.format", kUnset}, {"commit.gpgsign", to("false")}}},
      {" gpg ", " ~/x ", "",
       {{"user.signingkey", to("~/x")}, {"gpg.format", to("openpgp")}, {"commit.gpgsign", to("true")}}},
      {"gpg", "ABC", " gpg2 ",
       {{"user.signingkey", to("ABC")}, {"gpg.format", to("openpgp")}, {"commit.gpgsign", to("true")},
        {"gpg.program", to("gpg2")}}},
      // The agent's key is text, never a path; the program's "~/" is the home folder.
      {"ssh", " " + literal + " ", "~/bin/op-ssh-sign",
       {{"user.signingkey", to(literal)}, {"gpg.format", to("ssh")}, {"commit.gpgsign", to("true")},
        {"gpg.ssh.program", to((home / "bin/op-ssh-sign").string())}}},
  };
  for (const auto& c : cases) {
    auto input = minimal();
    input.signing_mode = c.mode, input.signing_key = c.key, input.signing_program = c.program;
    auto changes = config_changes(input).value();
    auto first = std::ranges::find_if(changes, [](const auto& change) { return change.first == "user.signingkey"; });
    // Comparing the whole remainder also catches an extra entry, such as a program key planned for
    // the empty program of the second case.
    EXPECT_EQ(PlannedChanges(first, changes.end()), c.tail) << c.mode;
  }
}

// The planner reports a missing key file as an error instead of dropping the entry, and the
// message reaches the caller without a prefix.
TEST_F(Git, PlanningFailsWithTheSshCommandMessage) {
  auto input = minimal();
  input.ssh_key = "~/.ssh/missing";
  EXPECT_EQ(config_changes(input).error(), "SSH key file does not exist");
}

TEST_F(Git, ActivationWritesIdentityThenChangesInOrder) {
  recording_git();
  ASSERT_EQ(apply_profile_inner(full()), UpdateResult::ok());
  auto pub = (home / ".ssh/id_work.pub").string();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "config --global user.name Ana Lima",
                             "config --global user.email ana@example.com",
                             "config --global core.editor subl -n -w",
                             "config --global pull.rebase false",
                             "config --global core.autocrlf input",
                             "config --global init.defaultBranch main",
                             "config --global push.default current",
                             "config --global color.ui auto",
                             "config --global core.sshCommand " + ssh_command(),
                             "config --global user.signingkey " + pub,
                             "config --global gpg.format ssh",
                             "config --global commit.gpgsign true",
                         }));
  EXPECT_EQ(read("user.name"), "Ana Lima");
  EXPECT_EQ(read("user.email"), "ana@example.com");
  EXPECT_EQ(read("core.editor"), "subl -n -w");
  EXPECT_EQ(read("init.defaultBranch"), "main");
  EXPECT_EQ(read("core.sshCommand"), ssh_command());
  EXPECT_EQ(read("user.signingkey"), pub);

  // Switching to a bare profile unsets editor, push default, SSH command and signing, and
  // leaves pull, line endings, branch and colour as they were.
  fs::remove(log_path());
  // Mode "off" is needed to clear signing; a profile with no mode would leave the old signing keys
  // in place.
  auto bare = minimal();
  bare.signing_mode = "off";
  ASSERT_EQ(apply_profile_inner(bare), UpdateResult::ok());
  // Turning signing off removes the key and the format but writes commit.gpgsign as false instead
  // of unsetting it.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "config --global user.name Bo",
                             "config --global user.email bo@example.com",
                             "config --global --unset core.editor",
                             "config --global --unset push.default",
                             "config --global --unset core.sshCommand",
                             "config --global --unset user.signingkey",
                             "config --global --unset gpg.format",
                             "config --global commit.gpgsign false",
                         }));
  for (auto key : {"core.editor", "push.default", "core.sshCommand", "user.signingkey", "gpg.format"})
    EXPECT_EQ(read(key), std::nullopt) << key;
  EXPECT_EQ(read("pull.rebase"), "false");
  EXPECT_EQ(read("core.autocrlf"), "input");
  EXPECT_EQ(read("init.defaultBranch"), "main");
  EXPECT_EQ(read("color.ui"), "auto");
  EXPECT_EQ(read("commit.gpgsign"), "false");
}

TEST_F(Git, ActivationOnAMissingEmptyOrIdentitylessGlobalFile) {
  // Unsets of keys that were never set count as done; git creates the user section.
  for (auto initial : {std::optional<std::string>{}, std::optional<std::string>{""},
                       std::optional<std::string>{"[core]\n\tautocrlf = false\n"}}) {
    // Each round starts from its own file, so nothing written by the round before can make this
    // one pass.
    fs::remove(gitconfig());
    if (initial) write_file(gitconfig(), *initial);
    auto input = minimal();
    input.signing_mode = "off";
    input.pull_rebase = true;
    EXPECT_EQ(apply_profile_inner(input), UpdateResult::ok());
    EXPECT_EQ(read("user.name"), "Bo");
    EXPECT_EQ(read("pull.rebase"), "true");
    EXPECT_EQ(read("commit.gpgsign"), "false");
  }
  // Only the last starting text set this key. The profile has no line-ending setting, so the value
  // must outlive the activation.
  EXPECT_EQ(read("core.autocrlf"), "false");
}

// All four signing keys start with marker values, so the result tells apart a key that was left
// alone, one that was rewritten and one that was removed.
TEST_F(Git, ActivationSigningModes) {
  struct Case {
    const char* mode;
    const char* key;
    const char* program;
    // The state expected afterwards. No value means that the key must be gone, while "OLD", "x509"
    // and "maybe" mean that it was not touched.
    std::optional<std::string> signing_key, format, gpgsign, ssh_program;
  } cases[] = {
      {"", "ignored", "/opt/x/op-ssh-sign", "OLD", "x509", "maybe", "OLD"},  // left alone
      {"off", "ignored", "", std::nullopt, std::nullopt, "false", "OLD"},
      {"gpg", " ~/x ", "", "~/x", "openpgp", "true", "OLD"},  // a GPG key id is never expanded
      {"ssh", "~/.ssh/id_work.pub", "", (home / ".ssh/id_work.pub").string(), "ssh", "true", "OLD"},
      {"ssh", "~/.ssh/id_work.pub", "/opt/x/op-ssh-sign", (home / ".ssh/id_work.pub").string(), "ssh", "true",
       "/opt/x/op-ssh-sign"},
  };
  for (const auto& c : cases) {
    // The program is part of the label because two of the cases share the mode "ssh".
    SCOPED_TRACE(std::string(c.mode) + " " + c.program);
    set("user.signingkey", "OLD");
    set("gpg.format", "x509");
    set("commit.gpgsign", "maybe");
    set("gpg.ssh.program", "OLD");
    auto input = minimal();
    input.signing_mode = c.mode, input.signing_key = c.key, input.signing_program = c.program;
    EXPECT_EQ(apply_profile_inner(input), UpdateResult::ok());
    // The public key file named in the "ssh" cases is not created by this test, so activation must
    // accept a signing key path without finding a file there.
    EXPECT_EQ(read("user.signingkey"), c.signing_key);
    EXPECT_EQ(read("gpg.format"), c.format);
    EXPECT_EQ(read("commit.gpgsign"), c.gpgsign);
    EXPECT_EQ(read("gpg.ssh.program"), c.ssh_program);
  }
}

// The cases overlap like links in a chain: the second field touched by one is the first of the
// next. Together they pin the order identity, editor, branch, push default, line endings, colour,
// SSH key, signing.
TEST_F(Git, ValidationStopsBeforeGitInItsOrder) {
  recording_git();
  // Each case breaks two fields; the one checked first must win.
  struct Case {
    void (*breaks)(UpdateProfileInput&);
    const char* error;
  } cases[] = {
      {[](auto& i) { i.email = " ", i.editor = "vi\x1b"; }, "Name and email are required"},
      {[](auto& i) { i.editor = "vi\x1b", i.default_branch = "-x"; }, "Invalid characters in editor command"},
      {[](auto& i) { i.default_branch = "a..b", i.push_default = "x"; }, "Invalid default branch name"},
      {[](auto& i) { i.push_default = "x", i.autocrlf = "yes"; },
       "push.default must be one of: simple, current, upstream, matching, nothing"},
      {[](auto& i) { i.autocrlf = "yes", i.color_ui = "true"; }, "Invalid autocrlf value: use true, false or input"},
      {[](auto& i) { i.color_ui = "true", i.ssh_key = "id_x"; }, "Invalid color.ui value: use auto, always or never"},
      // A missing key file is no refusal (the activation goes on without it); a relative path is.
      {[](auto& i) { i.ssh_key = "id_x", i.signing_mode = "GPG"; }, "SSH key path must be absolute"},
      {[](auto& i) { i.signing_mode = "gpg", i.signing_key = ""; },
       "A signing key is required when commit signing is on"},
  };
  for (const auto& c : cases) {
    // A fresh full profile for each case, so that only the fields changed here can be refused.
    auto input = full();
    c.breaks(input);
    EXPECT_EQ(apply_profile_inner(input), UpdateResult::failed(c.error));
  }
  // No log means that git was not started by any of the cases, so a refused profile cannot leave a
  // half-written configuration.
  EXPECT_FALSE(fs::exists(log_path()));
  EXPECT_FALSE(fs::exists(gitconfig()));
}

TEST_F(Git, WithoutGitNothingIsReadAndWritesFail) {
  set("user.name", "Ana");
  // The name was stored just before, so the empty answers below come from git not being found and
  // not from an empty configuration.
  empty_path();
  const std::string cannot = "Failed to run git: No such file or directory";
  EXPECT_TRUE(git_config_map().empty());
  EXPECT_EQ(git_config_set("user.name", "x").error(), cannot);
  EXPECT_EQ(git_config_unset("user.name").error(), cannot);
  // The first write fails, so the message comes through bare, without the "Identity updated"
  // prefix that later failures get.
  EXPECT_EQ(apply_profile_inner(minimal()), UpdateResult::failed(cannot));
  // Detection has no error to return here: it answers a blank record with no match.
  auto active = detect_active_profile();
  EXPECT_EQ(active.name, "");
  EXPECT_EQ(active.matched_profile_id, std::nullopt);
}

// Activation stops at the first failing write and undoes nothing. The wording of the error tells
// how far it got: nothing written, only the name, or the identity and part of the advanced
// settings.
TEST_F(Git, WhereAFailingGitStopsTheActivation) {
  const std::string advanced = "Identity updated, but advanced settings failed: ";
  struct Case {
    const char* before;  // runs in the fake git before the real one
    const char* error;
    // Keys to look up afterwards. In the colour case push.default is already new, while color.ui
    // and the later core.sshCommand keep their old values.
    std::vector<std::pair<std::string, std::optional<std::string>>> after;
  } cases[] = {
      {R"(case "$*" in *user.name*) exit 1;; esac)",
       "git config --global user.name failed",
       {{"user.name", std::nullopt}, {"core.editor", "old-editor"}}},
      {R"(case "$*" in *user.email*) exit 1;; esac)",
       "Updated user.name but failed to set user.email: git config --global user.email failed",
       {{"user.name", "Ana Lima"}, {"user.email", std::nullopt}, {"core.editor", "old-editor"}}},
      {R"(case "$*" in *color.ui*) exit 1;; esac)",
       "Identity updated, but advanced settings failed: git config --global color.ui failed",
       {{"push.default", "current"}, {"color.ui", "never"}, {"core.sshCommand", "old-ssh"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Removes what the previous case managed to write; the old values are then seeded again, so
    // that unchanged keys can be recognised.
    fs::remove(gitconfig());
    set("core.editor", "old-editor");
    set("color.ui", "never");
    set("core.sshCommand", "old-ssh");
    recording_git(c.before);
    EXPECT_EQ(apply_profile_inner(full()), UpdateResult::failed(c.error));
    for (const auto& [key, value] : c.after) EXPECT_EQ(read(key), value) << key;
  }
}

// Git exits with 5 when asked to unset a key that is not there, and the wanted state is then
// already reached. Other statuses are real failures.
TEST_F(Git, UnsetAcceptsStatusFiveAndStopsOnAnyOther) {
  auto bare = minimal();
  bare.signing_mode = "off";

  // A git that answers 5 to every unset, doing nothing: still success.
  set("core.editor", "vim");
  recording_git(R"(case "$*" in *--unset*) exit 5;; esac)");
  EXPECT_EQ(apply_profile_inner(bare), UpdateResult::ok());
  // The value is still there, which shows that success was judged by the status alone and the key
  // was not read again.
  EXPECT_EQ(read("core.editor"), "vim");

  // Any other status stops the list there: the editor is gone, the SSH command stays.
  set("push.default", "simple");
  set("core.sshCommand", "old-ssh");
  // Only this one unset fails. The inner quotes keep the space inside the shell pattern.
  recording_git(R"(case "$*" in *"--unset push.default"*) exit 3;; esac)");
  EXPECT_EQ(apply_profile_inner(bare),
            UpdateResult::failed("Identity updated, but advanced settings failed: git config --unset push.default failed"));
  // The real git carried out this unset, because the editor comes before the push default in the
  // plan.
  EXPECT_EQ(read("core.editor"), std::nullopt);
  EXPECT_EQ(read("push.default"), "simple");
  EXPECT_EQ(read("core.sshCommand"), "old-ssh");
}

// The path may be attached to -i or follow it after white space, and quotes let it contain spaces.
// When no path is found the answer is an empty string, not an error.
TEST(SshKeyFromCommand, RecognisedForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"ssh -i '/k/id' -o IdentitiesOnly=yes", "/k/id"},
      {"ssh -i '/my keys/id' -o IdentitiesOnly=yes", "/my keys/id"},
      {"ssh -i /k/id", "/k/id"},
      {"ssh -i/k/id", "/k/id"},
      {"ssh -p 22 -i'/k/id'", "/k/id"},
      {"ssh -i '/k/id", "/k/id"},  // no closing quote: word form, quote stripped
      {"ssh\t-i\n/k/id", "/k/id"},
      {"ssh -i\u3000/k/id", "/k/id"},  // ideographic space is white space too
      {"ssh -o X=y", ""},
      {"ssh -i", ""},
      {"", ""},
  };
  for (auto [command, path] : cases) EXPECT_EQ(ssh_key_from_command(command), path) << command;
}

TEST(ConfigList, Parsing) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, at which a plain literal would be cut off. Records end
  // at a NUL and the key ends at the first newline, so "msg" keeps both its lines. The empty
  // record and "flag", which has no newline, are dropped, and the second user.name wins.
  auto map = parse_config_list("user.name\nAna\0\0flag\0user.email\na\0msg\nline 1\nline 2\0user.name\nBo"s);
  EXPECT_EQ(map, (ConfigMap{{"user.name", "Bo"}, {"user.email", "a"}, {"msg", "line 1\nline 2"}}));
  // A key absent from the map reads as "", so map_get cannot tell missing from empty.
  EXPECT_EQ(map_get(map, "flag"), "");
}

// Git prints section and variable names in lower case, so the map holds "core.sshcommand". map_get
// also finds it by the mixed-case name, while git_config_get_public needs the name exactly as git
// prints it.
TEST_F(Git, ReadingKeepsGitsLastValueAndFoldsCaseOnlyInMapGet) {
  // --add keeps both values in the file, whereas a plain set would replace the first and leave
  // nothing to choose between.
  git({"config", "--global", "--add", "include.path", "/a"});
  git({"config", "--global", "--add", "include.path", "/b"});
  set("user.name", "Ana\nLima");
  set("core.sshCommand", "ssh -i /k");
  set("user.email", "");
  auto map = git_config_map();
  EXPECT_EQ(map_get(map, "include.path"), "/b");
  EXPECT_EQ(map_get(map, "core.sshCommand"), "ssh -i /k");
  EXPECT_EQ(git_config_get_public("core.sshCommand"), std::nullopt);
  EXPECT_EQ(git_config_get_public("core.sshcommand"), "ssh -i /k");
  EXPECT_EQ(git_config_get_public("user.name"), "Ana\nLima");
  EXPECT_EQ(git_config_get_public("user.email"), std::nullopt);  // empty reads as not set
  EXPECT_EQ(git_config_get_public("user.missing"), std::nullopt);
}

TEST_F(Git, AGitThatFailsAfterPrintingStillCounts) {
  // Entries come as origin, NUL, key, newline, value, NUL. The middle one has no value and the
  // last lacks its closing NUL, yet the entries on either side of the broken one must still be
  // read.
  fake_program("git", R"(printf 'file:/h/.gitconfig\0user.name\nAna\0file:/h/.gitconfig\0broken\0file:/h/.gitconfig\0core.editor\ncode --wait'; exit 1)");
  auto active = read_active_profile();
  EXPECT_EQ(active.name, "Ana");
  EXPECT_EQ(active.editor, "code");
}

TEST_F(Git, ReadActiveProfileAfterAnActivation) {
  ASSERT_EQ(apply_profile_inner(full()), UpdateResult::ok());
  auto active = read_active_profile();
  // Reading is not the exact inverse of writing: "sublime" comes back as "subl", and both key
  // paths come back absolute instead of with "~/".
  EXPECT_EQ(active, (ActiveProfile{.name = "Ana Lima",
                                   .email = "ana@example.com",
                                   .editor = "subl",
                                   .pull_rebase = false,
                                   .autocrlf = "input",
                                   .default_branch = "main",
                                   .push_default = "current",
                                   .color_ui = "auto",
                                   .ssh_key = key_file().string(),
                                   .signing_mode = "ssh",
                                   .signing_key = (home / ".ssh/id_work.pub").string()}));
}

TEST_F(Git, ReadActiveProfileRules) {
  // Only the exact command the planner writes is turned back into its short name. With two spaces,
  // "code  --wait" is returned as it stands.
  const std::pair<const char*, const char*> editors[] = {
      {"subl -n -w", "subl"},
      {"code --wait", "code"},
      {"atom --wait", "atom"},
      {"notepad++ -multiInst -notabbar -nosession -noPlugin", "notepad++"},
      {"vim", "vim"},
      {"code", "code"},
      {"code  --wait", "code  --wait"},
      {"emacs -nw", "emacs -nw"},
  };
  for (auto [value, editor] : editors) {
    set("core.editor", value);
    EXPECT_EQ(read_active_profile().editor, editor) << value;
  }

  // Signing is on only for the exact text "true"; the format then gives "ssh" for exactly "ssh"
  // and "gpg" for anything else or nothing. So "TRUE" with "ssh" reads as "off".
  struct Signing {
    std::optional<std::string> gpgsign, format;
    const char* mode;
  } signing[] = {
      {"true", "ssh", "ssh"},        {"true", "openpgp", "gpg"}, {"true", std::nullopt, "gpg"},
      {"true", "SSH", "gpg"},        {"TRUE", "ssh", "off"},     {"false", "ssh", "off"},
      {std::nullopt, "ssh", "off"},
  };
  for (const auto& s : signing) {
    // A key left over from the previous case would otherwise stand in for one that this case wants
    // unset.
    fs::remove(gitconfig());
    if (s.gpgsign) set("commit.gpgsign", *s.gpgsign);
    if (s.format) set("gpg.format", *s.format);
    EXPECT_EQ(read_active_profile().signing_mode, s.mode) << s.gpgsign.value_or("-") << " " << s.format.value_or("-");
  }

  for (auto [value, rebase] : {std::pair{"true", true}, {"merges", false}, {"TRUE", false}, {"false", false}}) {
    set("pull.rebase", value);
    EXPECT_EQ(read_active_profile().pull_rebase, rebase) << value;
  }
}

// Matching ----------------------------------------------------------------------------------

class Matching : public TempHome {
 protected:
  // What git is taken to report in these tests. The key path is absolute, as reading returns it,
  // while the stored profiles may use "~/".
  ActiveProfile active() const {
    return {.name = "Ana",
            .email = "ana@x",
            .editor = "vim",
            .pull_rebase = true,
            .autocrlf = "input",
            .default_branch = "main",
            .push_default = "simple",
            .color_ui = "auto",
            .ssh_key = (home / ".ssh/k").string(),
            .signing_mode = "off"};
  }
  // Same identity and key, agrees on every detail.
  static Profile agreeing(std::string id) {
    // The stray spaces and the "~/" are deliberate: matching has to trim and expand before it
    // compares. Pull, line endings, branch and colour stay unset, which must not count as a
    // difference.
    return {.id = std::move(id),
            .name = " Ana ",
            .email = "ana@x",
            .editor = "vim ",
            .push_default = "simple",
            .ssh_key = "~/.ssh/k"};
  }
  std::optional<std::string> match(const std::vector<Profile>& profiles) const {
    auto* p = find_active_profile(profiles, active());
    return p ? std::optional(p->id) : std::nullopt;
  }
};

TEST_F(Matching, CandidatesNeedNameEmailAndExpandedKey) {
  // Each of the three misses in one respect only: another e-mail, no key although git has one, and
  // a name that differs in case.
  auto other_email = agreeing("email"), other_key = agreeing("key"), other_case = agreeing("case");
  other_email.email = "ana@y";
  other_key.ssh_key = std::nullopt;
  other_case.name = "ana";
  EXPECT_EQ(match({other_email, other_key, other_case}), std::nullopt);
  // A profile that does not qualify is passed over even when it stands first.
  EXPECT_EQ(match({other_email, agreeing("a")}), "a");

  auto absolute = agreeing("abs");
  absolute.ssh_key = (home / ".ssh/k").string() + " ";
  EXPECT_EQ(match({absolute}), "abs");
}

// Blank name and e-mail are equal on both sides, so without a rule for the empty name this profile
// would be taken as active.
TEST_F(Matching, EmptyActiveNameMatchesNothing) {
  Profile nameless{.id = "n", .name = "", .email = ""};
  EXPECT_EQ(find_active_profile({nameless}, ActiveProfile{}), nullptr);
}

// Two kinds of detail are told apart. Editor and push default are compared even when the profile
// leaves them empty, whereas pull, line endings, branch and colour count only when they are set.
TEST_F(Matching, FirstCandidateAgreeingOnDetailsElseFirstCandidate) {
  // The first candidate always disagrees (editor); the second wins only if it agrees.
  auto first = agreeing("first");
  first.editor = "nano";
  struct Case {
    const char* label;
    void (*change)(Profile&);
    bool agrees;
  } cases[] = {
      {"as is", [](Profile&) {}, true},
      {"editor not set vs vim", [](Profile& p) { p.editor.reset(); }, false},
      {"push default empty vs simple", [](Profile& p) { p.push_default = ""; }, false},
      {"pull not set", [](Profile& p) { p.pull_rebase.reset(); }, true},
      {"pull equal", [](Profile& p) { p.pull_rebase = true; }, true},
      {"pull differs", [](Profile& p) { p.pull_rebase = false; }, false},
      {"autocrlf blank", [](Profile& p) { p.autocrlf = "  "; }, true},
      {"autocrlf equal after trim", [](Profile& p) { p.autocrlf = " input "; }, true},
      {"autocrlf differs", [](Profile& p) { p.autocrlf = "true"; }, false},
      {"branch differs", [](Profile& p) { p.default_branch = "master"; }, false},
      {"colour differs", [](Profile& p) { p.color_ui = "Auto"; }, false},
      {"signing and folders ignored",
       [](Profile& p) {
         p.signing_mode = "gpg", p.signing_key = "K", p.description = "d";
         p.directories = std::vector<std::string>{"~/w"};
       },
       true},
  };
  for (const auto& c : cases) {
    auto second = agreeing("second");
    c.change(second);
    // If the second profile agrees it wins over the earlier one; otherwise no candidate agrees and
    // the first is returned, not nothing.
    EXPECT_EQ(match({first, second}), c.agrees ? "second" : "first") << c.label;
  }
}

TEST_F(Matching, DetectionNamesTheStoredProfile) {
  fs::create_directories(home / ".ssh");
  write_file(home / ".ssh/k", "key");
  Profile other{.id = "other", .name = "Bo", .email = "bo@x"};
  Profile sublime{.id = "sub", .name = "Ana", .email = "ana@x", .editor = "sublime", .ssh_key = "~/.ssh/k"};
  // The other profile comes first in the list, so a match by position alone would give the wrong
  // id.
  write_file(data_dir() / "profiles.json", profiles_to_text({other, sublime}));
  ASSERT_EQ(apply_profile_inner(to_update_input(sublime)), UpdateResult::ok());

  // "sublime" reads back as "subl", so only the first-candidate fallback finds it.
  auto active = detect_active_profile();
  EXPECT_EQ(active.editor, "subl");
  EXPECT_EQ(active.matched_profile_id, "sub");
  EXPECT_EQ(active.processing_in_progress, std::nullopt);

  // A list that cannot be parsed costs only the match; the identity read from git is still
  // reported.
  write_file(data_dir() / "profiles.json", "[{");
  active = detect_active_profile();
  EXPECT_EQ(active.name, "Ana");
  EXPECT_EQ(active.matched_profile_id, std::nullopt);
}

// Busy flag ---------------------------------------------------------------------------------

TEST(Busy, ExactlyOneOfTwoRacingThreadsWins) {
  // A single round would seldom make the two threads collide, so the race is repeated with a new
  // state each time.
  for (int round = 0; round < 500; ++round) {
    AppState state;
    std::latch start(2);
    std::atomic<int> winners{0};
    auto contender = [&] {
      // Holds each thread until both have arrived, so that they try for the flag at nearly the
      // same moment.
      start.arrive_and_wait();
      if (try_acquire_busy(state)) ++winners;
    };
    std::thread a(contender), b(contender);
    a.join(), b.join();
    // Two winners would mean that checking and setting the flag are separate steps; none would
    // mean that both gave way.
    ASSERT_EQ(winners, 1) << "round " << round;
    release_busy(state);
    // Once released, the flag can be taken again.
    EXPECT_TRUE(try_acquire_busy(state));
  }
}

// Both records carry the same blank fields in a fixed order and differ only at the end: the busy
// one adds processingInProgress, the failed one adds error and message. Neither shows the other's
// fields.
TEST(Busy, StandbyRecords) {
  EXPECT_EQ(dump_compact(to_json(active_profile_standby_busy())),
            R"({"name":"","email":"","editor":"","pullRebase":false,"autocrlf":"","defaultBranch":"",)"
            R"("pushDefault":"","colorUi":"","sshKey":"","signingMode":"","signingKey":"","signingProgram":"",)"
            R"("matchedProfileId":null,"processingInProgress":true})");
  EXPECT_EQ(dump_compact(to_json(active_profile_standby_failed())),
            R"({"name":"","email":"","editor":"","pullRebase":false,"autocrlf":"","defaultBranch":"",)"
            R"("pushDefault":"","colorUi":"","sshKey":"","signingMode":"","signingKey":"","signingProgram":"",)"
            R"("matchedProfileId":null,"error":true,"message":"Could not retrieve profile information"})");
}

// The stored profile W has a folder rule, but the profile being activated is a different one: the
// resync covers the saved list, not just the active profile.
TEST_F(Git, RulesAreResyncedOnlyAfterASuccessfulActivation) {
  fs::create_directories(home / "w");
  ASSERT_TRUE(save_profiles({Profile{.id = "w", .name = "W", .email = "w@example.com", .directories = std::vector<std::string>{"~/w"}}}));
  auto bad = minimal();
  bad.editor = "vi\x1b";
  EXPECT_FALSE(activate_profile(bad).result.success);
  // Neither saving the list nor the refused activation has written the rules folder, so the file
  // found at the end must come from the successful activation.
  EXPECT_FALSE(fs::exists(data_dir() / "includes"));

  auto ran = activate_profile(minimal());
  EXPECT_EQ(ran.result, UpdateResult::ok());
  EXPECT_TRUE(ran.rules.holds());
  // The file is named after the profile's id, "w", not its name, "W".
  EXPECT_TRUE(fs::exists(data_dir() / "includes" / "w.gitconfig"));
}

}  // namespace
}  // namespace velmora
