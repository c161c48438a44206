/*
 * Exercises the command layer from two sides: in process, through dispatch_async against a
 * headless shell, and as a child process, through the real executable's command line. The
 * in-process tests share one App over a shell and a state, and check the answer against what the
 * shell recorded, git's global configuration and the files in the data folder. The child-process
 * tests see exit status, output lines and error text, plus what is left on disk. Set-up order
 * matters: a profile list is saved before the activation that should match it, and a planted
 * failure comes just before the call it should hit.
 */
#include "commands.hpp"
#include "startup.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>

#include <future>
#include <thread>

#include "base/fd.hpp"
#include "git.hpp"
#include "base/pool.hpp"
#include "headless/shell.hpp"
#include "storage.hpp"
#include "window_policy.hpp"
#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

class Dispatch : public TempHome {
 protected:
  HeadlessShell shell;
  AppState state;
  // Declared last because it is built from shell and state; it is therefore also destroyed first.
  // Tests change both afterwards, for example state.busy, and the commands see the change.
  App app{shell, state};

  // Runs one command the way the window does: on the command pool, with this thread
  // serving as the main thread meanwhile.
  std::expected<OrderedJson, std::string> call(const std::string& command, const std::string& args = "{}") {
    // The callback writes to this promise by reference, so the frame has to last until the answer
    // is in; the final get() sees to that.
    std::promise<std::expected<OrderedJson, std::string>> answer;
    auto future = answer.get_future();
    // args has to be valid JSON, as the parse result is dereferenced unchecked.
    dispatch_async(app, command, *parse_json(args), [&](auto r) { answer.set_value(std::move(r)); });
    // A zero wait only asks whether the answer is there, so this thread stays free to run work the
    // command sends to the main thread. Blocking on the future instead would deadlock a command
    // such as save_settings, which applies its result there.
    shell.pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }
  // Returns the answer as compact text, so comparisons with it depend on key order as well as
  // values. A failure is recorded with EXPECT and yields an empty string, since ASSERT cannot be
  // used in a function that returns a value.
  std::string ok(const std::string& command, const std::string& args = "{}") {
    auto r = call(command, args);
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
    return r ? dump_compact(*r) : "";
  }
  // The mirror of ok(): an unexpected success is recorded with its answer and yields an empty
  // string. A record with "success":false counts as an answer, not as an error here.
  std::string error(const std::string& command, const std::string& args = "{}") {
    auto r = call(command, args);
    EXPECT_FALSE(r) << command << " answered " << (r ? dump_compact(*r) : "");
    return r ? "" : r.error();
  }
  void identity(const char* name, const char* email) {
    git({"config", "--global", "user.name", name});
    git({"config", "--global", "user.email", email});
  }
};

TEST_F(Dispatch, ArgumentsAreCheckedBeforeTheCommandRuns) {
  EXPECT_EQ(error("no_such_command"), "unknown command no_such_command");
  // Argument keys are case-sensitive: "Profile" does not stand in for "profile". An optional key
  // does not hide a missing required one either: sshKey alone still reports host.
  struct {
    const char* command;
    const char* args;
    const char* message;
  } missing[] = {
      {"save_profiles", "{}", "command save_profiles missing required key profiles"},
      {"update_profile", R"({"Profile":{}})", "command update_profile missing required key profile"},
      {"save_settings", "{}", "command save_settings missing required key settings"},
      {"test_ssh_connection", R"({"sshKey":"~/.ssh/k"})", "command test_ssh_connection missing required key host"},
      {"export_profiles", "{}", "command export_profiles missing required key profiles"},
      {"fetch_update_channel", "{}", "command fetch_update_channel missing required key url"},
      {"open_external_url", "{}", "command open_external_url missing required key url"},
  };
  for (const auto& c : missing) EXPECT_EQ(error(c.command, c.args), c.message);

  // Malformed records are refused and touch nothing.
  ASSERT_EQ(ok("save_profiles", R"({"profiles":[{"id":"1","name":"Ana","email":"a@x"}]})"), "null");
  // The raw bytes are kept, so even a rewrite with equal content but other formatting would show
  // up below.
  std::string before = read_file(data_dir() / "profiles.json");
  // The three refusals cover a missing required field, an object where the list should be, and
  // null for a field that must be text. The message has to name the culprit.
  EXPECT_NE(error("save_profiles", R"({"profiles":[{"id":"2","name":"B"}]})").find("email"), std::string::npos);
  EXPECT_NE(error("save_profiles", R"({"profiles":{}})").find("profiles"), std::string::npos);
  EXPECT_NE(error("update_profile", R"({"profile":{"name":"n","email":"e","editor":null}})").find("editor"),
            std::string::npos);
  EXPECT_EQ(read_file(data_dir() / "profiles.json"), before);
}

