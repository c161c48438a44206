/*
 * Turns argv into a CommandLine that says what is to run: the window, the development server, a
 * headless command, a verb, or nothing more because the answer is already printed.
 * parse_command_line first settles what needs no parser, namely the window's options and unknown
 * verbs. It then builds a CLI11 parser, lets it write into local variables and makes a request of
 * them. Those variables are bound by reference, so they must stay in place until parsing is over.
 * read_headless_line and read_guard_line read the plainest forms of invoke, tray-click and guard
 * with no parser at all.
 */
#include "cli/command_line.hpp"

#include <ostream>
#include <algorithm>
#include <functional>
#include <string_view>

#include "cli/cli11.hpp"

namespace velmora {

namespace {

constexpr const char* kFooter = R"(With no verb, velmora opens its window:
  velmora [--background] [--automation]
    --background   start hidden in the tray when the tray and background running are on
                   (the login item passes it)
    --automation   let WebKitWebDriver drive the window (tests)
  velmora --dev-server [--port N] [--test-controls]
                   the page in a browser against the real core (development)

Run `velmora VERB --help` for a verb's options.)";

// What invoke and tray-click have in common. The parser writes into these fields by reference, so
// an object must not move between add_headless_options and the end of parsing. The two option
// pointers belong to the parser; dialog_answers needs them to tell which option it meets.
struct HeadlessOptions {
  bool startup = false;
  bool trace = false;
  std::vector<std::string> dialogs;
  int cancels = 0;
  CLI::Option* dialog = nullptr;
  CLI::Option* cancel = nullptr;
};

void add_headless_options(CLI::App& sub, HeadlessOptions& o) {
  sub.add_flag("--startup", o.startup,
               "run the start-up sequence first (migration, first profile, settings, show-on-next-launch "
               "marker, runtime settings), headless");
  // Each --dialog takes one PATH. An option bound to a vector would otherwise go on taking words,
  // and in `invoke --dialog a.json get_active_profile` the command's name would become a second
  // path.
  o.dialog = sub.add_option("--dialog", o.dialogs, "answer the next native file dialog with PATH (repeatable, used in order)")
                 ->type_name("PATH")
                 ->allow_extra_args(false);
  // Bound to an int so that it may be repeated. The count itself is not read: dialog_answers goes
  // by where each one stands.
  o.cancel = sub.add_flag("--dialog-cancel", o.cancels,
                          "answer the next file dialog with \"cancelled\" (repeatable); a dialog with no answer left "
                          "is cancelled");
  sub.add_flag("--trace", o.trace,
               "also print what the headless shell is asked to do, one JSON line each");
}

// The dialog answers in the order they were given, --dialog and --dialog-cancel mixed.
std::vector<DialogAnswer> dialog_answers(const CLI::App& sub, const HeadlessOptions& o) {
  std::vector<DialogAnswer> answers;
  size_t next_path = 0;
  // parse_order names an option once for each time it was given, while the paths sit in a vector
  // of their own; next_path brings the two together. `--dialog a --dialog-cancel --dialog b` gives
  // a, cancelled, b.
  for (const CLI::Option* opt : sub.parse_order()) {
    if (opt == o.dialog && next_path < o.dialogs.size()) answers.emplace_back(std::filesystem::path(o.dialogs[next_path++]));
    else if (opt == o.cancel) answers.emplace_back(std::nullopt);
  }
  return answers;
}

// An empty or unknown verb falls through to the general line at the end, which is what a mistyped
// command shows. A new verb needs a row here, or its usage errors show that general line too.
std::string usage_of(const std::string& verb) {
  static const std::pair<const char*, const char*> kUsage[] = {
      {"list", "velmora list [--json]"},
      {"status", "velmora status [--json | --short | --format FORMAT]"},
      {"use", "velmora use PROFILE [--dry-run] [--yes]"},
      {"which", "velmora which [DIR] [--json]"},
      {"doctor", "velmora doctor [--fix] [--json]"},
      {"add", "velmora add [--name NAME] [--email EMAIL] [FIELD OPTIONS...]"},
      {"edit", "velmora edit PROFILE [FIELD OPTIONS...]"},
      {"rm", "velmora rm PROFILE [--yes]"},
      {"pin", "velmora pin [PROFILE] [DIR]"},
      {"unpin", "velmora unpin [DIR]"},
      {"guard", "velmora guard [--strict] | velmora guard install [--strict] | velmora guard uninstall | velmora guard status [--scan] [--json]"},
      {"credential", "velmora credential install | uninstall | status [--json] (git runs velmora credential get)"},
      {"invoke", "velmora invoke [--startup] [--dialog PATH]... [--dialog-cancel]... [--trace] COMMAND [ARGS_JSON]"},
      {"tray-click", "velmora tray-click [--startup] [--dialog PATH]... [--dialog-cancel]... [--trace] ITEM_ID"},
      {"export", "velmora export [FILE|-]"},
      {"import", "velmora import FILE|- [--dry-run]"},
      {"env", "velmora env PROFILE [--shell bash|zsh|fish] | velmora env --unset [--shell bash|zsh|fish]"},
      {"prompt", "velmora prompt bash|zsh|fish|starship|p10k"},
      {"fix-author", "velmora fix-author [RANGE] [--dry-run] [--yes] [--force]"},
  };
  for (const auto& [name, usage] : kUsage)
    if (verb == name) return usage;
  return "velmora list|status|use|which|doctor|add|edit|rm|pin|unpin|guard|credential|export|import|env|prompt|fix-author|"
         "invoke|tray-click ..., or velmora "
         "[--background] for the window";
}

// ARGS_JSON, absent or empty meaning no arguments.
std::optional<Json> args_record(const std::string& text) {
  if (text.empty()) return Json::object();
  auto json = parse_json(text);
  // An array or a bare number is good JSON but holds no named arguments, so it is refused like
  // text that does not parse.
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

// "true, false or input"
std::string or_list(const std::vector<std::string>& words) {
  std::string out;
  // Two words give "rebase or merge" with no comma, and a single word stands alone.
  for (size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return out;
}

// An option that takes one of a few words ("" always clears): a usage error that lists them,
// and help that shows them without the parser's own notation.
void add_choice(CLI::App& sub, const char* name, std::optional<std::string>& value,
                std::initializer_list<const char*> words, const std::string& help) {
  // The placeholder shown in the help, such as "rebase|merge".
  std::string type;
  for (const char* w : words) type += (type.empty() ? "" : "|") + std::string(w);
  // The check runs later, during parsing, when the caller's initializer list is gone. The closure
  // therefore holds its own copies of the words and of the sentence.
  std::vector<std::string> allowed(words.begin(), words.end());
  std::string use = or_list(allowed);
  sub.add_option(name, value, help)
      ->type_name(type)
      ->check(CLI::Validator(
          [allowed, use](std::string& text) -> std::string {
            // A validator accepts with an empty answer and refuses with the text of the error. ""
            // passes although it is not in the list, because it clears the field; or_list leaves
            // it out of the message.
            if (text.empty() || std::ranges::find(allowed, text) != allowed.end()) return "";
            return "\"" + text + "\" is not a choice: use " + use;
          },
          "", ""));
}

// Every field of a profile as an option, for add and edit.
void add_field_options(CLI::App& sub, ProfileFields& f) {
  sub.add_option("--name", f.name, "the name commits are made with");
  sub.add_option("--email", f.email, "the e-mail address commits are made with");
  sub.add_option("--description", f.description, "a note for yourself (\"\" for none)");
  sub.add_option("--editor", f.editor,
                 "the command git edits messages with: vim, nano, code, subl, notepad, notepad++ or any other, "
                 "such as \"emacs -nw\" (\"\" for git's default)")
      ->type_name("COMMAND");
  // The choice fields are optional strings, so an option that was not given stays apart from one
  // given as "", which clears the setting.
  add_choice(sub, "--pull-rebase", f.pull, {"rebase", "merge"}, "rebase or merge on pull (\"\" leaves git's setting)");
  add_choice(sub, "--autocrlf", f.autocrlf, {"true", "false", "input"},
             "line endings: convert on commit and checkout, never, or on commit only (\"\" leaves git's setting)");
  sub.add_option("--default-branch", f.default_branch, "the first branch of new repositories")->type_name("BRANCH");
  add_choice(sub, "--push-default", f.push_default, {"simple", "current", "upstream", "matching", "nothing", "tracking"},
             "what git push pushes (\"\" for git's default, simple)");
  add_choice(sub, "--color-ui", f.color_ui, {"auto", "always", "never"}, "colour in git's output (\"\" leaves git's setting)");
  sub.add_option("--ssh-key", f.ssh_key, "the private key file pushes use (\"\" for none)")->type_name("FILE");
  add_choice(sub, "--signing-mode", f.signing_mode, {"off", "gpg", "ssh"}, "commit signing (\"\" leaves git's setting)");
  sub.add_option("--signing-key", f.signing_key, "a GPG key id, an SSH public key file, or key:: and a public key")
      ->type_name("KEY");
  sub.add_option("--signing-program", f.signing_program,
                 "what signs instead of gpg or ssh-keygen, such as a password manager's signer (\"\" for git's)")
      ->type_name("PROGRAM");
  // One value for each --folder, as with --remote and --account below. Without that limit, `edit
  // --folder ~/work Home` would take Home as a second folder and leave edit without its PROFILE.
  sub.add_option("--folder", f.folders, "a folder whose repositories commit as this profile (repeatable)")
      ->type_name("DIR")
      ->allow_extra_args(false);
  // Only noted here. Parsing leaves f.folders alone, so the flag and new folders can arrive
  // together.
  sub.add_flag("--no-folder", f.no_folder, "remove the folders it has (before any --folder)");
  sub.add_option("--remote", f.remotes, "a remote address pattern, such as git@github.com:acme/** (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  sub.add_flag("--no-remote", f.no_remote, "remove the remote addresses it has (before any --remote)");
  sub.add_option("--account", f.accounts,
                 "an account pushes over HTTPS to HOST sign in as, such as github.com=ana-work (repeatable)")
      ->type_name("HOST=USERNAME")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) {
            // Refuses a value such as github.com alone. The text is stored whole and is not split
            // into host and user name here.
            return text.find('=') == std::string::npos ? "takes HOST=USERNAME, such as github.com=ana-work" : "";
          },
          "", "HOST=USERNAME"));
  sub.add_flag("--no-account", f.no_account, "remove the accounts it has (before any --account)");
}

// The verbs that move records and identities about: export, import, env, prompt, fix-author.
struct MoreVerbs {
  // Null for a verb that was not defined; the parser owns the objects. Whoever reads these has to
  // test for null, as got does in parse_command_line.
  CLI::App *exporter = nullptr, *importer = nullptr, *env = nullptr, *prompt = nullptr, *fix_author = nullptr;
};
MoreVerbs add_more_verbs(CLI::App& app, VerbRequest& verb, const std::function<bool(std::string_view)>& wanted) {
  MoreVerbs m;
  const char* shells = "bash, zsh or fish (default: the one $SHELL names)";
  if (wanted("export")) {
    m.exporter = app.add_subcommand("export", "write the profiles in the window's export format");
    // Not required, so an absent FILE leaves verb.file as it was; import below insists on one.
    m.exporter->add_option("FILE", verb.file, "the file, or - for standard output (default: git-profiles-DATE.json here)");
  }
  if (wanted("import")) {
    m.importer = app.add_subcommand("import", "add the profiles of an export file, as the window imports them");
    m.importer->add_option("FILE", verb.file, "the file, or - for standard input")->required();
    m.importer->add_flag("--dry-run", verb.dry_run, "show what would be added and skipped; change nothing");
  }
  if (wanted("env")) {
    m.env = app.add_subcommand("env", "print the exports that give this shell alone a profile's identity "
                                      "(eval \"$(velmora env Work)\")");
    // Not marked as required because --unset goes without it. parse_command_line checks after
    // parsing that exactly one of the two was given.
    m.env->add_option("PROFILE", verb.selector, "its name, e-mail address or id");
    m.env->add_option("--shell", verb.shell, shells)->check(CLI::IsMember({"bash", "zsh", "fish"}))->type_name("SHELL");
    m.env->add_flag("--unset", verb.unset, "print what takes them away again");
  }
  if (wanted("prompt")) {
    m.prompt = app.add_subcommand("prompt", "print a ready prompt snippet that shows who commits here");
    // Shares verb.shell with env's --shell. The two cannot meet, since one command line has one
    // verb, but this list also takes starship and p10k.
    m.prompt->add_option("SHELL", verb.shell, "bash, zsh, fish, starship or p10k")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish", "starship", "p10k"}));
  }
  if (wanted("fix-author")) {
    m.fix_author = app.add_subcommand("fix-author", "rewrite this branch's commits made as the wrong person as the "
                                                    "profile the repository's rules name");
    m.fix_author->add_option("RANGE", verb.range,
                             "the commits to look at, as git rev-list takes them (default: those on no remote-tracking branch)");
    m.fix_author->add_flag("--dry-run", verb.dry_run, "only list the commits");
    m.fix_author->add_flag("-y,--yes", verb.yes, "do not ask");
    m.fix_author->add_flag("--force", verb.force, "also rewrite commits already pushed");
  }
  return m;
}

// The deepest verb given (guard install is install's), and its first argument that looks like
// an option it does not have, said with the nearest one it has.
std::optional<std::string> unknown_option(const CLI::App& app) {
  const CLI::App* sub = &app;
  // get_subcommands without a filter returns the subcommands that were parsed, not those defined,
  // so each round goes one verb down: from the program to guard and on to install. The loop ends
  // at the first level with none below it.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const CLI::App* s : sub->get_subcommands()) sub = s, deeper = true;
  }
  // remaining holds the words the parser could not place. A lone "-" means standard input or
  // output and "--" ends the options, so neither is a mistake to report.
  for (const std::string& word : sub->remaining()) {
    if (!word.starts_with("-") || word == "-" || word == "--") continue;
    // Only the name is compared: `--jsno=1` is looked up as --jsno.
    std::string typed = word.substr(0, word.find('='));
    std::vector<std::string> known;
    // The parser keeps long names without dashes; they are put back so that both sides of the
    // comparison look alike. The dashes also count towards the length by which nearest_word sets
    // its limit.
    for (const CLI::Option* o : sub->get_options())
      for (const auto& name : o->get_lnames()) known.push_back("--" + name);
    std::string said = "unknown option " + typed;
    // `list --jsno` is two edits from --json and gets the suggestion, and so does -json, one edit
    // away. `use -dash` is near nothing and has a single dash, so the message shows how to pass it
    // as a name: velmora use -- -dash.
    if (auto near = nearest_word(typed, known)) said += "; did you mean " + *near + "?";
    else if (!typed.starts_with("--"))
      said += " (a name that starts with \"-\" goes after --: velmora " + sub->get_name() + " -- " + word + ")";
    return said;
  }
  return std::nullopt;
}

// Anything with a leading dash belongs to the window, apart from the three options the parser
// answers itself. Without these exceptions `velmora --help` would end as an unknown window option.
bool window_argument(std::string_view a) {
  return a.starts_with("-") && a != "-h" && a != "--help" && a != "--version";
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CommandLine line;
  if (argc < 2 || window_argument(argv[1])) {
    // argv[1] is looked at only when argc says it is there. --dev-server must come first: after
    // --background it is reported as an unknown option below.
    if (std::string_view(argc >= 2 ? argv[1] : "") == "--dev-server") {
      line.kind = CommandLine::Kind::DevServer;  // it reads the rest itself
      return line;
    }
    // The window takes its two options and nothing else: a typo must not open it.
    for (int i = 1; i < argc; ++i) {
      std::string_view a = argv[i];
      if (a == "--background" || a == "--automation") continue;
      err << "velmora: " << (a.starts_with("-") ? "unknown option " : "unexpected argument ") << a
          << "\nusage: velmora [--background] [--automation], or velmora VERB ...\nRun `velmora --help` for more.\n";
      line.kind = CommandLine::Kind::Done;
      line.exit_code = 2;
      return line;
    }
    line.kind = CommandLine::Kind::Window;
    return line;
  }

  // A verb nobody knows: name the nearest, before the parser says something vaguer.
  if (std::string_view first = argv[1]; !first.starts_with("-") &&
                                        std::ranges::find_if(kVerbs, [&](const char* v) { return first == v; }) ==
                                            std::end(kVerbs)) {
    // Exit code 2 marks a usage error, here and in usage_error. For "stauts" the message names
    // status, which is two edits away.
    err << "velmora: unknown command '" << first << "'";
    if (auto near = nearest_verb(first)) err << "; did you mean '" << *near << "'?";
    err << "\nusage: " << usage_of("") << "\nRun `velmora --help` for more.\n";
    line.kind = CommandLine::Kind::Done;
    line.exit_code = 2;
    return line;
  }

  CLI::App app("Velmora keeps your git identities and switches your global git configuration between them.",
               "velmora");
  app.set_version_flag("--version", std::string("velmora ") + VELMORA_VERSION, "print the version and exit");
  // At most one verb. None at all must be allowed too, or the parser itself would object before
  // the "a verb is needed" message further down.
  app.require_subcommand(0, 1);

  // Only the verb asked for is defined when there is one: the parser's set-up is a good
  // part of what a one-shot call costs. `velmora --help` and a wrong verb still see all.
  std::string_view first = argv[1];
  // Stays false only for -h, --help and --version, as window options and unknown verbs have
  // returned above. wanted then agrees to each verb, so the help can list them.
  bool named = false;
  for (std::string_view v : kVerbs) named = named || first == v;
  auto wanted = [&](std::string_view v) { return !named || first == v; };

  // One request serves the verbs together: json, selector, yes and others are bound to options of
  // several of them. They cannot overwrite one another because only one verb is parsed. The
  // pointers below stay null for verbs that are not defined.
  VerbRequest verb;
  CLI::App* list = nullptr;
  CLI::App* status = nullptr;
  CLI::App* use = nullptr;
  CLI::App* which = nullptr;
  CLI::App* doctor = nullptr;
  CLI::App* guard = nullptr;
  CLI::App* invoke = nullptr;
  CLI::App* tray_click = nullptr;
  if (wanted("list")) {
    list = app.add_subcommand("list", "the profiles in stored order, the active one marked");
    list->add_flag("--json", verb.json, "one JSON document (see the README)");
    list->add_flag("--names", verb.names, "")->group("");  // the completions' source, not for people
  }
  // Kept outside the request because it is only a shorthand: after the checks it is turned into a
  // format.
  bool short_line = false;
  if (wanted("status")) {
    status = app.add_subcommand("status", "what the global git configuration holds, and the profile it matches");
    // Which go together is checked after parsing: the parser's own rule would print
    // "Excludes: …" into the help.
    status->add_flag("--json", verb.json, "one JSON document (see the README)");
    status->add_flag("--short", short_line,
                     "one line for a shell prompt: who a commit here would be made as (\"%n <%e>\"); nothing when no "
                     "identity is set");
    status->add_option("--format", verb.format,
                       "that line in this form: %n name, %e e-mail, %p profile, %s where it comes from, %% a %");
  }
  if (wanted("use")) {
    use = app.add_subcommand("use", "activate a profile, after a preview of the changes");
    use->add_option("PROFILE", verb.selector, "its name, e-mail address or id (the short id of `velmora list` will do)")
        ->required();
    use->add_flag("--dry-run", verb.dry_run, "show the preview and change nothing");
    use->add_flag("-y,--yes", verb.yes, "do not ask before writing");
  }
  if (wanted("which")) {
    which = app.add_subcommand("which", "the identity git will use for a commit in DIR, and why");
    which->add_option("DIR", verb.directory, "a folder (default: the current one)");
    which->add_flag("--json", verb.json, "one JSON document (see the README)");
  }
  if (wanted("doctor")) {
    doctor = app.add_subcommand("doctor", "check git, ssh, the keys, the signing programs and the folder rules");
    doctor->add_flag("--json", verb.json, "one JSON document (see the README)");
    doctor->add_flag("--fix", verb.fix,
                     "first repair what Velmora owns: rules, include files, an interrupted activation, temporary files");
  }
  CLI::App* add = nullptr;
  CLI::App* edit = nullptr;
  CLI::App* rm = nullptr;
  CLI::App* pin = nullptr;
  CLI::App* unpin = nullptr;
  if (wanted("add")) {
    add = app.add_subcommand("add", "create a profile (on a terminal with no option, a short form asks)");
    add_field_options(*add, verb.fields);
    add->add_flag("--from-current", verb.from_current, "start from the global identity (name, e-mail, SSH key, signing)");
    add->add_flag("--json", verb.json, "print the stored record, with its id");
  }
  if (wanted("edit")) {
    edit = app.add_subcommand("edit", "change a profile; the active one is applied at once");
    edit->add_option("PROFILE", verb.selector, "its name, e-mail address or id")->required();
    add_field_options(*edit, verb.fields);
    edit->add_flag("--json", verb.json, "print the stored record");
  }
  if (wanted("rm")) {
    rm = app.add_subcommand("rm", "delete a profile (not the active one)");
    rm->add_option("PROFILE", verb.selector, "its name, e-mail address or id")->required();
    rm->add_flag("-y,--yes", verb.yes, "do not ask");
    rm->add_flag("--json", verb.json, "print the deleted record");
  }
  MoreVerbs more = add_more_verbs(app, verb, wanted);
  if (wanted("pin")) {
    pin = app.add_subcommand("pin", "give one repository a profile's identity in its own configuration");
    // Positional words are filled in this order, so `velmora pin Work` sets PROFILE and leaves DIR
    // empty. To name a DIR, a PROFILE has to come before it.
    pin->add_option("PROFILE", verb.selector, "the profile (default: the active one)");
    pin->add_option("DIR", verb.directory, "the repository (default: the current folder)");
  }
  if (wanted("unpin")) {
    unpin = app.add_subcommand("unpin", "take back exactly what pin wrote");
    unpin->add_option("DIR", verb.directory, "the repository (default: the current folder)");
  }

  if (wanted("guard")) {
    guard = app.add_subcommand("guard", "refuse a commit whose identity is not the one Velmora's rules give the "
                                        "repository (git's pre-commit hook runs it)");
    // The same field as install's own --strict, so `guard --strict install` and `guard install
    // --strict` ask for the same thing.
    guard->add_flag("--strict", verb.strict, "also refuse in a repository no rule covers");
    // No action is fine here: a bare `velmora guard` is the check itself, the form read_guard_line
    // reads. credential below has no such form and requires exactly one action.
    guard->require_subcommand(0, 1);
    auto* install = guard->add_subcommand("install", "run the guard before every commit of every repository");
    install->add_flag("--strict", verb.strict, "also refuse commits in repositories no rule covers");
    guard->add_subcommand("uninstall", "undo exactly what install did");
    auto* state = guard->add_subcommand("status", "say whether the guard is installed");
    state->add_flag("--json", verb.json, "one JSON document (see the README)");
    state->add_flag("--scan", verb.scan,
                    "also list the repositories under the profiles' folders whose own hooks folder keeps the guard out");
  }

  CLI::App* credential = nullptr;
  if (wanted("credential")) {
    credential = app.add_subcommand("credential", "a git credential helper that answers with gh's token for the "
                                                  "account a push asks for");
    credential->require_subcommand(1, 1);
    credential->add_subcommand("install", "ask it before gh's own helper, in the global git configuration");
    credential->add_subcommand("uninstall", "take it out again: the configuration comes back byte for byte");
    credential->add_subcommand("status", "say whether it is on, and where")
        ->add_flag("--json", verb.json, "one JSON document (see the README)");
  }

  // Each verb has its own set because dialog_answers recognises options by pointer, and a shared
  // set would keep only the pointers of the verb added last. target can be shared, as only one of
  // the two verbs is parsed.
  HeadlessOptions invoke_options, tray_options;
  std::string target, args_json;
  if (wanted("invoke")) {
    invoke = app.add_subcommand("invoke", "run one command without a window; prints JSON lines");
    add_headless_options(*invoke, invoke_options);
    invoke->add_option("COMMAND", target, "the command's name, such as get_active_profile")->required();
    invoke->add_option("ARGS_JSON", args_json, "its record of named arguments, a JSON object (default {})");
  }
  if (wanted("tray-click")) {
    tray_click = app.add_subcommand("tray-click", "run the tray menu's handler for one item, without a window");
    add_headless_options(*tray_click, tray_options);
    tray_click->add_option("ITEM_ID", target, "tray-show, tray-quit or profile:<id>")->required();
  }
  // The null test comes first because most verbs are not defined in a normal call, and the parser
  // must not be asked about a subcommand it does not have.
  auto got = [&](CLI::App* sub) { return sub != nullptr && app.got_subcommand(sub); };

  app.footer(kFooter);  // after the verbs: they would inherit it

  // Takes the verb from the parser, so the usage line fits as far as parsing got; with no verb it
  // is the general one. It changes line through the reference and returns a copy, and it replaces
  // a kind set earlier, which the headless branch depends on when ARGS_JSON is bad. The local verb
  // hides the request of the same name.
  auto usage_error = [&](const std::string& message) {
    std::string verb;
    for (const CLI::App* sub : app.get_subcommands()) verb = sub->get_name();
    err << "velmora: " << message << "\nusage: " << usage_of(verb) << "\nRun `velmora " << (verb.empty() ? "" : verb + " ")
        << "--help` for more.\n";
    line.kind = CommandLine::Kind::Done;
    line.exit_code = 2;
    return line;
  };

  try {
    // Success is derived from ParseError, so it has to be caught first. In the other order
    // `--help` would come out as a usage error with exit code 2.
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    // Prints the help or the version to the stream it belongs on. Its return value is not used,
    // and line.exit_code keeps its initial value.
    app.exit(e, out, err);
    line.kind = CommandLine::Kind::Done;
    return line;
  } catch (const CLI::ParseError& e) {
    // An option nobody knows is the mistake to name, whatever the parser tripped over first
    // ("use -dash" is not a missing PROFILE).
    if (auto unknown = unknown_option(app)) return usage_error(*unknown);
    return usage_error(e.what());
  }
  // The three are added up as ones, so `status --json --short` makes 2 and is refused. got(status)
  // is needed because verb.json is also set by --json of other verbs.
  if (int alone = (verb.json ? 1 : 0) + (short_line ? 1 : 0) + (verb.format.empty() ? 0 : 1); got(status) && alone > 1)
    return usage_error("--json, --short and --format each go alone");

  if (got(invoke) || got(tray_click)) {
    bool tray = got(tray_click);
    const auto& o = tray ? tray_options : invoke_options;
    // Set before the arguments are checked; usage_error turns it into Done if they are no JSON
    // object.
    line.kind = CommandLine::Kind::Headless;
    line.headless = {.tray_click = tray,
                     .startup = o.startup,
                     .trace = o.trace,
                     .dialogs = dialog_answers(tray ? *tray_click : *invoke, o),
                     .target = target,
                     .all_args = std::vector<std::string>(argv, argv + argc)};
    // tray-click defines no ARGS_JSON, so the text is empty and becomes an empty object.
    auto args = args_record(args_json);
    if (!args) return usage_error("ARGS_JSON must be a JSON object");
    line.headless.args = std::move(*args);
    return line;
  }

  using V = VerbRequest::Verb;
  // The order of these tests does not matter, since at most one verb was parsed. A verb added
  // above needs a branch here, or it ends in the "a verb is needed" error.
  if (got(list)) verb.verb = V::List;
  else if (got(status)) verb.verb = V::Status;
  else if (got(use)) verb.verb = V::Use;
  else if (got(which)) verb.verb = V::Which;
  else if (got(doctor)) verb.verb = V::Doctor;
  else if (got(add)) verb.verb = V::Add;
  else if (got(edit)) verb.verb = V::Edit;
  else if (got(rm)) verb.verb = V::Remove;
  else if (got(pin)) verb.verb = V::Pin;
  else if (got(unpin)) verb.verb = V::Unpin;
  else if (got(more.exporter)) verb.verb = V::Export;
  else if (got(more.importer)) verb.verb = V::Import;
  else if (got(more.prompt)) verb.verb = V::Prompt;
  else if (got(more.fix_author)) verb.verb = V::FixAuthor;
  else if (got(more.env)) {
    verb.verb = V::Env;
    // True in the two wrong cases: no --unset and no PROFILE (false == false), or both of them
    // (true == true). unset then tells which message fits.
    if (verb.unset == !verb.selector.empty()) return usage_error(verb.unset ? "--unset takes no PROFILE" : "PROFILE is required");
  }
  else if (got(credential)) {
    verb.verb = V::Credential;
    // Exactly one round, because the parser insisted on one action. The same loop for guard may
    // run no round, which leaves guard_action as it was.
    for (const CLI::App* sub : credential->get_subcommands()) verb.credential_action = sub->get_name();
  }
  else if (got(guard)) {
    verb.verb = V::Guard;
    for (const CLI::App* sub : guard->get_subcommands()) verb.guard_action = sub->get_name();
  }
  else return usage_error("a verb is needed");  // e.g. only options that are not the window's
  // --short becomes a fixed format, so a reader of the request has one form to deal with; brief
  // still tells it from the same text given with --format. This must come after the check above,
  // which counts a format that is not empty.
  if (short_line) verb.format = "%n <%e>", verb.brief = true;
  line.kind = CommandLine::Kind::Verb;
  // Moved only now that parsing is done: the parser's options still refer to the local verb, and
  // nothing may read it after this.
  line.verb = std::move(verb);
  return line;
}

// A short way for invoke and tray-click that skips the parser's set-up. It accepts only forms it
// can read without doubt and returns nothing for the rest, without printing anything.
// parse_command_line knows the full syntax, so what is accepted here must keep the same meaning
// there.
std::optional<HeadlessRequest> read_headless_line(int argc, char** argv) {
  // The shortest useful line has three words: program, verb and target.
  if (argc < 3) return std::nullopt;
  std::string_view verb = argv[1];
  HeadlessRequest request{.tray_click = verb == "tray-click"};
  if (verb != "invoke" && !request.tray_click) return std::nullopt;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    // Words without a dash are collected in order, wherever they stand among the options. In
    // `invoke --dialog a.json get_active_profile --trace` the path is taken together with its
    // option by the ++i, so the command's name is the only word collected.
    std::string_view a = argv[i];
    if (!a.starts_with("-")) positional.emplace_back(a);
    else if (a == "--startup" && !request.startup) request.startup = true;
    else if (a == "--trace" && !request.trace) request.trace = true;
    else if (a == "--dialog-cancel") request.dialogs.emplace_back(std::nullopt);
    else if (a == "--dialog" && i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("-"))
      request.dialogs.emplace_back(std::filesystem::path(argv[++i]));
    else return std::nullopt;  // help, `--x=y`, a repeat, a value that looks like an option...
  }
  // tray-click takes its item alone; invoke takes a command and, if given, its JSON arguments.
  if (positional.empty() || positional.size() > (request.tray_click ? 1u : 2u)) return std::nullopt;
  // Bad JSON also gives nothing instead of a message; the wording of that error is left to
  // parse_command_line.
  auto args = args_record(positional.size() > 1 ? positional[1] : "");
  if (!args) return std::nullopt;
  request.target = positional[0];
  request.args = std::move(*args);
  request.all_args.assign(argv, argv + argc);
  return request;
}

