/*
 * Runs the terminal's verbs: run_verb picks a handler by the request's verb and hands back its
 * exit status. The handlers for list, status, use, which, guard and doctor are here; the others
 * come from the included verb headers. The handlers here gather their state first, then print a
 * JSON document and return where JSON is offered and asked for, or go on to text. Switching runs
 * from run_use through a preview and a question to activate, or to confirm_active when the
 * profile's keys are already in place. Text from profiles and git goes through printable before it
 * reaches a table.
 */
#include "cli/verbs.hpp"

#include "key_files.hpp"

#include <algorithm>
#include <functional>
#include <istream>
#include <ostream>

#include "activation.hpp"
#include "cli/cli_text.hpp"
#include "cli/doctor.hpp"
#include "cli/doctor_repair.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "cli/credential_verbs.hpp"
#include "guard.hpp"
#include "guard_install.hpp"
#include "own_hooks.hpp"
#include "base/paths.hpp"
#include "cli/preview.hpp"
#include "cli/profile_verbs.hpp"
#include "cli/transfer_verbs.hpp"
#include "cli/env_verbs.hpp"
#include "cli/fix_author.hpp"
#include "shell_env.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"
#include "cli/which.hpp"
#include "cli/which_text.hpp"
#include "writer_lock.hpp"

#include "accounts.hpp"