TEST_F(Dispatch, ProfilesRoundTripAndFolderRuleProblemsBecomeAToast) {
  EXPECT_EQ(ok("get_profiles"), "[]");
  write_file(home / ".ssh" / "k", "key");
  // The second profile's key file is missing: saving succeeds, the rules report it.
  std::string list =
      R"([{"id":"w","name":"Work","email":"w@x","sshKey":"~/.ssh/k","directories":["~/work"]},)"
      R"({"id":"h","name":"Home","email":"h@x","sshKey":"~/.ssh/gone","directories":["~/home"]}])";
  // The answer is null although one key file is missing: the list is stored, and the problem
  // travels separately as an event.
  EXPECT_EQ(ok("save_profiles", R"({"profiles":)" + list + "}"), "null");
  auto events = shell.state().events;
  // Exactly one event: Work's key file exists, so that profile adds nothing to the toast.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "tray-toast");
  EXPECT_EQ(events[0].second, "Folder rules: \"Home\": SSH key file does not exist (~/.ssh/gone)");
  // The expected text goes through the same reader and writer as the stored list, so this compares
  // records, not the spelling of the literal above.
  EXPECT_EQ(ok("get_profiles"), dump_compact(to_json(profiles_from_json(*parse_json(list)).value())));
  EXPECT_EQ(shell.state().tray_exists, true);  // the tray menu was rebuilt
}

// The window says which key files are missing: for the stored list, or for a draft. A key
// in the agent ("key::"), a gpg key id and a key that is there are no problem.
TEST_F(Dispatch, KeyProblemsNameTheMissingFilesAndWhatTheyMean) {
  write_file(home / ".ssh" / "k", "key");
  ASSERT_EQ(ok("save_profiles", R"({"profiles":[)"
                                R"({"id":"ok","name":"A","email":"a@x","sshKey":"~/.ssh/k","signingMode":"gpg","signingKey":"ABC"},)"
                                R"({"id":"agent","name":"B","email":"b@x","signingMode":"ssh","signingKey":"key::ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOn1"},)"
                                R"({"id":"gone","name":"C","email":"c@x","sshKey":"~/.ssh/gone","signingMode":"ssh","signingKey":"~/.ssh/gone.pub"}]})"),
            "null");
  auto stored = Json::parse(ok("get_key_problems"));
  // The answer is an object keyed by profile id, and profiles without a problem have no entry at
  // all, so three saved profiles give one key.
  ASSERT_EQ(stored.size(), 1u) << stored.dump();
  EXPECT_EQ(stored["gone"][0]["field"], "sshKey");
  EXPECT_EQ(stored["gone"][0]["path"], "~/.ssh/gone");
  EXPECT_EQ(stored["gone"][0]["text"], "The SSH key file ~/.ssh/gone does not exist. Commits still use this profile's "
                                       "name and e-mail, but pushes use your default SSH keys until the file is back.");
  // One profile can have several problems; the SSH key comes before the signing key.
  EXPECT_EQ(stored["gone"][1]["field"], "signingKey");

  // When profiles are passed they are checked in place of the stored list, which still has its
  // "gone" entry. A draft may have an empty name and e-mail, and spaces around the path are
  // ignored, so " ~/.ssh/k " finds the file.
  auto draft = Json::parse(ok("get_key_problems", R"({"profiles":[{"id":"draft","name":"","email":"","sshKey":" ~/.ssh/k "}]})"));
  EXPECT_EQ(draft, Json::object());
  draft = Json::parse(ok("get_key_problems", R"({"profiles":[{"id":"draft","name":"","email":"","sshKey":"~/.ssh/none"}]})"));
  EXPECT_EQ(draft["draft"][0]["path"], "~/.ssh/none");
  EXPECT_NE(error("get_key_problems", R"({"profiles":{}})").find("profiles"), std::string::npos);
}

