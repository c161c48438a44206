// The command line: which front end each line reaches, the headless options in their
// order, the verbs' options, and the exit statuses of help and of usage errors.
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora {
namespace {

// The pointers lead into the strings of `args`, so that vector must outlive the result and must
// not be changed meanwhile. The closing null follows the convention for main and is not counted in
// argc.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

struct Parsed {
  CommandLine line;
  std::string out, err;
};

// Takes the arguments without the program name, which is put in front before argv_of runs, since
// inserting later would leave its pointers dangling. The strings end with this call, so the
// returned line must not point into them.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velmora");
  auto argv = argv_of(args);
  std::ostringstream out, err;
  Parsed p{parse_command_line(static_cast<int>(args.size()), argv.data(), out, err)};
  // The texts are copied only now, after the parser has written to the streams.
  p.out = out.str();
  p.err = err.str();
  return p;
}

using Kind = CommandLine::Kind;

// These lines are only sorted by kind: the options of the dev server are neither checked nor
// reported on here, and nothing is printed. An empty line means the window.
TEST(CommandLine, TheWindowAndTheDevServerGetTheLineUntouched) {
  struct {
    std::vector<std::string> args;
    Kind kind;
  } cases[] = {
      {{}, Kind::Window},
      {{"--background"}, Kind::Window},
      {{"--automation", "--background"}, Kind::Window},
      {{"--dev-server", "--port", "0", "--test-controls"}, Kind::DevServer},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.line.kind, c.kind) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(p.out + p.err, "");
  }
}

TEST(CommandLine, HeadlessRequestsKeepTheirOptionsAndDialogOrder) {
  auto p = parse({"invoke", "--trace", "--dialog", "/a", "--dialog-cancel", "--dialog=/b", "--startup",
                  "save_profiles", R"({"profiles":[]})"});
  ASSERT_EQ(p.line.kind, Kind::Headless) << p.err;
  const auto& h = p.line.headless;
  EXPECT_FALSE(h.tray_click);
  EXPECT_TRUE(h.trace);
  EXPECT_TRUE(h.startup);
  EXPECT_EQ(h.target, "save_profiles");
  EXPECT_EQ(h.args, Json::parse(R"({"profiles":[]})"));
  // Each --dialog adds a path and each --dialog-cancel an empty answer, in the order given. Both
  // spellings, "--dialog /a" and "--dialog=/b", count, and options of other kinds in between do
  // not disturb the order.
  std::vector<DialogAnswer> dialogs{std::filesystem::path("/a"), std::nullopt, std::filesystem::path("/b")};
  EXPECT_EQ(h.dialogs, dialogs);
  EXPECT_EQ(h.all_args.front(), "velmora");
  // The program name and the nine arguments, kept as they came.
  EXPECT_EQ(h.all_args.size(), 10u);

  p = parse({"tray-click", "profile:p1"});
  ASSERT_EQ(p.line.kind, Kind::Headless);
  EXPECT_TRUE(p.line.headless.tray_click);
  EXPECT_EQ(p.line.headless.target, "profile:p1");
  // Arguments left out become an empty object, not null.
  EXPECT_EQ(p.line.headless.args, Json::object());
}

// The hand-read headless lines must mean exactly what the parser makes of them, and leave
// every line they do not fully understand to it.
TEST(CommandLine, HeadlessLinesReadByHandMatchTheParser) {
  struct {
    std::vector<std::string> args;
    // False means only that the line is left to the parser, not that it is wrong: "--dialog=/b" is
    // declined here although the parser accepts it, while "[1]" as arguments is an error there
    // too.
    bool by_hand;
  } cases[] = {
      {{"invoke", "get_active_profile"}, true},
      {{"invoke", "save_settings", R"({"settings":{"theme":"dark"}})"}, true},
      {{"invoke", "get_profiles", ""}, true},
      {{"invoke", "--startup", "--trace", "get_profiles", "{}"}, true},
      {{"invoke", "get_profiles", "--trace"}, true},
      {{"invoke", "--dialog", "/a b", "--dialog-cancel", "--dialog-cancel", "--dialog", "/c", "import_profiles"}, true},
      {{"tray-click", "--startup", "profile:p1"}, true},
      {{"tray-click", "tray-quit"}, true},
      {{"invoke", "--dialog=/b", "import_profiles"}, false},
      {{"invoke", "--startup", "--startup", "get_profiles"}, false},
      {{"invoke", "--dialog", "--trace", "import_profiles"}, false},
      {{"invoke", "--help"}, false},
      {{"invoke", "-h", "get_profiles"}, false},
      {{"invoke", "--", "get_profiles"}, false},
      {{"invoke", "--frobnicate", "get_profiles"}, false},
      {{"invoke", "get_profiles", "[1]"}, false},
      {{"invoke", "get_profiles", "{"}, false},
      {{"invoke", "a", "{}", "c"}, false},
      {{"invoke", "--trace"}, false},
      {{"tray-click", "a", "b"}, false},
      {{"tray-click", "tray-quit", "{}"}, false},
      {{"use", "Work"}, false},
      {{"--background"}, false},
  };
  for (auto& c : cases) {
    std::vector<std::string> line = c.args;
    line.insert(line.begin(), "velmora");
    auto argv = argv_of(line);
    auto by_hand = read_headless_line(static_cast<int>(line.size()), argv.data());
    EXPECT_EQ(by_hand.has_value(), c.by_hand) << c.args[0] << " " << c.args[1];
    // For a declined line there is nothing to compare.
    if (!by_hand) continue;
    auto p = parse(c.args);
    ASSERT_EQ(p.line.kind, Kind::Headless) << p.err;
    // The requests are compared as a whole, so a difference in the order of dialogs or in the
    // arguments would show as well.
    EXPECT_EQ(*by_hand, p.line.headless) << c.args[1];
  }
}