// The same short way for guard, which git's hook runs before a commit. Only `guard` and `guard
// --strict` are read; install, status or a further word gives nothing.
std::optional<VerbRequest> read_guard_line(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::string_view(argv[1]) != "guard") return std::nullopt;
  if (argc == 3 && std::string_view(argv[2]) != "--strict") return std::nullopt;
  // A third word can only be --strict at this point, so the count alone says whether it was given.
  return VerbRequest{.verb = VerbRequest::Verb::Guard, .strict = argc == 3};
}

std::optional<std::string> nearest_verb(std::string_view typed) {
  return nearest_word(typed, std::vector<std::string>(std::begin(kVerbs), std::end(kVerbs)));
}

std::optional<std::string> nearest_word(std::string_view typed, const std::vector<std::string>& words) {
  // Edit distance: a verb two edits away or nearer (one for the short ones) is a likely typo.
  auto distance = [](std::string_view a, std::string_view b) {
    // Edit distance with one row instead of a whole table: after round i, row[j] is the number of
    // edits between the first i characters of a and the first j of b. It starts as 0, 1, 2 and so
    // on, the cost of building b from nothing.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      // The upper left neighbour. Writing row[j] destroys the value the next column needs there,
      // so it is saved in up first and handed on.
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        size_t up = row[j];
        // The cheapest of leaving out a character of a, adding one of b, or going on from the
        // diagonal, which is free when the two characters are equal. Swapped neighbours count as
        // two edits: "stauts" to "status" is 2.
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  std::optional<std::string> best;
  size_t best_distance = 0;
  for (const std::string& word : words) {
    std::string_view v = word;
    size_t d = distance(typed, v);
    // Goes by the length of the known word, not the typed one. "ad" finds add with one edit, but
    // "evn" does not find env, which is two away; with so few letters, two edits would fit nearly
    // anything.
    size_t allowed = v.size() <= 3 ? 1 : 2;
    // Only a strictly smaller distance replaces the best, so on a tie the earlier word in the list
    // is named. With no word near enough, best stays empty.
    if (d <= allowed && (!best || d < best_distance)) {
      best = std::string(v);
      best_distance = d;
    }
  }
  return best;
}

}  // namespace velmora