// A missing SSH key file costs no identity: the activation goes on without it, says so, and
// the profile is the active one.
TEST_F(Dispatch, AnActivationWithAMissingKeyFileGoesOnAndWarns) {
  // A command left by another identity. Were it to stay, pushes would go on using /k/other while
  // the warning promises the default keys.
  git({"config", "--global", "core.sshCommand", "ssh -i /k/other"});
  ASSERT_EQ(ok("save_profiles", R"({"profiles":[{"id":"p1","name":"Ana","email":"ana@x","sshKey":"~/.ssh/gone"}]})"), "null");
  // Both sides are parsed first, so key order does not matter in this comparison.
  EXPECT_EQ(Json::parse(ok("update_profile", R"({"profile":{"name":"Ana","email":"ana@x","sshKey":"~/.ssh/gone"}})")),
            Json::parse(R"({"success":true,"warning":"Profile \"Ana\" is active, but its SSH key file ~/.ssh/gone does not )"
                        R"(exist: pushes use your default SSH keys until the file is back"})"));
  EXPECT_EQ(git({"config", "--global", "core.sshCommand"}), "");
  // The request carried no id, so p1 is found by comparing the stored profile with git's
  // configuration, and the absent SSH command does not spoil the match.
  EXPECT_EQ(Json::parse(ok("get_active_profile"))["matchedProfileId"], "p1");
}

TEST_F(Dispatch, ActivationAndDetection) {
  ASSERT_EQ(ok("save_profiles", R"({"profiles":[{"id":"p1","name":"Ana","email":"ana@x","editor":"code"}]})"), "null");
  // The surrounding spaces are trimmed before the name is written, and an id in the request has no
  // effect: p1 below comes from matching values.
  EXPECT_EQ(ok("update_profile", R"({"profile":{"name":" Ana ","email":"ana@x","editor":"code","id":"ignored"}})"),
            R"({"success":true})");
  // The stored choice "code" becomes "code --wait" in git, so that git waits for the editor to
  // close the message file; reading the active profile turns it back into "code".
  EXPECT_EQ(git({"config", "--global", "core.editor"}), "code --wait\n");
  auto active = ok("get_active_profile");
  EXPECT_NE(active.find(R"("name":"Ana","email":"ana@x","editor":"code")"), std::string::npos) << active;
  EXPECT_NE(active.find(R"("matchedProfileId":"p1"})"), std::string::npos) << active;

  // A rejected value is a normal answer with success false, which is why ok() is used and not
  // error().
  EXPECT_EQ(ok("update_profile", R"({"profile":{"name":"Ana","email":"bad"}})"),
            R"({"success":false,"error":"Invalid email address"})");
}

// The record keeps its shape; it says git cannot read the configuration rather than
// leaving the panel to show "Not set".
TEST_F(Dispatch, AnUnreadableConfigurationIsSaidNotShownAsNotSet) {
  write_file(home / ".gitconfig", "[user\n");
  EXPECT_EQ(ok("get_active_profile"),
            R"({"name":"","email":"","editor":"","pullRebase":false,"autocrlf":"","defaultBranch":"",)"
            R"("pushDefault":"","colorUi":"","sshKey":"","signingMode":"off","signingKey":"","signingProgram":"",)"
            R"("matchedProfileId":null,"configError":"fatal: bad config line 1 in file )" +
                (home / ".gitconfig").string() + R"("})");
}