TEST(CommandLine, Verbs) {
  using V = VerbRequest::Verb;
  // Options are accepted after the profile's name too, and -y is the short form of --yes.
  auto p = parse({"use", "Work", "--dry-run", "-y"});
  ASSERT_EQ(p.line.kind, Kind::Verb) << p.err;
  EXPECT_EQ(p.line.verb.verb, V::Use);
  EXPECT_EQ(p.line.verb.selector, "Work");
  EXPECT_TRUE(p.line.verb.dry_run);
  EXPECT_TRUE(p.line.verb.yes);

  p = parse({"which", "/tmp", "--json"});
  EXPECT_EQ(p.line.verb.verb, V::Which);
  EXPECT_EQ(p.line.verb.directory, "/tmp");
  EXPECT_TRUE(p.line.verb.json);

  // The double dash ends the options, so what follows is a name even though it starts with a dash.
  p = parse({"use", "--", "-dash"});
  EXPECT_EQ(p.line.verb.selector, "-dash") << p.err;
  // An empty value is kept as given and passes the check of choices, whereas a word such as "yes"
  // is refused for the same option.
  p = parse({"add", "--autocrlf", "", "--push-default", "tracking"});
  ASSERT_EQ(p.line.kind, Kind::Verb) << p.err;
  EXPECT_EQ(p.line.verb.fields.autocrlf, "");
  EXPECT_EQ(p.line.verb.fields.push_default, "tracking");

  p = parse({"guard", "status", "--scan", "--json"});
  EXPECT_EQ(p.line.verb.verb, V::Guard);
  EXPECT_EQ(p.line.verb.guard_action, "status");
  EXPECT_TRUE(p.line.verb.scan);
  EXPECT_TRUE(p.line.verb.json);

  // With the verb alone the output format must stay at its default, hence the check that json is
  // off.
  for (auto [word, verb] : {std::pair{"list", V::List}, std::pair{"status", V::Status}, std::pair{"doctor", V::Doctor}}) {
    p = parse({word});
    EXPECT_EQ(p.line.kind, Kind::Verb) << word;
    EXPECT_EQ(p.line.verb.verb, verb) << word;
    EXPECT_FALSE(p.line.verb.json);
  }
}