namespace velmora {

namespace {

void print_json(Terminal& t, const OrderedJson& value) { t.out << dump_pretty(value) << "\n"; }

std::string folders_text(const Profile& p) { return joined(p.directories); }

std::string accounts_of(const Profile& p) {
  std::string out;
  for (const auto& a : p.accounts.value_or(std::vector<Account>{}))
    out += (out.empty() ? "" : ", ") + a.username + "@" + account_host_text(account_url(a.host));
  return out;
}

OrderedJson strings(const std::vector<std::string>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// A null pointer becomes JSON null, so "profile" and "shellProfile" stay in the status document
// even when nothing matched.
OrderedJson profile_ref(const Profile* p) {
  if (!p) return nullptr;
  return {{"id", p->id}, {"name", p->name}, {"email", p->email}};
}

// p must be an element of profiles itself, not a copy: its index is its address minus the start of
// the vector's storage. For the third profile that difference is 2, and ids[2] is its short id.
// The whole list is shortened because how long one id must be depends on the others.
std::string short_id_of(const std::vector<Profile>& profiles, const Profile& p) {
  auto ids = short_ids(profiles);
  return ids[static_cast<size_t>(&p - profiles.data())];
}

// --- list ------------------------------------------------------------------------------

int run_list(const VerbRequest& r, Terminal& t) {
  if (r.names) {
    // For the shell's completions, on every Tab: the list alone, no git run.
    auto profiles = load_profiles();
    // Fails without a message: this output is read by a completion, and an error text would land
    // in the middle of the line being typed.
    if (!profiles) return 1;
    auto ids = short_ids(*profiles);
    // Two lines for each profile, the trimmed name and then the short id, so both are offered as
    // words for PROFILE.
    for (size_t i = 0; i < profiles->size(); ++i) t.out << printable(trim((*profiles)[i].name)) << "\n" << ids[i] << "\n";
    return 0;
  }
  auto state = read_state();
  if (!state) return fail(t, state.error());
  const auto* profiles = &state->profiles;
  const ActiveProfile& active = state->active;
  auto ids = short_ids(*profiles);
  if (r.json) {
    OrderedJson list = OrderedJson::array();
    for (size_t i = 0; i < profiles->size(); ++i) {
      const Profile& p = (*profiles)[i];
      OrderedJson j = OrderedJson::object();
      j["id"] = p.id;
      j["shortId"] = ids[i];
      j["name"] = p.name;
      j["email"] = p.email;
      // An absent description becomes null, while one stored as "" stays an empty string. The
      // lists below make no such difference: an absent one and an empty one both come out as [].
      j["description"] = p.description ? OrderedJson(*p.description) : OrderedJson();
      j["active"] = is_active(p, active);
      j["directories"] = strings(p.directories.value_or(std::vector<std::string>{}));
      j["remotes"] = strings(p.remotes.value_or(std::vector<std::string>{}));
      OrderedJson accounts = OrderedJson::array();
      for (const auto& a : p.accounts.value_or(std::vector<Account>{}))
        accounts.push_back({{"host", a.host}, {"username", a.username}});
      j["accounts"] = std::move(accounts);
      list.push_back(std::move(j));
    }
    OrderedJson doc = OrderedJson::object();
    doc["profiles"] = std::move(list);
    doc["activeProfileId"] = active.matched_profile_id ? OrderedJson(*active.matched_profile_id) : OrderedJson();
    print_json(t, doc);
    return 0;
  }
  if (profiles->empty()) {
    t.out << "No profiles yet. Create one with: velmora add --name NAME --email EMAIL\n";
    return 0;
  }
  Style style{t.colour};
  Table table{.columns = t.columns};
  // The columns only for those who use remote rules or accounts: everyone else keeps the
  // narrower table.
  bool remotes = std::ranges::any_of(*profiles, [](const Profile& p) { return p.remotes && !p.remotes->empty(); });
  bool accounts = std::ranges::any_of(*profiles, [](const Profile& p) { return p.accounts && !p.accounts->empty(); });
  // The first column has no heading because it holds the "*" of the active profile. The optional
  // headings are appended in the order remotes, accounts, and the rows below must append their
  // cells in that same order or they end up under the wrong heading. The colours list runs
  // parallel to the rows, one entry for each.
  table.rows.push_back({"", "NAME", "EMAIL", "ID", "FOLDERS"});
  if (remotes) table.rows.back().push_back("REMOTES");
  if (accounts) table.rows.back().push_back("ACCOUNTS");
  table.colours.push_back(Colour::Dim);
  for (size_t i = 0; i < profiles->size(); ++i) {
    const Profile& p = (*profiles)[i];
    bool on = is_active(p, active);
    table.rows.push_back({on ? "*" : "", printable(p.name), printable(p.email), printable(ids[i]),
                          printable(folders_text(p))});
    if (remotes) table.rows.back().push_back(printable(joined(p.remotes)));
    if (accounts) table.rows.back().push_back(printable(accounts_of(p)));
    table.colours.push_back(on ? Colour::Green : Colour::None);
  }
  t.out << table.render(style);
  return 0;
}

// --- status ----------------------------------------------------------------------------

// One line for a shell prompt: who a commit in the current folder would be made as, asked of
// git in one run (the rules, a pin, the repository's own settings, the global ones).
int run_status_line(const VerbRequest& r, Terminal& t) {
  auto here = identity_here();
  if (!here) return fail(t, here.error());
  // With --short a missing identity prints not even a newline and still counts as success. One of
  // name or e-mail is enough for the line to be printed.
  if (r.brief && here->name.empty() && here->email.empty()) return 0;
  std::string line;
  // A percent sign takes the character after it, which is why the index moves on inside the
  // switch. A percent sign at the very end has nothing to take and is copied as it stands, and an
  // unknown letter keeps its sign. With the name Ann, "%n 100%" gives "Ann 100%": the last sign is
  // at index 6 of 7 characters, so the first test catches it.
  for (size_t i = 0; i < r.format.size(); ++i) {
    char c = r.format[i];
    if (c != '%' || i + 1 == r.format.size()) {
      line += c;
      continue;
    }
    switch (r.format[++i]) {
      case 'n': line += here->name; break;
      case 'e': line += here->email; break;
      case 'p': line += here->profile; break;
      case 's': line += here->source; break;
      case '%': line += '%'; break;
      default: line += '%', line += r.format[i];
    }
  }
  t.out << printable(line) << "\n";
  return 0;
}

int run_status(const VerbRequest& r, Terminal& t) {
  // A format wins over --json, since the one-line form returns before the JSON branch is reached.
  if (!r.format.empty()) return run_status_line(r, t);
  // One read of the global configuration, matched against the list read while git runs.
  auto state = read_state();
  if (!state) return fail(t, state.error());
  const auto* profiles = &state->profiles;
  const ActiveProfile& active = state->active;
  // Points into state's own list, which short_id_of relies on further down. It stays null when no
  // profile is active.
  const Profile* match = nullptr;
  for (const auto& p : *profiles)
    if (is_active(p, active)) match = &p;
  // What the user's own files make git use instead of the global file's values.
  auto overrides = overridden_settings(state->config, profile_keys());
  // Both kinds of override end up in one list, so the JSON document and the table show them alike.
  for (auto& o : identity_overrides(state->config)) overrides.push_back(std::move(o));
  // `velmora env` in this shell: git takes its keys over every file.
  const Profile* shell = nullptr;
  if (auto env = shell_env())
    for (const auto& p : *profiles)
      if (p.id == env->profile_id) shell = &p;
  if (r.json) {
    OrderedJson doc = OrderedJson::object();
    doc["identity"] = to_json(active);
    doc["profile"] = profile_ref(match);
    OrderedJson list = OrderedJson::array();
    for (const auto& o : overrides) list.push_back({{"key", o.key}, {"value", o.value}, {"file", o.file}});
    doc["overrides"] = std::move(list);
    doc["shellProfile"] = profile_ref(shell);
    print_json(t, doc);
    return 0;
  }
  Style style{t.colour};
  Table table{.columns = t.columns};
  auto or_not_set = [](const std::string& v) { return v.empty() ? std::string("Not set") : printable(v); };
  table.rows.push_back({"Name", or_not_set(active.name)});
  table.rows.push_back({"Email", or_not_set(active.email)});
  if (!active.ssh_key.empty()) table.rows.push_back({"SSH", printable(active.ssh_key)});
  for (const auto& d : identity_details(active)) table.rows.push_back({d.label, printable(d.value)});
  if (match) {
    table.rows.push_back({"Profile", printable(match->name) + " (" + printable(short_id_of(*profiles, *match)) + ")"});
  } else {
    table.rows.push_back({"Profile", "None: the global configuration matches no profile"});
  }
  // Evens up the colours with the rows pushed so far, then colours the last one, which at this
  // point is the Profile row. It has to come before the account rows are added; from here on,
  // whoever pushes a row pushes its colour too.
  table.colours.assign(table.rows.size(), Colour::None);
  table.colours.back() = match ? Colour::Green : Colour::Yellow;
  // Who a push over HTTPS signs in as, for each host the profile or the configuration names.
  std::vector<Account> wanted = match ? match->accounts.value_or(std::vector<Account>{}) : std::vector<Account>{};
  // Three outcomes for each host the profile names: git has no username for it, git has a
  // different one, or the two agree. The first two are yellow. Hosts are compared with
  // same_account_host and not as plain strings, here and in the loop after this one.
  for (const auto& w : wanted) {
    auto now = std::ranges::find_if(active.accounts, [&](const ActiveAccount& g) { return same_account_host(g.host, w.host); });
    std::string host = account_host_text(account_url(w.host));
    if (now == active.accounts.end()) {
      table.rows.push_back({"Account", printable(host) + ": not set (the profile names " + printable(w.username) + ")"});
      table.colours.push_back(Colour::Yellow);
    } else if (now->username != w.username) {
      table.rows.push_back({"Account", printable(host) + ": " + printable(now->username) + ", your own setting (the profile names " +
                                           printable(w.username) + ")"});
      table.colours.push_back(Colour::Yellow);
    } else {
      table.rows.push_back({"Account", printable(host) + ": " + printable(now->username)});
      table.colours.push_back(Colour::None);
    }
  }
  // What is left are the hosts only the configuration names. Those the profile names were shown
  // above and are skipped, or they would appear twice.
  for (const auto& g : active.accounts) {
    if (std::ranges::any_of(wanted, [&](const Account& w) { return same_account_host(g.host, w.host); })) continue;
    table.rows.push_back({"Account", printable(g.host) + ": " + printable(g.username)});
    table.colours.push_back(Colour::None);
  }
  for (const auto& o : overrides) {
    table.rows.push_back({"Overridden", printable(o.key) + " comes from " + printable(home_relative(o.file)) +
                                            " (velmora doctor says what to do)"});
    table.colours.push_back(Colour::Yellow);
  }
  if (auto env = shell_env()) {
    std::string who = shell ? "profile \"" + printable(trim(shell->name)) + "\"" : "a profile no longer in the list";
    table.rows.push_back({"This shell", who + " (velmora env), over the global configuration; velmora env --unset takes it away"});
    table.colours.push_back(Colour::Yellow);
  }
  t.out << style.paint("Active identity", Colour::Bold) << "\n" << table.render(style, "  ");
  return 0;
}

// --- use -------------------------------------------------------------------------------

// The tray's road: the writer lock that every Velmora process shares keeps another
// activation out, then the profile, the folder rules and git's answer; the running window
// hears of it once the keys are in.
int activate(const Profile& p, Terminal& t) {
  Activation ran = activate_profile(to_update_input(p));
  // Announced before the failure check, because keys can be written and the activation still be
  // reported as failed, for instance when the user's own files override them. The window must hear
  // of the written keys in that case too. The callback may be null.
  if (ran.written && t.announce_activation) t.announce_activation(p.name);
  if (int failed = activation_failure(t, p.name, ran)) return failed;
  t.out << Style{t.colour}.paint(printable(profile_notice(p.name, "activated")), Colour::Green) << "\n";
  return 0;
}

// Already in place: what doctor --fix repairs (rules a re-pointed link or another process
// left behind) is put right, and git is asked whether it uses the profile. Under the
// writer lock, so another process cannot switch between the looking and the answer.
int confirm_active(const VerbRequest& r, const Profile& p, Terminal& t) {
  // Returns before the lock and the repair, since repair can change files and a dry run must not.
  if (r.dry_run) {
    t.out << printable(profile_notice(p.name, "is already active")) << "\nDry run: nothing was changed.\n";
    return 0;
  }
  // The lock is a local held until the function returns, so it covers the repair, the fresh
  // reading and the answer. A lock that cannot be had ends the run before anything is repaired.
  auto lock = acquire_writer_lock();
  if (!lock) return fail(t, lock.error());
  Style style{t.colour};
  Repair done = repair();
  for (const auto& line : done.changed) t.out << style.paint("fixed", Colour::Cyan) << " " << printable(line) << "\n";
  if (!done.failed.empty()) {
    std::string text = "Profile \"" + std::string(trim(p.name)) + "\" is active, but the folder rules do not match the profile list: ";
    for (size_t i = 0; i < done.failed.size(); ++i) text += (i ? " \u00B7 " : "") + done.failed[i];
    return fail(t, text);
  }
  // Read again, because the caller's reading was made before the lock was taken and before the
  // repair. Deciding from the old one would miss a switch made in between.
  auto now = read_global_config();
  if (!now) return fail(t, now.error());
  auto profiles = load_profiles().value_or(std::vector<Profile>{});
  // Another process switched in the meantime: this is a switch after all.
  if (!activation_in_place(to_update_input(p), now->map, profiles)) return activate(p, t);
  // Keys can be in the global file and still lose to another of the user's files. That counts as a
  // failure here, even though the profile's own values are in place.
  if (auto writes = activation_writes(to_update_input(p)))
    if (auto overridden = activation_overridden(p.name, *writes, *now)) return fail(t, *overridden);
  t.out << printable(profile_notice(p.name, "is already active")) << "\n";
  return 0;
}

int run_use(const VerbRequest& r, Terminal& t) {
  auto state = read_state();
  if (!state) return fail(t, state.error());
  // The pointer goes into state's list, so state has to live as long as p is used. choose has
  // already said why when it answers null.
  const Profile* chosen = choose(t, state->profiles, r.selector);
  if (!chosen) return 1;
  const Profile& p = *chosen;
  const ActiveProfile& active = state->active;
  // Every key it would write, not the match: a mixture an interrupted activation left
  // behind can carry this profile's name and still want its other keys.
  if (activation_in_place(to_update_input(p), state->config.map, state->profiles)) return confirm_active(r, p, t);

  Style style{t.colour};
  auto rows = change_preview(&active, p, ssh_key_file_missing(p.ssh_key.value_or("")));
  Table table{.columns = t.columns};
  table.rows.push_back({"", "Field", "Current", "New"});
  table.colours.push_back(Colour::Dim);
  for (const auto& row : rows) {
    table.rows.push_back({row.changed ? "*" : "", row.label, printable(row.current), printable(row.next)});
    table.colours.push_back(row.changed ? Colour::Yellow : Colour::None);
  }
  // Asked on the terminal while the output goes down a pipe: the preview goes where the
  // question is, or the question would come before what it is about.
  bool beside_question = !r.yes && !r.dry_run && t.interactive && t.out_piped;
  std::ostream& shown = beside_question ? t.err : t.out;
  // The colour setting was worked out for standard output and says nothing about standard error,
  // so the preview is shown plain there.
  if (beside_question) style.colour = false;
  shown << style.paint("Review changes", Colour::Bold) << ": " << printable(p.name) << " <" << printable(p.email)
        << ">\n"
        << table.render(style) << change_count_text(rows) << "\n";
  for (const auto& problem : key_file_problems(p)) t.out << style.paint(printable(problem.text), Colour::Yellow) << "\n";
  if (r.dry_run) {
    t.out << "Dry run: nothing was changed.\n";
    return 0;
  }
  // A preview nobody could see (a full disk, a closed pipe) approves nothing: stop before
  // any write, so the failure the run ends with is the whole story.
  if (!(shown << std::flush)) return fail(t, "the preview could not be shown: nothing was changed");
  if (!r.yes) {
    // Nobody to ask: a script that pipes into `use` says --yes, or nothing happens.
    if (!t.interactive) return fail(t, "not asking without a terminal: add --yes to activate \"" + p.name + "\"");
    if (!ask(t, "Activate profile \"" + printable(p.name) + "\"?")) {
      t.err << "Nothing was changed.\n";
      return 1;
    }
  }

  return activate(p, t);
}

// --- which, doctor ---------------------------------------------------------------------

int run_which(const VerbRequest& r, Terminal& t) {
  auto report = explain_identity(r.directory.empty() ? std::filesystem::path(".") : std::filesystem::path(r.directory));
  if (!report) return fail(t, report.error());
  if (r.json) print_json(t, to_json(*report));
  else t.out << printable_lines(which_text(*report));
  return 0;
}

int run_guard(const VerbRequest& r, Terminal& t) {
  // Without an action this is the check made for a commit. The verdict goes to standard error and
  // the exit status carries the decision: 0 lets the commit go on, 1 refuses it. A note is shown
  // in either case.
  if (r.guard_action.empty()) {
    GuardVerdict v = check_commit(r.strict);
    if (!v.note.empty()) t.err << printable_lines(v.note) << "\n";
    if (v.allowed) return 0;
    t.err << printable_lines(v.message) << "\n";
    return 1;
  }
  // Holds an empty error only until one of the three branches replaces it. Anything other than
  // "install" and "uninstall" just reads the state.
  std::expected<GuardState, std::string> state = std::unexpected(std::string());
  std::optional<bool> removed;  // uninstall: whether there was anything to take away
  if (r.guard_action == "install") {
    auto velmora = velmora_command();
    if (!velmora) return fail(t, "cannot find the velmora command this program belongs to");
    state = install_guard(r.strict, *velmora);
  } else if (r.guard_action == "uninstall") {
    auto before = guard_state();
    if (!before) return fail(t, before.error());
    std::error_code ec;
    // Asked before uninstall_guard runs, since afterwards there would be nothing left to tell by.
    // A leftover folder counts as something to remove even when the guard was not installed.
    removed = before->installed || std::filesystem::exists(before->folder, ec);
    state = uninstall_guard();
  } else {
    state = guard_state();
  }
  if (!state) return fail(t, state.error());
  std::vector<Profile> profiles;  // what the scan's findings point into
  std::optional<std::vector<OwnHooks>> found;
  if (r.scan) {
    auto loaded = load_profiles();
    if (!loaded) return fail(t, loaded.error());
    // Filled before the scan and left alone after it: own.profile points into this vector, so
    // replacing or growing it later would leave those pointers dangling.
    profiles = std::move(*loaded);
    found = scan_own_hooks(profiles);
  }
  if (r.json) {
    OrderedJson doc = to_json(*state);
    if (removed) doc["removed"] = *removed;
    // Null means no scan was asked for, while an empty array means the scan ran and found nothing.
    doc["repositories"] = nullptr;
    if (found) {
      doc["repositories"] = OrderedJson::array();
      for (const auto& own : *found) {
        GuardBypass said = describe(own, *state);
        OrderedJson j = OrderedJson::object();
        j["path"] = own.repository.string();
        j["profile"] = own.profile ? OrderedJson(own.profile->id) : OrderedJson();
        j["hooksPath"] = own.hooks_path;
        j["hookFile"] = own.hook_file.string();
        j["callsGuard"] = own.calls_guard;
        j["line"] = said.line;
        doc["repositories"].push_back(std::move(j));
      }
    }
    print_json(t, doc);
    return 0;
  }
  Style style{t.colour};
  // The order of the tests counts. The two uninstall messages need the guard to be gone from the
  // state read afterwards; if it is still installed, the third branch says so instead. removed has
  // no value for install and status, which therefore start at the third branch.
  if (removed && *removed && !state->installed)
    t.out << "Removed the commit guard: git runs no hook of Velmora's any more\n";
  else if (removed && !*removed && !state->installed)
    t.out << "The commit guard was not installed: nothing was removed\n";
  else if (state->installed)
    t.out << style.paint(std::string("The commit guard is installed") + (state->strict ? " (strict)" : ""), Colour::Green)
          << ": git's hooks folder is " << printable(state->folder.string()) << "\n";
  else if (state->own_hooks_path)
    t.out << "The commit guard is not installed: your global core.hooksPath is your own ("
          << printable(*state->own_hooks_path) << ")\n";
  else
    t.out << "The commit guard is not installed\n";
  if (!found) return 0;
  if (found->empty()) {
    t.out << "No repository under the profiles' folders has its own hooks folder\n";
    return 0;
  }
  t.out << found->size() << (found->size() == 1 ? " repository" : " repositories")
        << " under the profiles' folders " << (found->size() == 1 ? "has its" : "have their")
        << " own hooks folder, where git runs no hook of Velmora's:\n";
  for (const auto& own : *found) {
    t.out << "  " << printable(own.repository.string());
    if (own.profile) t.out << " (profile \"" << printable(trim(own.profile->name)) << "\")";
    t.out << ": core.hooksPath = " << printable(own.hooks_path);
    // Own hooks whose pre-commit calls the guard need no advice, so the loop moves on; the others
    // get a second, indented line saying what to do.
    if (own.calls_guard) {
      t.out << "; " << style.paint("its pre-commit calls velmora guard", Colour::Green) << "\n";
      continue;
    }
    t.out << "; " << style.paint("the guard does not run there", Colour::Yellow) << "\n      "
          << printable(describe(own, *state).advice) << "\n";
  }
  return 0;
}

int run_doctor_verb(const VerbRequest& r, Terminal& t) {
  Style style{t.colour};
  Repair done;
  if (r.fix) {
    done = repair();
    // Failed repairs go to standard error in both forms, so standard output holds nothing but the
    // document when JSON is asked for.
    for (const auto& line : done.failed) t.err << "velmora: " << printable_lines(line) << "\n";
    if (!r.json) {
      for (const auto& line : done.changed) t.out << style.paint("fixed", Colour::Cyan) << " " << printable(line) << "\n";
      if (done.changed.empty() && done.failed.empty()) t.out << "Nothing to repair.\n";
      t.out << "\n";
    }
  }
  auto checks = run_doctor();
  // Warnings do not change the exit status; one failed check is enough to make it 1.
  bool failed = std::ranges::any_of(checks, [](const CheckResult& c) { return c.status == CheckStatus::Fail; });
  if (r.json) {
    // What was mended comes first: the checks after it describe the mended state.
    OrderedJson doc = OrderedJson::object();
    if (r.fix) doc["fixed"] = strings(done.changed);
    OrderedJson report = to_json(checks);
    // The report's keys are lifted to the top level beside "fixed", so the document has the same
    // shape with and without --fix apart from that one key.
    for (auto& [key, value] : report.items()) doc[key] = std::move(value);
    print_json(t, doc);
    return failed ? 1 : 0;
  }
  // Indexed by the numeric value of the check's status, and printed below as passed, warnings,
  // failed in that order. A new status, or another order in the enum, needs this array and the
  // closing line changed with it: a value of 3 would write past the end.
  int counts[3] = {0, 0, 0};
  for (const auto& c : checks) {
    ++counts[static_cast<int>(c.status)];
    Colour colour = c.status == CheckStatus::Pass ? Colour::Green
                    : c.status == CheckStatus::Warn ? Colour::Yellow
                                                    : Colour::Red;
    t.out << style.paint(status_word(c.status), colour) << "  " << printable(c.message) << "\n";
    if (!c.advice.empty() && c.status != CheckStatus::Pass)
      t.out << "      " << style.paint(printable(c.advice), Colour::Dim) << "\n";
  }
  t.out << counts[0] << " passed, " << counts[1] << (counts[1] == 1 ? " warning, " : " warnings, ") << counts[2]
        << " failed\n";
  return failed ? 1 : 0;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enum values can point out a
// verb added without a case. The return after it answers 1 for a value that matches none.
int run_verb(const VerbRequest& request, Terminal& terminal) {
  switch (request.verb) {
    case VerbRequest::Verb::List: return run_list(request, terminal);
    case VerbRequest::Verb::Status: return run_status(request, terminal);
    case VerbRequest::Verb::Use: return run_use(request, terminal);
    case VerbRequest::Verb::Which: return run_which(request, terminal);
    case VerbRequest::Verb::Doctor: return run_doctor_verb(request, terminal);
    case VerbRequest::Verb::Guard: return run_guard(request, terminal);
    case VerbRequest::Verb::Credential: return run_credential_verb(request, terminal);
    case VerbRequest::Verb::Add: return run_add(request, terminal);
    case VerbRequest::Verb::Edit: return run_edit(request, terminal);
    case VerbRequest::Verb::Remove: return run_remove(request, terminal);
    case VerbRequest::Verb::Pin: return run_pin(request, terminal);
    case VerbRequest::Verb::Unpin: return run_unpin(request, terminal);
    case VerbRequest::Verb::Export: return run_export(request, terminal);
    case VerbRequest::Verb::Import: return run_import(request, terminal);
    case VerbRequest::Verb::Env: return run_env(request, terminal);
    case VerbRequest::Verb::Prompt: return run_prompt(request, terminal);
    case VerbRequest::Verb::FixAuthor: return run_fix_author(request, terminal);
  }
  return 1;
}

}  // namespace velmora