// The window's activation stands, but a folder rule it could not bring along is told.
TEST_F(Dispatch, AnActivationWhoseRulesFailSaysSo) {
  fs::create_directories(home / "w");
  ASSERT_EQ(ok("save_profiles", R"({"profiles":[{"id":"p1","name":"Ana","email":"ana@x","directories":["~/w"]}]})"), "null");
  // The rules hold the resolved path, so the test has to resolve it as well; a symbolic link in
  // the temporary folder's path would otherwise make the keys differ.
  std::string w = fs::canonical(home / "w").string();
  // Drops the rule that saving wrote, so the activation has one to add again; with the rule in
  // place there would be nothing to fail on.
  git({"config", "--global", "--unset-all", "includeIf.gitdir/i:" + w + "/.path"});
  // Another program holds git's lock of the global file once the identity is written: the
  // rules cannot follow.
  std::string global_file = (home / ".gitconfig").string();
  // The wrapper passes every call on to the real git, but a call with --show-origin first checks
  // whether the new name is in the global file and, if so, creates its .lock file. Git refuses to
  // write a configuration whose lock file exists, so the identity gets through and the later rule
  // does not.
  fake_program("git", "case \"$*\" in *--show-origin*) grep -q 'name = Ana' '" + global_file + "' && : > '" +
                          global_file + ".lock';; esac\nexec /usr/bin/git \"$@\"");
  EXPECT_EQ(ok("update_profile", R"({"profile":{"name":"Ana","email":"ana@x"}})"), R"({"success":true})");
  auto events = shell.state().events;
  // Fatal on purpose: back() on an empty list would be undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<std::string, Json>{"tray-toast",
            "Profile \"Ana\" activated, but the folder rules do not match the profile list: \"Ana\" (~/w): Could not "
            "add folder rule includeIf.gitdir/i:" + w + "/.path"}));
}

TEST_F(Dispatch, BusyFlagRefusesAndStandsBy) {
  // Set by hand, this stands for an operation under way elsewhere.
  state.busy = true;
  EXPECT_EQ(ok("update_profile", R"({"profile":{"name":"Ana","email":"ana@x"}})"),
            R"({"success":false,"error":"Another operation is in progress"})");
  // The refusal comes before anything is written to git.
  EXPECT_EQ(git({"config", "--global", "user.name"}), "");
  // While busy the record is blank, with signingMode "" where even an unreadable configuration
  // gives "off", and processingInProgress tells a caller not to take the blanks for real values.
  EXPECT_EQ(ok("get_active_profile"),
            R"({"name":"","email":"","editor":"","pullRebase":false,"autocrlf":"","defaultBranch":"",)"
            R"("pushDefault":"","colorUi":"","sshKey":"","signingMode":"","signingKey":"","signingProgram":"",)"
            R"("matchedProfileId":null,"processingInProgress":true})");
}

TEST_F(Dispatch, TwoActivationsStartedTogetherRunOnce) {
  // A slow git keeps the first activation inside the busy flag while the second arrives.
  fake_program("git", "sleep 0.3\nexec /usr/bin/git \"$@\"");
  std::vector<std::future<std::expected<OrderedJson, std::string>>> answers;
  // Sized up front, so the elements never move while the callbacks hold a reference to the vector;
  // i is captured by value because the loop changes it.
  std::vector<std::promise<std::expected<OrderedJson, std::string>>> promises(2);
  for (int i = 0; i < 2; ++i) {
    answers.push_back(promises[i].get_future());
    dispatch_async(app, "update_profile", *parse_json(R"({"profile":{"name":"Ana","email":"ana@x"}})"),
                   [&promises, i](auto r) { promises[i].set_value(std::move(r)); });
  }
  std::vector<std::string> results;
  // Plain get() is enough here, without pumping the shell, as these activations finish without
  // help from the main thread.
  for (auto& a : answers) results.push_back(dump_compact(*a.get()));
  // Either call may win. Sorting puts the refusal first, since "false" sorts before "true" at the
  // first differing character.
  std::ranges::sort(results);
  EXPECT_EQ(results[0], R"({"success":false,"error":"Another operation is in progress"})");
  EXPECT_EQ(results[1], R"({"success":true})");
  // The flag has to be clear again afterwards, or later activations would be refused as well.
  EXPECT_FALSE(state.busy.load());
}