TEST(CommandLine, HelpAndVersionExitZeroUsageErrorsTwo) {
  auto p = parse({"--help"});
  // Done means that the text has already been written and the caller has only to end with
  // exit_code.
  EXPECT_EQ(p.line.kind, Kind::Done);
  EXPECT_EQ(p.line.exit_code, 0);
  // The general help must also name the entries that are not verbs, such as the window's options
  // and the dev server.
  for (const char* verb : {"list", "status", "use", "which", "doctor", "invoke", "tray-click", "--background",
                           "--automation", "--dev-server"})
    EXPECT_NE(p.out.find(verb), std::string::npos) << verb;

  p = parse({"use", "--help"});
  EXPECT_EQ(p.line.exit_code, 0);
  EXPECT_NE(p.out.find("--dry-run"), std::string::npos);

  // The help is the program's own words: no parser notation for choices or exclusions.
  for (const char* verb : {"add", "edit", "status"}) {
    p = parse({verb, "--help"});
    EXPECT_EQ(p.out.find("Excludes"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find(":{"), std::string::npos) << p.out;
  }
  EXPECT_NE(parse({"add", "--help"}).out.find("--autocrlf true|false|input"), std::string::npos);

  p = parse({"--version"});
  EXPECT_EQ(p.line.exit_code, 0);
  EXPECT_EQ(p.out, std::string("velmora ") + VELMORA_VERSION + "\n");

  struct {
    std::vector<std::string> args;
    // A fragment that the message must contain; the start of the message and the usage line are
    // checked for all cases in the loop.
    const char* says;
  } errors[] = {
      {{"lst"}, "lst"},
      {{"use"}, "PROFILE"},
      {{"use", "a", "b"}, "b"},
      {{"list", "--frobnicate"}, "--frobnicate"},
      {{"which", "a", "b"}, "b"},
      {{"invoke"}, "COMMAND"},
      {{"invoke", "get_profiles", "[1]"}, "ARGS_JSON must be a JSON object"},
      {{"invoke", "--dialog"}, "--dialog"},
      {{"tray-click"}, "ITEM_ID"},
      {{"tray-click", "a", "b"}, "b"},
      {{"--bogus"}, "unknown option --bogus"},
      // A mistyped option is named with the nearest, before anything the parser tripped on.
      {{"add", "--emial", "a@x.example"}, "unknown option --emial; did you mean --email?"},
      {{"edit", "Work", "--folder=/a", "--no-foldr"}, "unknown option --no-foldr; did you mean --no-folder?"},
      {{"use", "-dash"}, "unknown option -dash (a name that starts with \"-\" goes after --: velmora use -- -dash)"},
      // Every value error is a usage error, with the choices.
      {{"add", "--autocrlf", "yes"}, "--autocrlf: \"yes\" is not a choice: use true, false or input"},
      {{"add", "--pull-rebase", "always"}, "\"always\" is not a choice: use rebase or merge"},
      {{"edit", "W", "--color-ui", "true"}, "use auto, always or never"},
      {{"edit", "W", "--signing-mode", "on"}, "use off, gpg or ssh"},
      {{"status", "--json", "--short"}, "--json, --short and --format each go alone"},
      {{"--background", "extra"}, "unexpected argument extra"},
  };
  for (const auto& e : errors) {
    p = parse(e.args);
    EXPECT_EQ(p.line.kind, Kind::Done) << e.args[0];
    EXPECT_EQ(p.line.exit_code, 2) << e.args[0];
    // Errors go to the error stream alone, so a script that reads standard output never takes one
    // for a result.
    EXPECT_EQ(p.out, "");
    EXPECT_TRUE(p.err.starts_with("velmora: ")) << p.err;
    EXPECT_NE(p.err.find(e.says), std::string::npos) << p.err;
    // A known verb gets its own usage line: {"use"} expects "usage: velmora use". For the unknown
    // word "lst" and for lines that start with an option there is no verb to name, so only "usage:
    // velmora " is looked for.
    std::string usage = e.args[0] == "lst" || e.args[0].starts_with("-") ? std::string() : e.args[0];
    EXPECT_NE(p.err.find("usage: velmora " + usage), std::string::npos) << p.err;
  }
}

TEST(CommandLine, ExportImportEnvPromptFixAuthor) {
  using V = VerbRequest::Verb;
  // A lone dash is taken as the FILE value, not as an option.
  auto p = parse({"import", "-", "--dry-run"});
  EXPECT_EQ(p.line.verb.verb, V::Import);
  EXPECT_EQ(p.line.verb.file, "-");
  EXPECT_TRUE(p.line.verb.dry_run);
  p = parse({"env", "Work", "--shell", "fish"});
  EXPECT_EQ(p.line.verb.verb, V::Env);
  EXPECT_EQ(p.line.verb.selector, "Work");
  EXPECT_EQ(p.line.verb.shell, "fish");
  // The range is handed on as text, with its open end intact.
  p = parse({"fix-author", "HEAD~3..", "--force", "-y"});
  EXPECT_EQ(p.line.verb.verb, V::FixAuthor);
  EXPECT_EQ(p.line.verb.range, "HEAD~3..");
  EXPECT_TRUE(p.line.verb.force && p.line.verb.yes);
  p = parse({"add", "--from-current", "--json"});
  EXPECT_TRUE(p.line.verb.from_current && p.line.verb.json);

  // A profile is required for env unless --unset is given, and then it is forbidden, so the first
  // two cases fail from opposite sides.
  struct {
    std::vector<std::string> args;
    const char* says;
  } errors[] = {
      {{"env"}, "PROFILE is required"},
      {{"env", "Work", "--unset"}, "--unset takes no PROFILE"},
      {{"env", "Work", "--shell", "csh"}, "csh"},
      {{"prompt", "tcsh"}, "tcsh"},
      {{"import"}, "FILE"},
  };
  for (const auto& e : errors) {
    p = parse(e.args);
    EXPECT_EQ(p.line.exit_code, 2) << e.args[0];
    EXPECT_NE(p.err.find(e.says), std::string::npos) << p.err;
    // Every case here starts with a known verb, so the usage line can be expected to name it
    // without exception.
    EXPECT_NE(p.err.find("usage: velmora " + e.args[0]), std::string::npos) << p.err;
  }
}

}  // namespace
}  // namespace velmora
