// The terminal's verbs against real git in a temporary home: what each prints, what it
// changes (and, for a dry run or a refusal, that it changes nothing), and its exit status.
// The last group runs the real executable, some of it on a pseudo-terminal.
#include "cli/verbs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <pty.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "git.hpp"
#include "rules.hpp"
#include "storage.hpp"
#include "support.hpp"
#include "verbs_fixture.hpp"

namespace velmora {
namespace {

constexpr const char* kTwo =
    R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","editor":"code","directories":["~/work"]},)"
    R"({"id":"11111111-bbbb","name":"Home","email":"ana@home.example","pullRebase":true}])";

TEST_F(Verbs, ListMarksTheActiveProfileAndShortensIds) {
  auto r = run({.verb = V::List});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No profiles yet. Create one with: velmora add --name NAME --email EMAIL\n");
  r = run({.verb = V::List, .json = true});
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"profiles":[],"activeProfileId":null})"));

  fs::create_directories(home / "work");
  store(kTwo);
  identity("Home", "ana@home.example");
  r = run({.verb = V::List});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "   NAME  EMAIL             ID          FOLDERS\n"
            "   Work  ana@work.example  11111111-a  ~/work\n"
            "*  Home  ana@home.example  11111111-b\n");

  r = run({.verb = V::List, .json = true});
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"profiles":[
      {"id":"11111111-aaaa","shortId":"11111111-a","name":"Work","email":"ana@work.example","description":null,
       "active":false,"directories":["~/work"],"remotes":[],"accounts":[]},
      {"id":"11111111-bbbb","shortId":"11111111-b","name":"Home","email":"ana@home.example","description":null,
       "active":true,"directories":[],"remotes":[],"accounts":[]}],"activeProfileId":"11111111-bbbb"})"));

  // Remote rules get their column; on a narrow terminal the widest column gives way first.
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","directories":["~/work"],
             "remotes":["git@github.com:acme/**","https://github.com/acme/**"]},
            {"id":"11111111-bbbb","name":"Home","email":"ana@home.example"}])");
  r = run({.verb = V::List});
  EXPECT_EQ(r.out,
            "   NAME  EMAIL             ID          FOLDERS  REMOTES\n"
            "   Work  ana@work.example  11111111-a  ~/work   git@github.com:acme/**, https://github.com/acme/**\n"
            "*  Home  ana@home.example  11111111-b\n");
  EXPECT_EQ(Json::parse(run({.verb = V::List, .json = true}).out)["profiles"][0]["remotes"],
            Json::parse(R"(["git@github.com:acme/**","https://github.com/acme/**"])"));
  columns = 66;
  r = run({.verb = V::List});
  EXPECT_EQ(r.out,
            "   NAME  EMAIL             ID          FOLDERS  REMOTES\n"
            "   Work  ana@work.example  11111111-a  ~/work   git@github.com:ac\u2026\n"
            "*  Home  ana@home.example  11111111-b\n");
  columns = 0;

  write_file(data_dir() / "profiles.json", "{");
  r = run({.verb = V::List});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("velmora: Failed to parse profiles: " + (data_dir() / "profiles.json").string() + ": "))
      << r.err;
}

TEST_F(Verbs, StatusShowsThePanelsFieldsAndTheMatch) {
  store(kTwo);
  auto r = run({.verb = V::Status});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Active identity\n"
            "  Name           Not set\n"
            "  Email          Not set\n"
            "  Editor         System default\n"
            "  When pulling   Merge\n"
            "  Line endings   Git default\n"
            "  First branch   Git default\n"
            "  When pushing   Git default\n"
            "  Colour output  Git default\n"
            "  Profile        None: the global configuration matches no profile\n");

  identity("Work", "ana@work.example");
  git({"config", "--global", "core.editor", "code --wait"});
  git({"config", "--global", "core.sshCommand", "ssh -i '/k/id' -o IdentitiesOnly=yes"});
  r = run({.verb = V::Status});
  EXPECT_TRUE(contains(r.out, "  Name           Work\n  Email          ana@work.example\n  SSH            /k/id\n"
                              "  Editor         Visual Studio Code\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "None: the global configuration matches no profile")) << "the profile has no key";

  git({"config", "--global", "--unset", "core.sshCommand"});
  r = run({.verb = V::Status});
  EXPECT_TRUE(contains(r.out, "  Profile        Work (11111111-a)\n")) << r.out;
  auto doc = Json::parse(run({.verb = V::Status, .json = true}).out);
  EXPECT_EQ(doc["identity"]["editor"], "code");
  EXPECT_EQ(doc["identity"]["matchedProfileId"], "11111111-aaaa");
  EXPECT_FALSE(doc["identity"].contains("processingInProgress"));
  EXPECT_EQ(doc["profile"], Json::parse(R"({"id":"11111111-aaaa","name":"Work","email":"ana@work.example"})"));
}

TEST_F(Verbs, UseFindsOneProfileOrListsTheCandidates) {
  store(R"([{"id":"a1","name":"Ana","email":"ana@one.example"},{"id":"a2","name":"Ana","email":"ana@two.example"},)"
        R"({"id":"b1","name":"Bo","email":"Bo@Example.org"}])");
  auto before = snapshot();
  struct {
    const char* selector;
    int status;
    const char* says;
  } cases[] = {
      {"Ana", 1, "velmora: \"Ana\" matches 2 profiles:\n  a1  Ana  ana@one.example\n  a2  Ana  ana@two.example\n"},
      {"a", 1, "\"a\" matches 2 profiles"},
      {"nobody", 1, "velmora: no profile matches \"nobody\"\nThe profiles are:\n  a1  Ana"},
      {"ana@two.example", 0, "Review changes: Ana <ana@two.example>"},
      {"bo@example.ORG", 0, "Review changes: Bo <Bo@Example.org>"},
      {"a1", 0, "Review changes: Ana <ana@one.example>"},
      {"b", 0, "Review changes: Bo"},
  };
  for (const auto& c : cases) {
    auto r = run({.verb = V::Use, .selector = c.selector, .dry_run = true});
    EXPECT_EQ(r.status, c.status) << c.selector << "\n" << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.says)) << c.selector << "\n" << r.out << r.err;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Verbs, UseDryRunPrintsTheWindowsPreviewAndChangesNothing) {
  fs::create_directories(home / "work");
  store(kTwo);
  identity("Home", "ana@home.example");
  git({"config", "--global", "pull.rebase", "true"});
  auto before = snapshot();
  auto r = run({.verb = V::Use, .selector = "Work", .dry_run = true});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Review changes: Work <ana@work.example>\n"
            "   Field            Current                New\n"
            "*  Name             Home                   Work\n"
            "*  Email            ana@home.example       ana@work.example\n"
            "*  Editor           System default         Visual Studio Code\n"
            "   When pulling     Rebase                 Not changed\n"
            "   Line endings     Git default            Not changed\n"
            "   First branch     Git default            Not changed\n"
            "   When pushing     Git default            Not changed\n"
            "   Colour output    Git default            Not changed\n"
            "   SSH key          Your default SSH keys  Not changed\n"
            "   Commit signing   Off                    Not changed\n"
            "   Signing key      Not set                Not changed\n"
            "   Signing program  Not set                Not changed\n"
            "3 settings will change.\n"
            "Dry run: nothing was changed.\n");
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(announced.empty());

  // Already active: what doctor --fix would repair is repaired (the identity was written
  // below the rules, so it overrode them), and nothing more.
  r = run({.verb = V::Use, .selector = "Home"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fixed Put the folder rules back in order, below every other setting\n"
                   "Profile \"Home\" is already active\n");
  before = snapshot();
  r = run({.verb = V::Use, .selector = "Home"});
  EXPECT_EQ(r.out, "Profile \"Home\" is already active\n");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Verbs, UseAsksOnATerminalThenActivatesLikeTheTray) {
  fs::create_directories(home / "work");
  store(kTwo);
  identity("Home", "ana@home.example");
  auto before = snapshot();

  for (const char* answer : {"n\n", "", "maybe\n"}) {
    auto r = run({.verb = V::Use, .selector = "Work"}, answer, true);
    EXPECT_EQ(r.status, 1) << answer;
    EXPECT_TRUE(r.err.starts_with("Activate profile \"Work\"? [y/N] ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("Nothing was changed.\n")) << r.err;
    EXPECT_EQ(snapshot(), before);
  }

  auto r = run({.verb = V::Use, .selector = "work"}, "Y\n", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Profile \"Work\" activated\n")) << r.out;
  EXPECT_EQ(git({"config", "--global", "user.email"}), "ana@work.example\n");
  EXPECT_EQ(git({"config", "--global", "core.editor"}), "code --wait\n");
  EXPECT_EQ(announced, std::vector<std::string>{"Work"});
  // The folder rules came through the resync: the one rule is still there once.
  auto rules = parse_config_entries(git({"config", "--global", "--null", "--get-regexp", "^includeif\\."}));
  EXPECT_EQ(rules.size(), 1u);

  // --yes: no question. No terminal to ask on and no --yes: nothing happens.
  r = run({.verb = V::Use, .selector = "Home", .yes = true}, "", true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  before = snapshot();
  r = run({.verb = V::Use, .selector = "Work"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velmora: not asking without a terminal: add --yes to activate \"Work\"\n");
  EXPECT_EQ(snapshot(), before);
  r = run({.verb = V::Use, .selector = "Work", .yes = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(announced, (std::vector<std::string>{"Work", "Home", "Work"}));

  // Output down a pipe: the preview goes where the question is, before it.
  piped = true;
  r = run({.verb = V::Use, .selector = "Home"}, "n\n", true);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Review changes: Home <ana@home.example>\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "will change.\nActivate profile \"Home\"? [y/N] ")) << r.err;
}

// A preview nobody saw approves nothing, and the error said is the write's own.
TEST_F(Verbs, UseIntoAFullOutputChangesNothingAndSaysWhy) {
  store(kTwo);
  identity("Home", "ana@home.example");
  auto before = snapshot();
  auto r = run_process({"sh", "-c", std::string(VELMORA_EXE) + " use Work --yes >/dev/full"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err, "velmora: the preview could not be shown: nothing was changed\n"
                    "velmora: could not write the output: No space left on device\n");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Verbs, UseReportsAFailedActivationAndTellsNobody) {
  store(R"([{"id":"k","name":"Kay","email":"kay@x.example","sshKey":"id_kay"}])");
  auto before = snapshot();
  auto r = run({.verb = V::Use, .selector = "Kay", .yes = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velmora: Could not activate profile: SSH key path must be absolute\n");
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(announced.empty());
}

// As in the folder rules: who commits stays right, pushes use the default keys. The preview
// says so before, the warning after, and the profile counts as active without its key.
TEST_F(Verbs, UseGoesOnWithoutAMissingKeyFileAndSaysWhatItMeans) {
  store(R"([{"id":"k","name":"Kay","email":"kay@x.example","sshKey":"~/.ssh/gone"}])");
  identity("Ana", "ana@x.example");
  git({"config", "--global", "core.sshCommand", "ssh -i /k/ana"});
  auto r = run({.verb = V::Use, .selector = "Kay", .yes = true});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr("The SSH key file ~/.ssh/gone does not exist. Commits still use this "
                                         "profile's name and e-mail, but pushes use your default SSH keys"));
  EXPECT_EQ(r.err, "velmora: warning: Profile \"Kay\" is active, but its SSH key file ~/.ssh/gone does not exist: "
                   "pushes use your default SSH keys until the file is back\n");
  EXPECT_EQ(git({"config", "--global", "user.email"}), "kay@x.example\n");
  EXPECT_EQ(git({"config", "--global", "core.sshCommand"}), "") << "Ana's key must not push as Kay";
  r = run({.verb = V::Use, .selector = "Kay", .yes = true});
  EXPECT_EQ(r.out, "Profile \"Kay\" is already active\n");
}

// "Not set" would be a lie: git cannot say. Every verb that reads the configuration fails
// with git's own lines, and touches nothing.
TEST_F(Verbs, AnUnreadableConfigurationFailsWithGitsOwnWords) {
  store(kTwo);
  std::string file = (home / ".gitconfig").string();
  struct {
    const char* fault;
    std::function<void()> plant;
    std::string err;
  } faults[] = {
      {"bad line", [&] { write_file(file, "[user\n"); }, "velmora: fatal: bad config line 1 in file " + file + "\n"},
      {"a folder", [&] { fs::remove_all(file); fs::create_directory(file); },
       "velmora: warning: unable to access '" + file + "': Is a directory\n"},
      {"no git", [&] { empty_path(); }, "velmora: Failed to run git: No such file or directory\n"},
  };
  // Lines kept as lines.
  std::string config = read_file(file);
  fs::remove(file);
  fs::create_directory(file);
  auto r = run({.verb = V::Status});
  EXPECT_TRUE(r.err.ends_with("\nfatal: unable to read config file '" + file + "': Is a directory\n")) << r.err;
  fs::remove(file);
  write_file(file, config);
  for (const auto& f : faults) {
    f.plant();
    for (V verb : {V::Status, V::List, V::Use}) {
      auto r = run({.verb = verb, .selector = "Work", .yes = true});
      EXPECT_EQ(r.status, 1) << f.fault;
      EXPECT_EQ(r.out, "") << f.fault;
      EXPECT_TRUE(r.err.starts_with(f.err)) << f.fault << "\n" << r.err;
    }
    fs::remove_all(file);
  }
}

// The activation stands, but a folder left committing as someone else is a failure.
TEST_F(Verbs, UseFailsWhenTheFolderRulesCannotFollow) {
  fs::create_directories(home / "work");
  store(kTwo);
  identity("Home", "ana@home.example");
  std::string work = fs::canonical(home / "work").string();
  git({"config", "--global", "--unset-all", "includeIf.gitdir/i:" + work + "/.path"});
  // Another program holds git's lock of the global file once the identity is written: the
  // rules cannot follow.
  std::string global_file = (home / ".gitconfig").string();
  fake_program("git", "case \"$*\" in *--show-origin*) grep -q 'name = Work' '" + global_file + "' && : > '" +
                          global_file + ".lock';; esac\nexec /usr/bin/git \"$@\"");

  auto r = run({.verb = V::Use, .selector = "Work", .yes = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velmora: Profile \"Work\" activated, but the folder rules do not match the profile list: "
                   "\"Work\" (~/work): Could not add folder rule includeIf.gitdir/i:" + work + "/.path\n");
  EXPECT_EQ(git({"config", "--global", "user.name"}), "Work\n");
  EXPECT_EQ(announced, std::vector<std::string>{"Work"});
}

// Each value is its own source's: an address from the user's own include belongs to no
// profile, and then the global configuration is no profile's either, since git does not
// commit as it; a "~/" include is followed.
TEST_F(Verbs, WhichNamesEachValuesOwnSource) {
  fs::create_directories(home / "work");
  identity("Home", "ana@home.example");
  store(kTwo);
  std::string global = (home / ".gitconfig").string();
  std::string work = fs::canonical(home / "work").string();

  // The name from a profile's folder rule is that profile's, whatever the address is.
  std::string app = repo(home / "work" / "app");
  git({"config", "--global", "author.email", "ci@robots.example"});
  EXPECT_EQ(identity_lines(run({.verb = V::Which, .directory = app}).out),
            "Work <ci@robots.example>: e-mail from the global configuration (" + global +
                "), which matches no profile; name from the folder rule of profile \"Work\" (folder " + work +
                " matched)\nCommitter: Work <ana@work.example> from the folder rule of profile \"Work\" (folder " +
                work + " matched)\n");
  git({"config", "--global", "--unset", "author.email"});

  write_file(home / "mine.gitconfig", "[user]\n\temail = me@mine.example\n");
  git({"config", "--global", "include.path", "~/mine.gitconfig"});
  EXPECT_EQ(identity_lines(run({.verb = V::Which, .directory = repo(home / "r")}).out),
            "Home <me@mine.example>: e-mail from the global configuration (" + (home / "mine.gitconfig").string() +
                "), which matches no profile; name from the global configuration (" + global +
                "), which matches no profile\n");

  fs::create_directories(home / "notes");
  write_file(home / "notes.gitconfig", "[user]\n\tname = Notes\n");
  git({"config", "--global", "includeIf.gitdir:~/notes/.path", "~/notes.gitconfig"});
  EXPECT_EQ(identity_lines(run({.verb = V::Which, .directory = (home / "notes").string()}).out),
            "Not in a repository; one created here would commit as Notes <me@mine.example>: e-mail from the "
            "global configuration (" + (home / "mine.gitconfig").string() + "), which matches no profile; name "
            "from the global configuration (" + (home / "notes.gitconfig").string() + "), which matches no profile\n");
}

// A remote rule names the remote and the pattern that matched, and says when it won over a
// folder rule that matched too.
TEST_F(Verbs, WhichExplainsARemoteRule) {
  fs::create_directories(home / "work");
  identity("Home", "ana@home.example");
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","directories":["~/work"]},)"
        R"({"id":"acme","name":"Acme","email":"ana@acme.example","remotes":["git@github.com:acme/**"]}])");
  std::string api = repo(home / "work" / "api");
  git({"-C", api, "remote", "add", "origin", "git@github.com:acme/api.git"});
  auto r = run({.verb = V::Which, .directory = api});
  EXPECT_EQ(identity_lines(r.out), "Acme <ana@acme.example> from the remote rule of profile \"Acme\": origin "
                   "git@github.com:acme/api.git matched git@github.com:acme/** (the folder rule of profile \"Work\" "
                   "(folder " + fs::canonical(home / "work").string() + ") matches too, but the remote rule wins)\n");
  auto doc = Json::parse(run({.verb = V::Which, .json = true, .directory = api}).out);
  EXPECT_EQ(doc["remote"], Json::parse(R"({"name":"origin","url":"git@github.com:acme/api.git","pattern":"git@github.com:acme/**"})"));
  EXPECT_EQ(doc["profile"]["id"], "acme");
}

TEST_F(Verbs, WhichNamesTheIdentityAndWhy) {
  fs::create_directories(home / "work");
  identity("Home", "ana@home.example");
  store(kTwo);
  std::string work = repo(home / "work" / "app");
  std::string elsewhere = repo(home / "elsewhere");
  std::string own = repo(home / "own");
  git({"-C", own, "config", "user.email", "me@own.example"});
  std::string work_folder = fs::canonical(home / "work").string();
  std::string include = (data_dir() / "includes" / "11111111-aaaa.gitconfig").string();

  struct {
    std::string dir;
    const char* env;
    std::string line;
  } cases[] = {
      {work, nullptr,
       "Work <ana@work.example> from the folder rule of profile \"Work\" (folder " + work_folder + " matched)\n"},
      {work + "/.git", nullptr,
       "Work <ana@work.example> from the folder rule of profile \"Work\" (folder " + work_folder + " matched)\n"},
      {elsewhere, nullptr,
       "Home <ana@home.example> from the global configuration (" + (home / ".gitconfig").string() +
           "), matching profile \"Home\"\n"},
      {own, nullptr,
       "Home <me@own.example>: e-mail from this repository's own configuration (" + own +
           "/.git/config); name from the global configuration (" + (home / ".gitconfig").string() +
           "), matching profile \"Home\"\n"},
      {work, "GIT_AUTHOR_EMAIL=env@x.example",
       "Work <env@x.example>: e-mail from the environment variable GIT_AUTHOR_EMAIL; name from the folder rule of "
       "profile \"Work\" (folder " + work_folder + " matched)\n"
       "Committer: Work <ana@work.example> from the folder rule of profile \"Work\" (folder " + work_folder +
           " matched)\n"},
      {(home / "work").string(), nullptr,
       "Not in a repository; one created here would commit as Work <ana@work.example> from the folder rule of "
       "profile \"Work\" (folder " + work_folder + " matched)\n"},
      {root.string(), nullptr,
       "Not in a repository; one created here would commit as Home <ana@home.example> from the global "
       "configuration (" + (home / ".gitconfig").string() + "), matching profile \"Home\"\n"},
  };
  auto before = snapshot();
  for (const auto& c : cases) {
    if (c.env) ::putenv(const_cast<char*>(c.env));
    auto r = run({.verb = V::Which, .directory = c.dir});
    if (c.env) ::unsetenv(std::string(c.env).substr(0, std::string(c.env).find('=')).c_str());
    EXPECT_EQ(r.status, 0) << c.dir << r.err;
    EXPECT_EQ(identity_lines(r.out), c.line) << c.dir;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(home / "work" / ".git")) << "nothing was created where it asked";

  auto doc = Json::parse(run({.verb = V::Which, .json = true, .directory = work}).out);
  EXPECT_EQ(doc["repository"], work + "/.git");
  EXPECT_EQ(doc["author"]["email"], Json::parse(R"({"value":"ana@work.example","source":"folder-rule","variable":null,"file":")" + include + R"("})"));
  EXPECT_EQ(doc["profile"]["id"], "11111111-aaaa");
  EXPECT_EQ(doc["folder"], work_folder);
  doc = Json::parse(run({.verb = V::Which, .json = true, .directory = root.string()}).out);
  EXPECT_EQ(doc["repository"], nullptr);
  EXPECT_EQ(doc["author"]["name"]["source"], "global");

  auto r = run({.verb = V::Which, .directory = (root / "missing").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velmora: No such folder: " + (root / "missing").string() + "\n");
}

TEST_F(Verbs, WhichWithNothingConfigured) {
  auto r = run({.verb = V::Which, .directory = repo(home / "r")});
  EXPECT_EQ(identity_lines(r.out), "(no name) <no e-mail> from nowhere: it is not configured\n");
  ::setenv("EMAIL", "mail@x.example", 1);
  r = run({.verb = V::Which, .directory = (home / "r").string()});
  ::unsetenv("EMAIL");
  EXPECT_EQ(identity_lines(r.out),
            "(no name) <mail@x.example>: e-mail from the environment variable EMAIL; name from nowhere: it is not "
            "configured\n");
}

// The signing line and the JSON "signing" object say the same: whether and with which key
// a commit here is signed, from where, and plainly when that is not the profile's way.
TEST_F(Verbs, WhichSaysHowACommitHereIsSigned) {
  fs::create_directories(home / "work");
  fs::create_directories(home / "bo");
  identity("Home", "ana@home.example");
  std::string work_key = (home / ".ssh" / "work.pub").string(), other = (home / ".ssh" / "other.pub").string();
  key("work.pub");
  store(R"([{"id":"w","name":"Work","email":"w@x.example","signingMode":"ssh","signingKey":")" + work_key +
        R"(","directories":["~/work"]},{"id":"b","name":"Bo","email":"bo@x.example","signingMode":"off","directories":["~/bo"]}])");
  std::string work = repo(home / "work" / "app"), bo = repo(home / "bo" / "app"), elsewhere = repo(home / "elsewhere");
  std::string work_rule = "the folder rule of profile \"Work\" (folder " + fs::canonical(home / "work").string() + " matched)";
  std::string bo_rule = "the folder rule of profile \"Bo\" (folder " + fs::canonical(home / "bo").string() + " matched)";
  auto own_file = [](const std::string& dir) { return "this repository's own configuration (" + dir + "/.git/config)"; };

  struct {
    const char* what;
    std::string dir;
    std::vector<std::pair<std::string, std::string>> config;  // in the repository, undone after
    std::string text;
    bool on;
    Json agrees;
  } cases[] = {
      {"the profile's key", work, {}, "signed with " + work_key + " (ssh) from " + work_rule, true, true},
      {"a profile that does not sign", bo, {}, "not signed: commit.gpgsign = false from " + bo_rule, false, true},
      {"signed where the profile does not sign", bo,
       {{"commit.gpgsign", "true"}, {"gpg.format", "ssh"}, {"user.signingkey", other}},
       "signed with " + other + " (ssh) from " + own_file(bo) + ", but profile \"Bo\" does not sign", true, false},
      {"another key", work, {{"user.signingkey", other}},
       "signed with " + other + " (ssh) from " + own_file(work) + ", but profile \"Work\" signs with " + work_key + " (ssh)",
       true, false},
      {"not signed where the profile signs", work, {{"commit.gpgsign", "off"}},
       "not signed: commit.gpgsign = off from " + own_file(work) + ", but profile \"Work\" signs with " + work_key + " (ssh)",
       false, false},
      {"nothing said anywhere", elsewhere, {}, "not signed (commit.gpgsign is not set)", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [k, v] : c.config) git({"-C", c.dir, "config", k, v});
    auto text = run({.verb = V::Which, .directory = c.dir});
    auto doc = Json::parse(run({.verb = V::Which, .json = true, .directory = c.dir}).out);
    for (const auto& [k, v] : c.config) git({"-C", c.dir, "config", "--unset", k});
    EXPECT_THAT(text.out, ::testing::HasSubstr("\nSigning: " + c.text + "\n"));
    EXPECT_EQ(doc["signing"]["text"], c.text);
    EXPECT_EQ(doc["signing"]["signed"], c.on);
    EXPECT_EQ(doc["signing"]["agrees"], c.agrees);
  }
  auto doc = Json::parse(run({.verb = V::Which, .json = true, .directory = work}).out);
  EXPECT_EQ(doc["signing"]["key"]["source"], "folder-rule");
  EXPECT_EQ(doc["signing"]["profileKey"], work_key);
  EXPECT_EQ(doc["signing"]["profile"]["id"], "w");
}

// Where a repository's own hooks folder keeps the installed guard out, `which`, `guard
// status --scan` and `doctor` name it with the line to add; a hook that calls the guard is
// wired up, and no repository is looked for in hidden folders, node_modules or too deep.
TEST_F(Verbs, RepositoriesWithTheirOwnHooksFolderAreNamed) {
  fs::create_directories(home / "work");
  identity("Work", "w@x.example");
  store(R"([{"id":"w","name":"Work","email":"w@x.example","directories":["~/work"]}])");
  auto own_hooks = [&](const fs::path& dir, const std::string& hooks, const std::string& pre_commit) {
    std::string r = repo(dir);
    git({"-C", r, "config", "core.hooksPath", hooks});
    if (!pre_commit.empty()) write_file(dir / pre_commit, "#!/bin/sh\n'/opt/velmora/bin/velmora'  guard || exit 1\n");
    return r;
  };
  fs::path work = fs::canonical(home / "work");
  std::string husky = own_hooks(work / "husky", ".husky/_", "");
  std::string wired = own_hooks(work / "wired", ".husky/_", ".husky/pre-commit");
  std::string four = own_hooks(work / "a" / "b" / "c" / "four", "hooks", "");
  own_hooks(work / "a" / "b" / "c" / "d" / "five", "hooks", "");
  own_hooks(work / "node_modules" / "dep", "hooks", "");
  own_hooks(work / ".cache" / "dep", "hooks", "");
  own_hooks(work / "husky" / "vendored", "hooks", "");  // inside a repository
  repo(work / "plain");

  // Not installed: nothing is kept out.
  EXPECT_FALSE(contains(run({.verb = V::Which, .directory = husky}).out, "Guard:"));
  ASSERT_EQ(run({.verb = V::Guard, .guard_action = "install"}).status, 0);

  std::string line = "'" VELMORA_EXE "' guard || exit 1";
  auto r = run({.verb = V::Which, .directory = husky});
  EXPECT_TRUE(contains(r.out, "\nGuard: the commit guard does not run in " + husky + ": its own core.hooksPath (.husky/_) "
                              "replaces Velmora's hooks folder. Add this line to " + husky + "/.husky/pre-commit: " + line +
                              "\n")) << r.out;
  auto doc = Json::parse(run({.verb = V::Which, .json = true, .directory = husky}).out);
  EXPECT_EQ(doc["guardBypassed"], Json({{"hooksPath", ".husky/_"}, {"hookFile", husky + "/.husky/pre-commit"}, {"line", line}}));
  EXPECT_FALSE(contains(run({.verb = V::Which, .directory = wired}).out, "Guard:"));
  EXPECT_EQ(Json::parse(run({.verb = V::Which, .json = true, .directory = wired}).out)["guardBypassed"], nullptr);

  auto scanned = Json::parse(run({.verb = V::Guard, .json = true, .guard_action = "status", .scan = true}).out);
  std::vector<std::pair<std::string, bool>> found;
  for (const auto& repository : scanned["repositories"]) found.emplace_back(repository["path"], repository["callsGuard"]);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, bool>>{{four, false}, {husky, false}, {wired, true}}));
  EXPECT_EQ(scanned["repositories"][1]["line"], line);
  EXPECT_EQ(scanned["repositories"][1]["profile"], "w");
  EXPECT_EQ(Json::parse(run({.verb = V::Guard, .json = true, .guard_action = "status"}).out)["repositories"], nullptr);
  auto text = run({.verb = V::Guard, .guard_action = "status", .scan = true}).out;
  EXPECT_TRUE(contains(text, "3 repositories under the profiles' folders have their own hooks folder, where git runs no "
                             "hook of Velmora's:\n  " + four))
      << text;
  EXPECT_TRUE(contains(text, "  " + husky + " (profile \"Work\"): core.hooksPath = .husky/_; the guard does not run there\n"
                             "      Add this line to " + husky + "/.husky/pre-commit: " + line + "\n"));
  EXPECT_TRUE(contains(text, "  " + wired + " (profile \"Work\"): core.hooksPath = .husky/_; its pre-commit calls velmora guard\n"));

  std::vector<std::string> warned;
  Json checks = Json::parse(run({.verb = V::Doctor, .json = true}).out)["checks"];
  for (const auto& check : checks)
    if (check["check"] == "guard-bypassed") {
      EXPECT_EQ(check["status"], "warn");
      warned.push_back(check["message"]);
    }
  EXPECT_EQ(warned, (std::vector<std::string>{"The commit guard does not run in " + four + ": its own core.hooksPath "
                                              "(hooks) replaces Velmora's hooks folder",
                                              "The commit guard does not run in " + husky + ": its own core.hooksPath "
                                              "(.husky/_) replaces Velmora's hooks folder"}));

  // uninstall says whether there was anything to take away.
  r = run({.verb = V::Guard, .guard_action = "uninstall"});
  EXPECT_EQ(r.out, "Removed the commit guard: git runs no hook of Velmora's any more\n");
  r = run({.verb = V::Guard, .guard_action = "uninstall"});
  EXPECT_EQ(r.out, "The commit guard was not installed: nothing was removed\n");
  EXPECT_EQ(Json::parse(run({.verb = V::Guard, .json = true, .guard_action = "uninstall"}).out)["removed"], false);
}

class Doctor : public Verbs {
 protected:
  void SetUp() override {
    Verbs::SetUp();
    // Known versions whatever the machine has.
    fake_program("ssh", "echo 'OpenSSH_9.2p1 Debian-2, OpenSSL 3.0.15' >&2");
    fake_program("ssh-keygen", "exit 0");
    fs::create_directories(home / "work");
    key("id_work");
    key("sign");
    write_file(home / ".ssh" / "sign.pub", "ssh-ed25519 AAAA\n");
    fs::permissions(home / ".ssh" / "sign.pub", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    identity("Work", "w@x.example");
    store(R"([{"id":"w","name":"Work","email":"w@x.example","sshKey":"~/.ssh/id_work","signingMode":"ssh",)"
          R"("signingKey":"~/.ssh/sign.pub","directories":["~/work"]}])");
  }

  std::vector<std::string> failures(const Run& r) {
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("fail  ")) out.push_back(line.substr(6));
    return out;
  }
};

TEST_F(Doctor, AHealthyHomePasses) {
  auto r = run({.verb = V::Doctor});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string ssh = (home / ".ssh").string();
  EXPECT_TRUE(contains(r.out, "pass  git version 2.")) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "pass  ssh OpenSSH_9.2p1 Debian-2\n"
                       "pass  The global git configuration parses\n"
                       "pass  1 profile in " + (data_dir() / "profiles.json").string() + "\n"
                       "pass  Profile \"Work\": SSH key " + ssh + "/id_work is private\n"
                       "pass  Profile \"Work\": signing key " + ssh + "/sign is private\n"
                       "pass  Signing with ssh: " + (root / "bin" / "ssh-keygen").string() + " is there\n"
                       "pass  The folder rules agree with the profile list (1 rule)\n"
                       "8 passed, 0 warnings, 0 failed\n")) << r.out;
  auto doc = Json::parse(run({.verb = V::Doctor, .json = true}).out);
  EXPECT_EQ(doc["summary"], Json::parse(R"({"pass":8,"warn":0,"fail":0})"));
  EXPECT_EQ(doc["checks"][4], Json::parse(R"({"status":"pass","check":"ssh-key","profile":"w","message":"Profile \"Work\": SSH key )" + ssh + R"(/id_work is private","advice":null})"));
}

TEST_F(Doctor, EachPlantedFaultFailsWithItsLine) {
  std::string ssh = (home / ".ssh").string();
  std::string work = fs::canonical(home / "work").string();
  std::string include = (data_dir() / "includes" / "w.gitconfig").string();
  struct {
    const char* fault;
    std::function<void()> plant;
    std::vector<std::string> fails;
  } cases[] = {
      // Until the next sync writes it without the key, the file still names the old one.
      {"missing key", [&] { fs::remove(home / ".ssh" / "id_work"); },
       {"Profile \"Work\": SSH key " + ssh + "/id_work does not exist; its folders still commit as \"Work\", but "
        "pushes from them use your default SSH keys",
        "Profile \"Work\": its include file " + include + " does not match the profile"}},
      {"key mode 644",
       [&] { fs::permissions(home / ".ssh" / "id_work", fs::perms::owner_read | fs::perms::owner_write |
                                                           fs::perms::group_read | fs::perms::others_read); },
       {"Profile \"Work\": SSH key " + ssh + "/id_work is open to others (mode 0644); ssh refuses such keys"}},
      {"stale rule", [&] { git({"config", "--global", "--add", "includeIf.gitdir/i:/old/place/.path", include}); },
       {"Stale folder rule for /old/place: no profile has that folder"}},
      {"duplicate rule",
       [&] { git({"config", "--global", "--add", "includeIf.gitdir/i:" + work + "/.path", include}); },
       {"The folder rule for " + work + " is there 2 times"}},
      {"missing rule", [&] { git({"config", "--global", "--unset-all", "includeIf.gitdir/i:" + work + "/.path"}); },
       {"Profile \"Work\": the folder rule for " + work + " is missing"}},
      {"edited include file", [&] { git({"config", "--file", include, "user.email", "other@x.example"}); },
       {"Profile \"Work\": its include file " + include + " does not match the profile"}},
      {"setting below the rules",
       [&] { write_file(home / ".gitconfig", read_file(home / ".gitconfig") + "[core]\n\teditor = vim\n[User]\n\tEmail = w@x.example\n"); },
       {"Settings below the folder rules in the global configuration override them: user.email"}},
      {"bad global configuration", [&] { write_file(home / ".gitconfig", "[user\n"); },
       {"The global git configuration does not parse: bad config line 1 in file " + (home / ".gitconfig").string()}},
  };
  for (const auto& c : cases) {
    std::string config = read_file(home / ".gitconfig"), key_file = read_file(home / ".ssh" / "id_work");
    std::string include_text = read_file(include);
    c.plant();
    auto r = run({.verb = V::Doctor});
    EXPECT_EQ(r.status, 1) << c.fault << "\n" << r.out;
    // A broken global file is said once; what depends on reading it is not checked.
    EXPECT_EQ(failures(r), c.fails) << c.fault << "\n" << r.out;
    write_file(home / ".gitconfig", config);
    write_file(home / ".ssh" / "id_work", key_file);
    fs::permissions(home / ".ssh" / "id_work", fs::perms::owner_read | fs::perms::owner_write);
    write_file(include, include_text);
  }
}

// Rules are judged as git reads them: a rule written before its folder existed is the
// same rule once it does; a folder's rule after its subfolder's gives the subfolder the
// wrong identity.
TEST_F(Doctor, RulesAreJudgedAsGitReadsThem) {
  store(R"([{"id":"w","name":"Work","email":"w@x.example","directories":["~/work","~/later"]},)"
        R"({"id":"c","name":"Client","email":"c@x.example","directories":["~/work/client"]}])");
  fs::create_directories(home / "later");
  auto r = run({.verb = V::Doctor});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "pass  The folder rules agree with the profile list (3 rules)\n")) << r.out;

  std::string work = fs::canonical(home / "work").string();
  std::string w_file = (data_dir() / "includes" / "w.gitconfig").string();
  git({"config", "--global", "--unset-all", "includeIf.gitdir/i:" + work + "/.path"});
  git({"config", "--global", "--add", "includeIf.gitdir/i:" + work + "/.path", w_file});
  r = run({.verb = V::Doctor});
  EXPECT_EQ(failures(r), std::vector<std::string>{"The folder rule for " + work + " comes after the one for ~/work/client "
                                                  "inside it: repositories in ~/work/client commit as \"Work\", not \"Client\""})
      << r.out;
}

TEST_F(Doctor, RemoteRulesAreCheckedAndNeedANewEnoughGit) {
  store(R"([{"id":"w","name":"Work","email":"w@x.example","directories":["~/work"],"remotes":["git@github.com:acme/**"]}])");
  auto r = run({.verb = V::Doctor});
  EXPECT_TRUE(contains(r.out, "pass  The folder rules agree with the profile list (2 rules)\n")) << r.out;

  git({"config", "--global", "--unset-all", "includeIf.hasconfig:remote.*.url:git@github.com:acme/**.path"});
  EXPECT_EQ(failures(run({.verb = V::Doctor})),
            std::vector<std::string>{"Profile \"Work\": the remote rule for git@github.com:acme/** is missing"});
  store(R"([{"id":"w","name":"Work","email":"w@x.example","directories":["~/work"],"remotes":["git@github.com:acme/**"]}])");

  fake_program("git", "[ \"$1\" = --version ] && { echo 'git version 2.34.1'; exit 0; }\nexec /usr/bin/git \"$@\"");
  EXPECT_EQ(failures(run({.verb = V::Doctor})),
            std::vector<std::string>{"git version 2.34.1 cannot evaluate rules by remote address: they need git 2.36 or later"});
}

TEST_F(Doctor, ASigningProgramSettingThatPointsNowhereIsNamed) {
  git({"config", "--global", "gpg.ssh.program", "/opt/nowhere/ssh-keygen"});
  auto doc = Json::parse(run({.verb = V::Doctor, .json = true}).out);
  Json found;
  for (const auto& c : doc["checks"])
    if (c["check"] == "signing-program") found = c;
  EXPECT_EQ(found["status"], "fail");
  EXPECT_EQ(found["message"], "Signing with ssh: gpg.ssh.program names /opt/nowhere/ssh-keygen, which was not found, "
                              "and Profile \"Work\" signs with ssh");
  EXPECT_EQ(found["advice"], "Point gpg.ssh.program at the program (git config --global gpg.ssh.program PATH), or "
                             "remove it to use the default: git config --global --unset gpg.ssh.program");
}

// A profile's own program is what its activation writes: it is looked for, named with the
// profile, and git's setting (or default) is then no concern of that profile's.
TEST_F(Doctor, AProfilesOwnSigningProgramIsLookedFor) {
  auto programs = [&] {
    auto doc = Json::parse(run({.verb = V::Doctor, .json = true}).out);
    std::vector<std::string> out;
    for (const auto& c : doc["checks"])
      if (c["check"] == "signing-program")
        out.push_back(c["status"].get<std::string>() + ": " + c["message"].get<std::string>() +
                      (c["advice"].is_null() ? "" : " | " + c["advice"].get<std::string>()));
    return out;
  };
  const std::string work = R"({"id":"w","name":"Work","email":"w@x.example","signingMode":"ssh",)"
                           R"("signingKey":"~/.ssh/sign.pub","signingProgram":)";
  store("[" + work + R"("/opt/nowhere/op-ssh-sign"}])");
  EXPECT_EQ(programs(), std::vector<std::string>{
                            "fail: Profile \"Work\": its signing program /opt/nowhere/op-ssh-sign was not found or "
                            "cannot be run | Install it, or point the profile's signing program at it (velmora edit "
                            "\"Work\" --signing-program PATH)"});
  fs::create_directories(home / "bin" / "folder-signer");
  store("[" + work + R"("~/bin/folder-signer"}])");
  // A folder is no program, executable bit or not.
  EXPECT_TRUE(programs().at(0).starts_with(
      "fail: Profile \"Work\": its signing program ~/bin/folder-signer was not found or cannot be run"));

  fake_program("op-ssh-sign", "exit 0");
  store("[" + work + R"("op-ssh-sign"},{"id":"h","name":"Home","email":"h@x.example","signingMode":"ssh",)"
                     R"("signingKey":"~/.ssh/sign.pub"}])");
  EXPECT_EQ(programs(), (std::vector<std::string>{
                            "pass: Profile \"Work\": its signing program " + (root / "bin/op-ssh-sign").string() +
                                " is there",
                            "pass: Signing with ssh: " + (root / "bin/ssh-keygen").string() + " is there"}));
}

TEST_F(Doctor, WarningsDoNotFail) {
  store(R"([{"id":"w","name":"Work","email":"w@x.example","directories":["~/work","~/gone"]}])");
  write_file(data_dir() / "includes" / "old.gitconfig", "[user]\n");
  auto r = run({.verb = V::Doctor});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "warn  Profile \"Work\": folder ~/gone does not exist\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "warn  Include file " + (data_dir() / "includes" / "old.gitconfig").string() +
                                  " belongs to no profile\n"))
      << r.out;
}

// --- the executable ---------------------------------------------------------------------

class VerbsProgram : public Verbs {};

TEST_F(VerbsProgram, ColourOnlyOnATerminalAndNotUnderNoColor) {
  identity("Ana", "ana@x.example");
  auto plain = run_process({VELMORA_EXE, "status"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->exit_code, 0);
  EXPECT_FALSE(contains(plain->out, "\033[")) << plain->out;
  const std::regex name_row("Name +Ana");
  EXPECT_TRUE(std::regex_search(plain->out, name_row)) << plain->out;

  auto coloured = on_terminal({"status"});
  EXPECT_EQ(coloured.status, 0);
  EXPECT_TRUE(contains(coloured.text, "\033[1mActive identity\033[0m")) << coloured.text;

  ::setenv("NO_COLOR", "1", 1);
  auto muted = on_terminal({"status"});
  ::unsetenv("NO_COLOR");
  EXPECT_FALSE(contains(muted.text, "\033[")) << muted.text;
  EXPECT_TRUE(std::regex_search(muted.text, name_row)) << muted.text;
}

// A list stored before control characters were refused: the terminal shows what it holds,
// not what it would do to the screen; programs get the JSON as it is.
TEST_F(VerbsProgram, ListShowsControlCharactersAndDirectionOverridesAsEscapes) {
  write_file(data_dir() / "profiles.json",
             R"([{"id":"aaaaaaaa-1","name":"Ana\u001b[31m","email":"a@x.example","directories":["~/w\u202eq"]},)"
             R"({"id":"bbbbbbbb-2","name":"Bo\u202egnp.exe","email":"b@x.example"}])");
  auto list = run_process({VELMORA_EXE, "list"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->exit_code, 0) << list->err;
  EXPECT_EQ(list->out,
            "  NAME               EMAIL        ID        FOLDERS\n"
            "  Ana\\e[31m          a@x.example  aaaaaaaa  ~/w\\u{202e}q\n"
            "  Bo\\u{202e}gnp.exe  b@x.example  bbbbbbbb\n");
  auto json = run_process({VELMORA_EXE, "list", "--json"});
  ASSERT_TRUE(json);
  EXPECT_EQ(Json::parse(json->out)["profiles"][1]["name"], "Bo\u202egnp.exe");

  // doctor names what such a list still holds, and pin writes none of it into a repository.
  auto doctor = run_process({VELMORA_EXE, "doctor"});
  ASSERT_TRUE(doctor);
  EXPECT_EQ(doctor->exit_code, 1);
  EXPECT_TRUE(contains(doctor->out, "fail  Profile \"Ana\\e[31m\": the name contains a control character (U+001B)"))
      << doctor->out;
  std::string loose = repo(home / "loose");
  auto pin = run_process({VELMORA_EXE, "pin", "bbbbbbbb", loose});
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->exit_code, 1);
  EXPECT_TRUE(contains(pin->err, "text-direction override (U+202E)")) << pin->err;
  EXPECT_EQ(git({"-C", loose, "config", "--local", "user.name"}), "");
}

// What the window hands an activation is checked as the store checks it, before any git runs.
TEST_F(VerbsProgram, AnActivationWithATabInTheNameIsRefusedBeforeGitRuns) {
  identity("Ana", "ana@x.example");
  auto before = snapshot();
  fs::path ran = root / "git-ran";
  fake_program("git", "echo \"$@\" >> '" + ran.string() + "'\nexec /usr/bin/git \"$@\"");
  auto r = run_process({VELMORA_EXE, "invoke", "update_profile",
                        R"({"profile":{"name":"A\tna","email":"ana@x.example","editor":"code"}})"});
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->out),
            Json::parse(R"({"ok":{"success":false,"error":"Profile \"A\\tna\": the name contains a control character )"
                        R"((U+0009); control characters and text-direction overrides are not allowed"}})"))
      << r->out;
  EXPECT_FALSE(fs::exists(ran)) << read_file(ran);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(VerbsProgram, UseAsksOnATerminalAndStatusesAreTheDocumentedOnes) {
  store(kTwo);
  identity("Home", "ana@home.example");
  auto asked = on_terminal({"use", "Work"}, "y\n");
  EXPECT_EQ(asked.status, 0) << asked.text;
  EXPECT_TRUE(contains(asked.text, "Activate profile \"Work\"? [y/N] ")) << asked.text;
  EXPECT_EQ(git({"config", "--global", "user.name"}), "Work\n");

  struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"use", "nobody"}, 1}, {{"lst"}, 2}, {{"use"}, 2}, {{"list", "--json", "extra"}, 2},
               {{"--version"}, 0}, {{"doctor", "--help"}, 0}};
  for (auto& c : cases) {
    c.args.insert(c.args.begin(), VELMORA_EXE);
    auto r = run_process(c.args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, c.status) << c.args[1];
    if (c.status != 0) {
      EXPECT_EQ(r->out, "") << c.args[1];
    }
  }
}


TEST_F(VerbsProgram, ConventionsOfAWellBehavedTool) {
  identity("Ana", "ana@x.example");
  // A full standard output is a failure, not a success that printed nothing.
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(full, STDOUT_FILENO);
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    ::execl(VELMORA_EXE, VELMORA_EXE, "status", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(full);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  auto typo = run_process({VELMORA_EXE, "lsit"});
  ASSERT_TRUE(typo);
  EXPECT_EQ(typo->exit_code, 2);
  EXPECT_TRUE(typo->err.starts_with("velmora: unknown command 'lsit'; did you mean 'list'?")) << typo->err;
  auto far = run_process({VELMORA_EXE, "bogus"});
  ASSERT_TRUE(far);
  EXPECT_TRUE(far->err.starts_with("velmora: unknown command 'bogus'")) << far->err;
  EXPECT_FALSE(contains(far->err, "did you mean")) << far->err;

  // Columns line up by what the terminal shows: an emoji is two cells, a joined one too.
  store(R"([{"id":"aaaaaaaa-1","name":"Ana 🚀","email":"a@x.example"},
            {"id":"bbbbbbbb-2","name":"Bo 👩‍💻x","email":"b@x.example"},
            {"id":"cccccccc-3","name":"Cy","email":"c@x.example"}])");
  auto list = run_process({VELMORA_EXE, "list"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->out,
            "  NAME    EMAIL        ID        FOLDERS\n"
            "  Ana 🚀  a@x.example  aaaaaaaa\n"
            "  Bo 👩‍💻x  b@x.example  bbbbbbbb\n"
            "  Cy      c@x.example  cccccccc\n");
}

}  // namespace
}  // namespace velmora