TEST_F(Dispatch, SettingsAreStoredThenAppliedOnTheMainThread) {
  // No settings file exists yet, so these are the defaults.
  EXPECT_EQ(ok("get_settings"),
            R"({"theme":"system","launchAtLogin":false,"trayEnabled":true,"runInBackground":true,)"
            R"("globalShortcut":"Command+Control+G","showProfileInMenuBar":false})");
  // Plants a failure in the named shell call that the next command will make.
  shell.fail_next("register_shortcut", "grab refused");
  // Settings left out of the request are filled in, as the full record in the answer shows. A
  // refused shortcut is only a warning: the new value is kept and theme "dark" is stored, as the
  // next read confirms.
  auto saved = ok("save_settings", R"({"settings":{"theme":"dark","globalShortcut":"Control+Alt+K"}})");
  EXPECT_EQ(saved,
            R"({"settings":{"theme":"dark","launchAtLogin":false,"trayEnabled":true,"runInBackground":true,)"
            R"("globalShortcut":"Control+Alt+K","showProfileInMenuBar":false},)"
            R"("warning":"Shortcut: Failed to register shortcut: grab refused"})");
  EXPECT_NE(ok("get_settings").find(R"("theme":"dark")"), std::string::npos);

  // If the work cannot reach the main thread at all, the command fails outright instead of
  // answering with a warning.
  shell.fail_next("run_on_main", "loop gone");
  EXPECT_TRUE(error("save_settings", R"({"settings":{}})").starts_with("Could not apply settings: "));
}

TEST_F(Dispatch, WorkerFailureIsAnAnswerNotACrash) {
  // An exception must not escape the worker thread, where it would end the program; its text
  // becomes the error instead.
  auto r = run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Worker failed: disk on fire");
}

TEST_F(Dispatch, StartupRunsItsStepsInOrder) {
  identity("Ana", "ana@x");
  // Written before startup so that it is read there: the theme decides the window background, and
  // the broken shortcut may only cause a warning, not stop the remaining steps.
  write_file(data_dir() / "settings.json", R"({"theme":"dark","globalShortcut":"Nope+"})");
  ::testing::internal::CaptureStderr();
  std::vector<std::string> args = {"velmora", "--background"};
  startup(app, args);
  std::string err = ::testing::internal::GetCapturedStderr();

  // No list existed, so one profile is made from the name and e-mail in git's configuration.
  EXPECT_EQ(load_profiles().value().size(), 1u);  // first profile from the git identity
  EXPECT_EQ(read_file(data_dir() / "migrated-from-electron"), "no-source\n");
  auto s = shell.state();
  EXPECT_EQ(s.background, (Rgb{14, 17, 23}));
  EXPECT_FALSE(s.window_visible);  // --background with tray and background running
  EXPECT_EQ(s.policy, ActivationPolicy::Accessory);
  EXPECT_TRUE(s.tray_exists);
  EXPECT_TRUE(err.starts_with("Runtime settings warning: Shortcut: Invalid shortcut 'Nope+': ")) << err;
}

TEST_F(Dispatch, StartupShowsTheWindowWhenAskedToByTheMarker) {
  // The marker file outweighs --background; its empty content does not matter.
  write_file(data_dir() / "show-on-next-launch", "");
  shell.set_system_dark(true);
  std::vector<std::string> args = {"velmora", "--background"};
  startup(app, args);
  auto s = shell.state();
  EXPECT_TRUE(s.window_visible);
  EXPECT_TRUE(s.window_focused);
  EXPECT_EQ(s.background, (Rgb{14, 17, 23}));  // "system" while the desktop is dark
  // The marker works once. If it stayed, later background starts would show the window too.
  EXPECT_FALSE(fs::exists(data_dir() / "show-on-next-launch"));
}

// With nothing on the desktop to show a tray icon, a background start would leave no way
// back to the window: it shows the window, and the page can say why.
TEST_F(Dispatch, BackgroundStartWithoutATrayHostShowsTheWindow) {
  // The text is the reason why no tray icon can be shown.
  shell.set_tray_host("there is no D-Bus session bus");
  std::vector<std::string> args = {"velmora", "--background"};
  startup(app, args);
  auto s = shell.state();
  EXPECT_TRUE(s.window_visible);
  EXPECT_EQ(s.policy, ActivationPolicy::Regular);
  // True lets the close go ahead and end the program; hiding the window instead would strand it.
  EXPECT_TRUE(on_close_requested(app)) << "closing must end it: the icon is nowhere to be seen";
}

