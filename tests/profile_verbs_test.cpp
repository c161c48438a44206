// The verbs that change the list (add, edit, rm) or one repository (pin, unpin), the prompt's
// one line, and doctor --fix, against real git in a temporary home: what each writes, and
// that a refusal writes nothing.
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "config_journal.hpp"
#include "base/utf8.hpp"
#include "base/paths.hpp"
#include "verbs_fixture.hpp"

namespace velmora {
namespace {

// These helpers send a verb through the fixture's `run` and then look at the outcome from outside:
// the stored list is read back from disk, and git itself is asked for its rules and for the
// identity it would use. A test therefore fails when a verb prints the right words but writes the
// wrong thing.
class ProfileVerbs : public Verbs {
 protected:
  // `input` is what the prompts read, and `interactive` says whether there is somebody to ask. The
  // defaults describe a script: no answers and no terminal, so the fields must carry everything.
  Run add(ProfileFields f, const std::string& input = "", bool interactive = false) {
    return run({.verb = V::Add, .fields = std::move(f)}, input, interactive);
  }
  Run edit(const std::string& who, ProfileFields f, const std::string& input = "", bool interactive = false) {
    return run({.verb = V::Edit, .selector = who, .fields = std::move(f)}, input, interactive);
  }
  // Reads the file again on every call, so a result reflects the latest write. It returns a
  // temporary: copy an element out, as `Json p = stored()[0]` does, rather than keep a reference
  // to it.
  Json stored() { return Json::parse(read_file(data_dir() / "profiles.json")); }
  // Lists the conditional includes of the global config, key and value on one line. The pattern is
  // in lower case because git prints section names that way. With no match git prints nothing, so
  // "" means that no rule is left, the user's own included.
  std::string rules() {
    auto r = run_process({"git", "config", "--global", "--get-regexp", "^includeif\\."});
    return r ? r->out : "";
  }
  // Who git commits as in `dir`.
  std::string commits_as(const std::string& dir) {
    // git prints `Name <mail> time zone`; the cut after ">" drops the time, which would differ on
    // each run. `git var` resolves the conditional includes for `dir`, so this tests the rule and
    // the include file together. A failing git gives "", which equals none of the expected
    // identities.
    auto r = run_process({"git", "-C", dir, "var", "GIT_AUTHOR_IDENT"});
    if (!r || r->exit_code != 0) return "";
    std::string ident = r->out;
    return ident.substr(0, ident.find('>') + 1);
  }
};

// One profile's life from start to end: every step works on what the step before left behind, so
// the order of the blocks matters. The checks that need a successful verb come after an ASSERT on
// its status.
TEST_F(ProfileVerbs, AddEditRemoveGoThroughTheStoreAndTheRules) {
  fs::create_directories(home / "work");
  std::string work = repo(home / "work" / "api");
  identity("Ana", "ana@home.example");

  auto r = add({.name = "Work", .email = "ana@work.example", .editor = "code", .folders = {"~/work"},
                .remotes = {"git@github.com:acme/**"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Profile \"Work\" added (")) << r.out;
  Json list = stored();
  ASSERT_EQ(list.size(), 1u);
  // The folder is stored as typed, with its tilde, not expanded to the temporary home.
  EXPECT_EQ(list[0]["directories"], Json::parse(R"(["~/work"])"));
  EXPECT_EQ(list[0]["remotes"], Json::parse(R"(["git@github.com:acme/**"])"));
  EXPECT_EQ(list[0]["id"].get<std::string>().size(), 36u);
  // The global identity is still Ana's, so this answer can only come from the folder rule and the
  // include file it names.
  EXPECT_EQ(commits_as(work), "Work <ana@work.example>");
  // The remote rule is checked by its text alone; the identity above is already explained by the
  // folder.
  EXPECT_TRUE(contains(rules(), "hasconfig:remote.*.url:git@github.com:acme/**")) << rules();

  r = run({.verb = V::List});
  EXPECT_TRUE(contains(r.out, "Work  ana@work.example")) << r.out;

  // The selector ignores case: "work" finds "Work". Fields that are not given keep their values,
  // so the name survives an edit of the e-mail, and the word "rebase" is stored as the boolean
  // true.
  r = edit("work", {.email = "ana@acme.example", .pull = "rebase"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Profile \"Work\" saved\n");
  EXPECT_EQ(stored()[0]["pullRebase"], true);
  EXPECT_EQ(commits_as(work), "Work <ana@acme.example>");

  // A signing program is a field like any; "" takes it out of the record.
  r = edit("Work", {.signing_mode = "gpg", .signing_key = "ABCD", .signing_program = "gpg2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored()[0]["signingProgram"], "gpg2");
  // The include file is found by the profile's id and read by git, which shows that the record and
  // git's side were both updated. The expected text has a line break because `git` returns the
  // output untrimmed.
  EXPECT_EQ(git({"config", "--file", (data_dir() / "includes" / include_file_name(stored()[0]["id"].get<std::string>())).string(),
                 "gpg.program"}), "gpg2\n");
  r = edit("Work", {.signing_program = ""});
  ASSERT_EQ(r.status, 0) << r.err;
  // The key itself has to go; an empty string left in the record would fail here.
  EXPECT_FALSE(stored()[0].contains("signingProgram")) << stored()[0];

  // --no-folder clears before --folder adds: the rule moves with the list.
  fs::create_directories(home / "acme");
  std::string acme = repo(home / "acme" / "web");
  r = edit("Work", {.folders = {"~/acme"}, .no_folder = true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored()[0]["directories"], Json::parse(R"(["~/acme"])"));
  // Both halves of the move are needed: the old folder falls back to the global identity, and the
  // new one takes the profile's. Checking just the second would miss an old rule left behind.
  EXPECT_EQ(commits_as(work), "Ana <ana@home.example>");
  EXPECT_EQ(commits_as(acme), "Work <ana@acme.example>");

  // rm asks; with nobody to ask only --yes goes ahead.
  auto before = snapshot();
  // The question goes to the error stream, so standard output holds nothing but results. Answering
  // no ends with status 1, like any refusal.
  r = run({.verb = V::Remove, .selector = "Work"}, "n\n", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Delete profile \"Work\"? [y/N] ")) << r.err;
  r = run({.verb = V::Remove, .selector = "Work"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "add --yes")) << r.err;
  // One comparison covers both refusals above: the answer "n" and the missing --yes.
  EXPECT_EQ(snapshot(), before);
  r = run({.verb = V::Remove, .selector = "Work", .yes = true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Profile \"Work\" deleted\n");
  // Removing the last profile leaves a file with an empty list, not a missing file, which `stored`
  // could not parse.
  EXPECT_EQ(stored(), Json::array());
  // Empty means that the remote rule went along with the folder rule.
  EXPECT_EQ(rules(), "");
  EXPECT_EQ(commits_as(acme), "Ana <ana@home.example>");
}

// The cases share one starting state. That works because each must leave the snapshot unchanged,
// so none can influence the next.
TEST_F(ProfileVerbs, RefusalsUseTheEditorsWordsAndWriteNothing) {
  fs::create_directories(home / "work");
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","directories":["~/work"]},
            {"id":"22222222-bbbb","name":"Home","email":"ana@home.example"}])");
  // Name and e-mail equal the second profile's, which makes Home the active one; the case that
  // removes the active profile depends on it.
  identity("Home", "ana@home.example");
  auto before = snapshot();
  struct {
    const char* what;
    VerbRequest request;
    const char* says;
  } cases[] = {
      {"no e-mail", {.verb = V::Add, .fields = {.name = "New"}}, "Name and email are required"},
      {"bad e-mail", {.verb = V::Add, .fields = {.name = "New", .email = "nope"}}, "Invalid email address"},
      {"bad editor", {.verb = V::Add, .fields = {.name = "N", .email = "n@x.example", .editor = "ed\x1b"}},
       "Invalid characters in editor command"},
      {"a twin", {.verb = V::Add, .fields = {.name = "work", .email = "ANA@work.example"}},
       "Profile \"work\" <ANA@work.example> already exists (id 11111111): use velmora edit 11111111 to change it"},
      {"a twin by editing", {.verb = V::Edit, .selector = "Home", .fields = {.name = "Work", .email = "ana@work.example"}},
       "Profile \"Work\" <ana@work.example> already exists (id 11111111-aaaa)"},
      {"folder taken", {.verb = V::Edit, .selector = "Home", .fields = {.folders = {"~/work"}}}, "~/work"},
      {"remote with a line break",
       {.verb = V::Add, .fields = {.name = "N", .email = "n@x.example", .remotes = {"a\nb"}}},
       "Remote address must not contain line breaks or control characters"},
      {"no fields without a terminal", {.verb = V::Add}, "give the profile's fields as options"},
      {"no such profile", {.verb = V::Edit, .selector = "Nobody", .fields = {.name = "X"}}, "no profile matches"},
      {"the active one", {.verb = V::Remove, .selector = "Home", .yes = true},
       "Cannot delete the active profile \"Home\": activate another one first"},
      {"an unsupported folder", {.verb = V::Edit, .selector = "Home", .fields = {.folders = {"~/a?b"}}},
       "Unsupported characters in folder path: ~/a?b (\"?\" cannot be in a folder rule)"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
  for (const auto& c : cases) {
    auto r = run(c.request);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_TRUE(contains(r.err, c.says)) << c.what << ": " << r.err;
    EXPECT_EQ(snapshot(), before) << c.what;
  }
}

// The stored profile and the global identity agree, so Work is active from the start. It has no
// folder, and the new e-mail can reach git through the global identity alone.
TEST_F(ProfileVerbs, EditingTheActiveProfileAppliesIt) {
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example"}])");
  identity("Work", "ana@work.example");
  auto r = edit("Work", {.email = "ana@acme.example"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Profile \"Work\" saved\nProfile \"Work\" activated\n");
  EXPECT_EQ(git({"config", "--global", "user.email"}), "ana@acme.example\n");
  // Comparing the whole list also proves that the activation was announced exactly once.
  EXPECT_EQ(announced, std::vector<std::string>{"Work"});
}

TEST_F(ProfileVerbs, TheFormOnATerminalKeepsWhatIsNotAnswered) {
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","description":"day job"}])");
  identity("Ana", "ana@home.example");
  // Enter keeps a value, "-" clears it; the form ends where the input does.
  auto r = edit("Work", {}, "\nana@acme.example\n-\n", true);
  ASSERT_EQ(r.status, 0) << r.err;
  // The prompts stand directly behind one another because input fed this way is not echoed. The
  // text is matched from its start only, so questions further down the form may change without
  // breaking this.
  EXPECT_TRUE(r.err.starts_with("Name [Work]: E-mail [ana@work.example]: Description [day job]: ")) << r.err;
  Json p = stored()[0];
  EXPECT_EQ(p["name"], "Work");
  EXPECT_EQ(p["email"], "ana@acme.example");
  // A cleared description may be absent or null; both count as cleared.
  EXPECT_FALSE(p.contains("description") && !p["description"].is_null()) << p.dump();

  // Name and e-mail are enough for a new profile; the input ends there and the remaining questions
  // go unanswered.
  r = add({}, "Solo\nsolo@x.example\n", true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[1]["name"], "Solo");
}

// The real program on a terminal: a wrong answer is said at once and asked again, the rest
// of the form kept; the advanced fields wait behind one question.
TEST_F(ProfileVerbs, TheFormChecksEachAnswerAsItIsGiven) {
  // Work owns ~/work so that the answer "work", given from the home folder, clashes with it.
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","directories":["~/work"]}])");
  identity("Ana", "ana@home.example");
  fs::create_directories(home / "src");
  auto cwd = fs::current_path();
  // The form resolves relative folders against the working directory, which belongs to the whole
  // process. It is put back before the first check, so a failure cannot leave later tests in the
  // wrong place.
  fs::current_path(home);
  auto shown = on_terminal({"add"}, std::string("\n") +    // a name is required
                                        "Ana\n"
                                        "ana@\n"           // refused: asked again
                                        "ana@oss.example\n"
                                        "\n"
                                        "emacs -nw\n"      // any editor command
                                        "\n"
                                        "\n"
                                        "work\n"           // Work's folder: refused
                                        "src\n"            // relative to where the form runs
                                        "y\n"
                                        "\n"
                                        "yes\n"            // refused, with the choices
                                        "input\n"
                                        "\n\n\n\n\n");
  fs::current_path(cwd);
  EXPECT_EQ(shown.status, 0) << shown.text;
  // The typed lines are echoed all at once; the form's own lines follow in order.
  for (const char* said : {"Name []:   Name is required\r\nName []: E-mail []:   Invalid email address\r\nE-mail []: ",
                           "[]:   Folder " , "/home/work is assigned to both \"Work\" and \"Ana\"\r\nFolders",
                           "More settings? [y/N] Pull",
                           "[]:   Invalid autocrlf value: use true, false or input\r\nLine endings"})
    EXPECT_TRUE(contains(shown.text, said)) << said << "\n" << shown.text;
  // A new profile is appended, so it comes second, after Work.
  Json added = stored()[1];
  EXPECT_EQ(added["email"], "ana@oss.example");
  EXPECT_EQ(added["editor"], "emacs -nw");
  EXPECT_EQ(added["autocrlf"], "input");
  // A relative answer is stored as an absolute path. `canonical` needs the folder to exist, hence
  // `src` is created above, and it resolves links in the temporary home's path as the working
  // directory does.
  EXPECT_EQ(added["directories"], Json::array({fs::canonical(home / "src").string()}));
}

// Folders as a shell gives them; one the profile has already is no clash with itself.
TEST_F(ProfileVerbs, FoldersAreTakenAsTheShellMeansThem) {
  fs::create_directories(home / "work" / "api");
  // `~user` means the home in the password database, not the temporary one the test runs in. Both
  // fields are copied into strings because a later `getpwuid` call may overwrite its result.
  std::string user = ::getpwuid(::getuid())->pw_name, own_home = ::getpwuid(::getuid())->pw_dir;
  auto cwd = fs::current_path();
  fs::current_path(home / "work");
  // Read back after the change of directory, so that `here` is spelled as the program sees it,
  // links resolved.
  std::string here = fs::current_path().string();
  // Traced from ~/work: "." becomes `here`, "api/../docs" loses its detour and becomes `here`/docs
  // although no such folder exists, "~user/code" is expanded, and "~/w" stays as typed.
  auto r = add({.name = "Work", .email = "ana@work.example", .folders = {".", "api/../docs", "~" + user + "/code", "~/w"}});
  fs::current_path(cwd);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored()[0]["directories"],
            Json::array({here, here + "/docs", own_home + "/code", "~/w"}));
  // --folder adds to the list, yet four entries remain: "~/w" is there already, and "~/W/" counts
  // as the same folder despite its case and trailing slash.
  r = edit("Work", {.folders = {"~/w", "~/W/"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored()[0]["directories"].size(), 4u);
}

TEST_F(ProfileVerbs, PinWritesOneRepositorysIdentityAndUnpinTakesExactlyThatAway) {
  fs::create_directories(home / "work");
  key("id_work");
  key("id_work.pub");
  identity("Home", "ana@home.example");
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","sshKey":"~/.ssh/id_work",
             "signingMode":"ssh","signingKey":"~/.ssh/id_work.pub","signingProgram":"/opt/x/op-ssh-sign",
             "directories":["~/work"]},
            {"id":"22222222-bbbb","name":"Home","email":"ana@home.example"}])");
  // Outside ~/work, so no rule decides here and the repository can be pinned.
  std::string loose = repo(home / "src" / "tool");
  git({"-C", loose, "config", "core.autocrlf", "input"});  // the repository's own: left alone
  // Taken after the repository's own setting is in place and before the pin; unpin has to give
  // back exactly this text.
  std::string config_before = read_file(fs::path(loose) / ".git" / "config");

  auto r = run({.verb = V::Pin, .selector = "Work", .directory = loose});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Pinned " + loose + " to profile \"Work\"")) << r.out;
  EXPECT_EQ(commits_as(loose), "Work <ana@work.example>");
  // The command holds more than the key's path, so only the key's name is looked for.
  EXPECT_TRUE(contains(git({"-C", loose, "config", "--local", "core.sshCommand"}), "id_work"));
  EXPECT_EQ(git({"-C", loose, "config", "--local", "gpg.format"}), "ssh\n");
  // With ssh signing the program belongs under gpg.ssh.program; the gpg mode in the first test
  // uses gpg.program.
  EXPECT_EQ(git({"-C", loose, "config", "--local", "gpg.ssh.program"}), "/opt/x/op-ssh-sign\n");
  // Again: nothing doubled.
  ASSERT_EQ(run({.verb = V::Pin, .selector = "Work", .directory = loose}).status, 0);
  // --get-all prints one line for each value, so a second copy of the e-mail would show as a
  // second line.
  EXPECT_EQ(git({"-C", loose, "config", "--local", "--get-all", "user.email"}), "ana@work.example\n");

  r = run({.verb = V::Which, .directory = loose});
  EXPECT_TRUE(contains(r.out, "pinned to profile \"Work\" (velmora pin)")) << r.out;

  r = run({.verb = V::Unpin, .directory = loose});
  ASSERT_EQ(r.status, 0) << r.err;
  // A byte-for-byte comparison: an empty section or a lost core.autocrlf would fail it.
  EXPECT_EQ(read_file(fs::path(loose) / ".git" / "config"), config_before);
  EXPECT_EQ(commits_as(loose), "Home <ana@home.example>");
  r = run({.verb = V::Unpin, .directory = loose});
  EXPECT_EQ(r.out, "Nothing to unpin: " + loose + " is not pinned\n");

  // Where a rule decides, or the repository says who it is itself, pin refuses.
  std::string covered = repo(home / "work" / "api");
  std::string own = repo(home / "src" / "own");
  git({"-C", own, "config", "user.email", "me@own.example"});
  // Both repositories are refused for different reasons, and the config file is compared around
  // each attempt to show that nothing was written before the refusal.
  for (const auto& [dir, says] : {std::pair{covered, "a folder or remote rule already gives"},
                                  std::pair{own, "sets user.email itself"}}) {
    std::string before = read_file(fs::path(dir) / ".git" / "config");
    r = run({.verb = V::Pin, .selector = "Home", .directory = dir});
    EXPECT_EQ(r.status, 1) << dir;
    EXPECT_TRUE(contains(r.err, says)) << r.err;
    EXPECT_EQ(read_file(fs::path(dir) / ".git" / "config"), before);
  }
}

// The prompt's line, from the folder the shell is in.
TEST_F(ProfileVerbs, StatusLineSaysWhoCommitsHere) {
  fs::create_directories(home / "work");
  identity("Ana", "ana@home.example");
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","directories":["~/work"]}])");
  std::string work = repo(home / "work" / "api");
  std::string loose = repo(home / "loose");
  // The cases cover each placeholder: %n and %e are the identity, %p the profile, %s where the
  // identity comes from, and %% a plain percent sign. Ana matches no stored profile, so %p is
  // empty and "[%p]" gives "[]". An unknown one such as %q is printed unchanged.
  struct {
    std::string dir, format, line;
  } cases[] = {
      {work, "%n <%e>", "Work <ana@work.example>\n"},
      {work, "%p via %s, 100%%", "Work via rule, 100%\n"},
      {loose, "%n <%e> [%p] %s", "Ana <ana@home.example> [] global\n"},
      {home.string(), "%e %q", "ana@home.example %q\n"},
  };
  auto cwd = fs::current_path();
  for (const auto& c : cases) {
    // The status request carries no directory, so the working directory has to be moved for each
    // case.
    fs::current_path(c.dir);
    auto r = run({.verb = V::Status, .format = c.format});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.line) << c.dir << " " << c.format;
  }
  // No identity at all: --short prints nothing, so a prompt shows nothing.
  fs::current_path(loose);
  // Name and e-mail must both go, and the shell must stand outside ~/work, or the rule would still
  // supply an identity.
  git({"config", "--global", "--unset", "user.name"});
  git({"config", "--global", "--unset", "user.email"});
  auto r = run({.verb = V::Status, .format = "%n <%e>", .brief = true});
  // Having nothing to say is still a success; the empty output does not even hold a line break.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  fs::current_path(cwd);
}

TEST_F(ProfileVerbs, DoctorFixRepairsWhatVelmoraOwnsAndSaysSo) {
  fs::create_directories(home / "work");
  fs::create_directories(home / "acme");
  identity("Ana", "ana@home.example");
  // The user's own include rule is theirs: --fix never touches it.
  git({"config", "--global", "includeIf.gitdir:~/mine/.path", "~/mine.gitconfig"});
  store(R"([{"id":"11111111-aaaa","name":"Work","email":"ana@work.example","directories":["~/work"]},
            {"id":"22222222-bbbb","name":"Acme","email":"ana@acme.example","directories":["~/acme"]}])");
  fs::path includes = data_dir() / "includes";

  // Each case damages the setup in one way through `break_it`, and `says` is the repair that must
  // be reported. The functions hold references to `includes` and the fixture, so they must run
  // within this test.
  struct {
    const char* what;
    std::function<void()> break_it;
    const char* says;
    bool advised = true;  // doctor names doctor --fix
  } cases[] = {
      {"a rule removed by hand",
       [&] {
         // --name-only prints the key followed by a line break, which has to be trimmed off before
         // git will accept the key for --unset-all.
         std::string key = git({"config", "--global", "--name-only", "--get-regexp", "^includeif\\..*/work/\\.path$"});
         git({"config", "--global", "--unset-all", std::string(trim(key))});
       },
       "Wrote the folder rule"},
      {"an include file deleted",
       [&] {
         // The rules stay behind and now point at files that are gone; both profiles are hit at
         // once.
         for (const auto& e : fs::directory_iterator(includes)) fs::remove(e.path());
       },
       "Wrote the include file"},
      {"a rule of a profile that is gone",
       [&] {
         // This rule leads into the includes folder but belongs to no stored profile, unlike the
         // user's own rule, which leads to a file elsewhere and must survive.
         git({"config", "--global", "--add", "includeIf.gitdir:~/old/.path", (includes / "gone.gitconfig").string()});
       },
       "Removed the folder rule"},
      {"a temporary file a kill left", [&] { write_file(data_dir() / ".profiles.json.999999999.tmp", "{"); },
       "temporary file", false},
  };
  // All cases run in the same home, so each relies on the repair before it. The ASSERT on a
  // healthy doctor stops the loop if one did not hold.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto healthy = run({.verb = V::Doctor});
    ASSERT_EQ(healthy.status, 0) << healthy.out;
    std::string mine = git({"config", "--global", "includeIf.gitdir:~/mine/.path"});
    c.break_it();
    if (c.advised) EXPECT_TRUE(contains(run({.verb = V::Doctor}).out, "Run velmora doctor --fix: it writes the folder rules"));
    auto r = run({.verb = V::Doctor, .fix = true});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("fixed ")) << r.out;
    EXPECT_TRUE(contains(r.out, c.says)) << r.out;
    EXPECT_EQ(git({"config", "--global", "includeIf.gitdir:~/mine/.path"}), mine);
    // Both profiles are asked for after every repair, so mending one at the cost of the other is
    // noticed.
    EXPECT_EQ(commits_as(repo(home / "work" / "api")), "Work <ana@work.example>");
    EXPECT_EQ(commits_as(repo(home / "acme" / "web")), "Acme <ana@acme.example>");
    // Mended: a second run has nothing to do, and says so in JSON too.
    r = run({.verb = V::Doctor, .fix = true});
    EXPECT_TRUE(r.out.starts_with("Nothing to repair.\n")) << r.out;
    r = run({.verb = V::Doctor, .json = true, .fix = true});
    EXPECT_EQ(Json::parse(r.out)["fixed"], Json::array());
    // The raw text is compared too, because the parsed object cannot show that "fixed" is printed
    // ahead of "checks".
    EXPECT_TRUE(r.out.starts_with("{\n  \"fixed\": [],\n  \"checks\": [")) << r.out;
  }
}

}  // namespace
}  // namespace velmora