// A crash between replacing profiles.json and rewriting the rules, or a kill in the middle
// of a write, leaves the files apart; the next start brings them back together.
TEST_F(Dispatch, StartupBringsTheRulesAndFilesBackInStep) {
  fs::create_directories(home / "work");
  // Saves the list directly instead of through the command, with no rule for ~/work in git yet.
  ASSERT_TRUE(save_profiles({Profile{.id = "w", .name = "Wu", .email = "wu@x", .directories = std::vector<std::string>{"~/work"}}}));
  // A half-written temporary file beside the list, as an interrupted save leaves it.
  write_file(data_dir() / (".profiles.json." + std::to_string(999'999'999) + ".tmp"), "[half a li");
  // A leftover rule whose profile is not in the list; startup has to remove it as well as add the
  // missing one.
  git({"config", "--global", "--add", "includeIf.gitdir/i:/gone/.path", (data_dir() / "includes/gone.gitconfig").string()});

  ::testing::internal::CaptureStderr();
  std::vector<std::string> args = {"velmora"};
  startup(app, args);
  ::testing::internal::GetCapturedStderr();

  auto rules = parse_config_entries(git({"config", "--global", "--null", "--get-regexp", "^includeif\\."}));
  ASSERT_EQ(rules.size(), 1u);
  // Git prints section and variable names in lower case but leaves the quoted middle part alone,
  // hence "includeif" with the path unchanged. The single entry shows that the stale rule is gone.
  EXPECT_EQ(rules[0].first, "includeif.gitdir/i:" + fs::canonical(home / "work").string() + "/.path");
  EXPECT_TRUE(fs::exists(data_dir() / "includes/w.gitconfig"));
  EXPECT_FALSE(fs::exists(data_dir() / ".profiles.json.999999999.tmp"));
}

// Another process is writing: start-up must not create or migrate profiles.json beside it.
TEST_F(Dispatch, StartupWithoutTheLockLeavesTheListAlone) {
  // With this identity a normal start would create a first profile, so a missing file below really
  // means that startup held back.
  identity("Ana", "ana@x");
  fs::create_directories(data_dir());
  std::string lock = (data_dir() / "writer.lock").string();
  // The flock program keeps the lock for as long as its sleep runs, which has to be longer than
  // startup is willing to wait.
  std::thread other([&] { run_process({"flock", lock, "sleep", "12"}); });
  // Startup must not run before the other process really holds the lock. The probe opens the file
  // anew, because flock conflicts only between separate opens, and fails at once if it is taken.
  // Without O_CREAT a file that is not there yet just means another try, and a lock the probe wins
  // is released when it closes.
  ASSERT_TRUE(testing::wait_for([&] {
    Fd probe(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
    return probe && ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0;
  }));
  ::testing::internal::CaptureStderr();
  std::vector<std::string> args = {"velmora"};
  startup(app, args);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(data_dir() / "profiles.json"));
  EXPECT_FALSE(fs::exists(data_dir() / "migrated-from-electron"));
  EXPECT_TRUE(err.starts_with("Folder rules warning: Another Velmora window or command")) << err;
  // Waits for the sleep to end; destroying a thread that is still joinable would terminate the
  // test program.
  other.join();
}

// The scripting interface, end to end through the real executable.
class Invoke : public TempHome {
 protected:
  struct Outcome {
    int status;
    std::vector<std::string> lines;
    std::string err;
  };
  // Runs the built executable with the given arguments. If it cannot be started, status is -1 and
  // err holds the reason, so a failed launch cannot pass for one of the program's exit codes.
  Outcome invoke(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_EXE);
    auto r = run_process(args);
    Outcome o{r ? r->exit_code : -1, {}, r ? r->err : r.error()};
    std::stringstream out(r ? r->out : "");
    // getline drops the newline and adds no empty line after the last one, so lines.back() is the
    // answer itself.
    for (std::string line; std::getline(out, line);) o.lines.push_back(line);
    return o;
  }
};

TEST_F(Invoke, AnswersOnTheLastLineWithItsExitStatus) {
  auto o = invoke({"invoke", "get_profiles"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.lines, std::vector<std::string>{R"({"ok":[]})"});

  o = invoke({"invoke", "get_settings", "{}"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.lines.back().starts_with(R"({"ok":{"theme":"system")"));

  // Exit status 1 means the command was refused or failed, and the reason is still printed as JSON
  // on the last line.
  o = invoke({"invoke", "nope"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.lines.back(), R"({"error":"unknown command nope"})");

  o = invoke({"invoke", "save_profiles", "{}"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.lines.back(), R"({"error":"command save_profiles missing required key profiles"})");

  // Status 2 is for a call that cannot be understood: arguments that are not an object, an unknown
  // option, no command, and broken JSON. The usage text goes to the error stream and standard
  // output stays empty, so a script never reads it as an answer.
  for (auto bad : std::vector<std::vector<std::string>>{{"invoke", "get_profiles", "[1]"},
                                                        {"invoke", "--frobnicate", "get_profiles"},
                                                        {"invoke"},
                                                        {"invoke", "get_profiles", "{"}}) {
    o = invoke(bad);
    EXPECT_EQ(o.status, 2) << bad.back();
    EXPECT_TRUE(o.lines.empty());
    EXPECT_NE(o.err.find("usage"), std::string::npos);
  }
}

TEST_F(Invoke, DialogAnswersAndTrace) {
  auto target = root / "out" / "export.json";
  // --dialog supplies the path a user would have picked, and --trace prints the shell calls as
  // they happen, so the dialog line precedes the answer.
  auto o = invoke({"invoke", "--trace", "--dialog", target.string(), "export_profiles",
                   R"({"profiles":[{"id":"1","name":"Ana","email":"a@x"}]})"});
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_GE(o.lines.size(), 2u);
  EXPECT_TRUE(o.lines[0].starts_with(R"({"shell":"dialog","kind":"save_file","title":"Export profiles")")) << o.lines[0];
  EXPECT_EQ(o.lines.back(), R"({"ok":{"path":")" + target.string() + R"("}})");
  EXPECT_TRUE(fs::exists(target));

  // Cancelling is no error: the command answers null.
  o = invoke({"invoke", "--dialog-cancel", "select_directory"});
  EXPECT_EQ(o.lines.back(), R"({"ok":null})");
  o = invoke({"invoke", "import_profiles_file"});  // no answer left: cancelled
  EXPECT_EQ(o.lines.back(), R"({"ok":null})");
}

TEST_F(Invoke, StartupAndTrayClickPrintEventsInOrder) {
  git({"config", "--global", "user.name", "Ana"});
  git({"config", "--global", "user.email", "ana@x"});
  // --startup runs the start-up steps before the command, so the list already holds the profile
  // made from the git identity. Its id is not known beforehand and is read from the answer.
  auto o = invoke({"invoke", "--startup", "get_profiles"});
  ASSERT_EQ(o.status, 0) << o.err;
  auto id = parse_json(o.lines.back()).value()["ok"][0]["id"].get<std::string>();

  // This is a new process, so the id has to be found in the stored list.
  o = invoke({"tray-click", "profile:" + id});
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.lines.size(), 3u);
  // Events are printed as they are sent, before the final answer, so a script can follow them and
  // still rely on the last line.
  EXPECT_EQ(o.lines[0], R"({"event":"profile-activated","payload":"Ana"})");
  EXPECT_EQ(o.lines[1], R"({"event":"tray-toast","payload":"Git profile activated: Ana"})");
  EXPECT_EQ(o.lines[2], R"({"ok":null})");

  // What a script must not take for a success.
  struct {
    std::string item;
    std::string error;
  } failing[] = {
      {"profile:missing", "Profile not found"},
      {"bogus", "No such tray item: bogus"},
  };
  for (const auto& f : failing) {
    o = invoke({"tray-click", f.item});
    EXPECT_EQ(o.status, 1) << f.item;
    EXPECT_EQ(o.lines.back(), R"({"error":")" + f.error + R"("})");
  }
  // Fails the git calls that mention user.email and passes the rest on. The name is written first,
  // so the activation stops halfway, and the error has to say which part was already changed.
  fake_program("git", "case \"$*\" in *user.email*) exit 1;; esac\nexec /usr/bin/git \"$@\"");
  o = invoke({"tray-click", "profile:" + id});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.lines.back(),
            R"({"error":"Updated user.name but failed to set user.email: git config --global user.email failed"})");
}

}  // namespace
}  // namespace velmora
