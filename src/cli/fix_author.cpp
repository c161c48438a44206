/*
 * Rewrites the commits of the checked-out branch that carry another identity than the profile
 * ruled for this repository, and all commits above them. It reads the history into Commit records,
 * picks the wrong ones, spreads the change to their descendants, then refuses, previews or asks
 * before anything is written. New objects are built parents first through git commit-tree, with a
 * map from old to new hash feeding each child its parents. Refs are touched last: the old tip gets
 * its own ref, then the branch moves. Keep that order, because until the branch moves a failure
 * costs only unreferenced objects.
 */
#include "cli/fix_author.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

#include "base/atomic_write.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "claim.hpp"
#include "cli/cli_text.hpp"
#include "cli/which.hpp"
#include "rules.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoCommit = "";  // as update-ref's old value: the ref must not exist yet

// Names and emails are as stored in the commit, not passed through a mailmap, so an identity that
// a mailmap would hide still counts as wrong. Dates, tree and message are read later by parse_raw,
// just for commits being rewritten.
struct Commit {
  std::string hash;
  std::vector<std::string> parents;
  std::string author_name, author_email, committer_name, committer_email, subject;
};

std::expected<std::string, std::string> git_out(std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto r = run_process(args);
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  // Some failures leave stderr empty, so the text then comes from stdout. Callers put this string
  // straight into their own messages.
  if (r->exit_code != 0) return std::unexpected(std::string(trim(r->err.empty() ? r->out : r->err)));
  return r->out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : split_at(text, '\n'))
    if (!trim(line).empty()) out.emplace_back(trim(line));
  return out;
}

// The branch's history, parents before children.
std::expected<std::vector<Commit>, std::string> history() {
  // Each commit is seven fields, each closed by a NUL, so spaces in names and subjects need no
  // quoting. The parent-first order is relied on twice below: to spread the rewrite in one pass,
  // and to have new parents ready before their children.
  auto out = git_out({"log", "--topo-order", "--reverse", "--format=%H%x00%P%x00%an%x00%ae%x00%cn%x00%ce%x00%s%x00", "HEAD"});
  if (!out) return std::unexpected(out.error());
  std::vector<std::string_view> f = split_at(*out, '\0');
  std::vector<Commit> commits;
  // Git ends each record with a newline, which lands in front of the next hash; hence the trim on
  // field 0 only. The bound drops the leftover after the last full group: two commits hold 14
  // fields, so i takes 0 and 7 and stops at 14.
  for (size_t i = 0; i + 7 <= f.size(); i += 7) {
    Commit c{std::string(trim(f[i])), {}, std::string(f[i + 2]), std::string(f[i + 3]), std::string(f[i + 4]),
             std::string(f[i + 5]), std::string(f[i + 6])};
    for (auto p : split_at(f[i + 1], ' '))
      if (!p.empty()) c.parents.emplace_back(p);
    commits.push_back(std::move(c));
  }
  return commits;
}

// A commit object's headers and message, as git wrote them.
struct RawCommit {
  std::string tree, author_date, committer_date, encoding, message;
};

RawCommit parse_raw(std::string_view raw) {
  RawCommit c;
  // The first blank line ends the headers; later blank lines belong to the message. Without one,
  // the whole text is headers and the message is empty.
  size_t end = raw.find("\n\n");
  std::string_view headers = raw.substr(0, end);
  c.message = end == std::string_view::npos ? "" : std::string(raw.substr(end + 2));
  // Takes what follows the last '>', so "author Ann <ann@host> 1700000000 +0100" gives
  // "@1700000000 +0100". The '@' makes git read the number as seconds since the epoch, and the
  // offset keeps the original time zone.
  auto date_of = [](std::string_view line) { return "@" + std::string(trim(line.substr(line.rfind('>') + 1))); };
  // Continuation lines of a long header such as gpgsig start with a space, so they match no prefix
  // here. Headers not named here are not carried over; an old signature would not fit the new
  // commit anyway.
  for (auto line : split_at(headers, '\n')) {
    if (line.starts_with("tree ")) c.tree = line.substr(5);
    else if (line.starts_with("author ")) c.author_date = date_of(line);
    else if (line.starts_with("committer ")) c.committer_date = date_of(line);
    else if (line.starts_with("encoding ")) c.encoding = line.substr(9);
  }
  return c;
}

std::string short_hash(const std::string& h) { return h.substr(0, 10); }

std::string ident(std::string_view name, std::string_view email) { return std::string(name) + " <" + std::string(email) + ">"; }

// The result goes into a ref name, which may not hold a colon, so the time is plain digits. It is
// exact to the second only: two runs within one second get the same text, which the numbered
// suffixes in run_fix_author tell apart.
std::string utc_stamp() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto day = std::chrono::floor<std::chrono::days>(now);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss time{now - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02ld%02ld%02ld", int(date.year()), unsigned(date.month()), unsigned(date.day()),
                long(time.hours().count()), long(time.minutes().count()), long(time.seconds().count()));
  return buf;
}

// How git must sign for the profile: its include file's signing keys as -c options.
std::vector<std::string> signing_options(const Profile& p) {
  std::vector<std::string> out;
  for (const auto& [key, value] : include_entries(p).entries)
    if (key == "user.signingkey" || key == "gpg.format" || key == "gpg.program" || key == "gpg.ssh.program")
      out.insert(out.end(), {"-c", key + "=" + value});
  return out;
}

// An unset mode, "off" or any other text means no signing.
bool signs(const Profile& p) {
  std::string mode(trim(p.signing_mode.value_or("")));
  return mode == "gpg" || mode == "ssh";
}

}  // namespace

int run_fix_author(const VerbRequest& r, Terminal& t) {
  auto git_dir = git_out({"rev-parse", "--absolute-git-dir"});
  if (!git_dir) return fail(t, git_dir.error());
  fs::path gd = std::string(trim(*git_dir));
  auto head_ref = git_out({"symbolic-ref", "-q", "HEAD"});
  if (!head_ref) return fail(t, "HEAD is detached: check out the branch whose commits to mend");
  std::string ref(trim(*head_ref));
  std::string branch = ref.starts_with("refs/heads/") ? ref.substr(11) : ref;
  for (const char* busy : {"rebase-merge", "rebase-apply", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
    // With an error code, exists() does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    if (fs::exists(gd / busy, ec))
      return fail(t, "a rebase, merge, cherry-pick or revert is under way in " + gd.string() + ": finish or abort it first");
  }

  auto report = explain_identity(".");
  if (!report) return fail(t, report.error());
  if (!report->ruled)
    return fail(t, "no profile's folder or remote rule covers this repository, and it is not pinned: add its folder to a "
                   "profile (velmora edit PROFILE --folder DIR) or pin it (velmora pin PROFILE), then run fix-author again");
  // Points into `report`, which must stay alive and unchanged to the end of the function.
  const Profile& profile = *report->ruled;
  std::string name(trim(profile.name)), email(trim(profile.email));
  std::string quoted = "profile \"" + name + "\"";

  auto all = history();
  if (!all) return fail(t, all.error());
  // These pointers, and those in `rewritten`, point into the vector held by `all`, so nothing may
  // be added to or removed from it from here on.
  std::map<std::string, const Commit*> on_branch;
  for (const auto& c : *all) on_branch[c.hash] = &c;
  // Commits reachable from HEAD but from no remote-tracking ref. In a repository without any such
  // ref nothing is excluded, so the whole history counts as unpushed.
  auto unpushed_out = git_out({"rev-list", "HEAD", "--not", "--remotes"});
  if (!unpushed_out) return fail(t, unpushed_out.error());
  std::set<std::string> unpushed;
  for (auto& h : lines_of(*unpushed_out)) unpushed.insert(h);

  std::vector<std::string> candidates;
  if (r.range.empty()) {
    candidates.assign(unpushed.begin(), unpushed.end());
  } else {
    // The option marker keeps a range that begins with a dash from being read as an option. A lone
    // revision means it and all its ancestors, while HEAD~3.. on a linear branch means the last
    // three commits.
    auto listed = git_out({"rev-list", "--end-of-options", r.range});
    if (!listed) return fail(t, "git cannot read the range " + r.range + ": " + listed.error());
    candidates = lines_of(*listed);
    for (const auto& h : candidates)
      if (!on_branch.contains(h))
        return fail(t, "the range " + r.range + " holds " + short_hash(h) + ", which is not on branch \"" + branch +
                           "\": name commits of the current branch");
  }
  std::set<std::string> wrong;
  for (const auto& h : candidates) {
    // at() relies on each candidate being in the history: ranges were checked above, and unpushed
    // commits were listed from HEAD too. The comparison is exact, so an email that differs only in
    // case is wrong.
    const Commit& c = *on_branch.at(h);
    if (c.author_name != name || c.author_email != email || c.committer_name != name || c.committer_email != email)
      wrong.insert(h);
  }
  if (wrong.empty()) {
    t.out << "Nothing to mend: every commit " << (r.range.empty() ? "of branch \"" + printable(branch) + "\" on no remote"
                                                                  : "of " + printable(r.range))
          << " is made as " << printable(quoted) << " (" << printable(ident(name, email)) << ")\n";
    return 0;
  }
  // Every commit above one that changes changes too; parents come first in the history.
  std::vector<const Commit*> rewritten;
  std::set<std::string> moving;
  for (const auto& c : *all) {
    // With A, B, C, D in a line and only B wrong, B moves for itself, C because B moved and D
    // because C did, while A keeps its hash. HEAD descends from every candidate, so the tip moves
    // whenever anything does.
    bool moves = wrong.contains(c.hash) || std::ranges::any_of(c.parents, [&](const auto& p) { return moving.contains(p); });
    if (!moves) continue;
    moving.insert(c.hash);
    rewritten.push_back(&c);
  }
  // Only an explicit range can fill this. Without one the wrong commits are unpushed, and a commit
  // above an unpushed one cannot be on a remote-tracking branch either.
  std::vector<std::string> pushed;
  for (const Commit* c : rewritten)
    if (!unpushed.contains(c->hash)) pushed.push_back(short_hash(c->hash));

  Style style{t.colour};
  t.out << wrong.size() << (wrong.size() == 1 ? " commit" : " commits") << " of branch \"" << printable(branch)
        << "\" not made as " << printable(quoted) << " (" << printable(ident(name, email)) << "):\n";
  Table table;
  for (const Commit* c : rewritten) {
    if (!wrong.contains(c->hash)) continue;
    std::string who = ident(c->author_name, c->author_email);
    if (c->committer_name != c->author_name || c->committer_email != c->author_email)
      who += ", committed by " + ident(c->committer_name, c->committer_email);
    table.rows.push_back({short_hash(c->hash), printable(who), printable(c->subject)});
    table.colours.push_back(unpushed.contains(c->hash) ? Colour::None : Colour::Yellow);
  }
  t.out << table.render(style, "  ");
  if (rewritten.size() > wrong.size())
    t.out << (rewritten.size() - wrong.size()) << " later commit" << (rewritten.size() - wrong.size() == 1 ? " is" : "s are")
          << " written again on top of them, as they are.\n";
  // Comes before the dry-run test, so a dry run over pushed commits also needs --force. At most
  // five hashes are listed, while the count covers them all.
  if (!pushed.empty() && !r.force) {
    std::string list;
    for (size_t i = 0; i < pushed.size() && i < 5; ++i) list += (i ? ", " : "") + pushed[i];
    if (pushed.size() > 5) list += ", …";
    return fail(t, std::to_string(pushed.size()) + " of the commits to rewrite " + (pushed.size() == 1 ? "is" : "are") +
                       " already on a remote-tracking branch (" + list +
                       "): rewriting published history makes others' copies differ. Add --force to rewrite them anyway, "
                       "then push with --force-with-lease");
  }
  if (r.dry_run) {
    t.out << "Dry run: nothing was changed.\n";
    return 0;
  }
  if (!r.yes) {
    if (!t.interactive) return fail(t, "not asking without a terminal: add --yes to rewrite branch \"" + branch + "\"");
    t.out << std::flush;
    if (!ask(t, "Rewrite them as " + printable(quoted) + "?")) {
      t.err << "Nothing was changed.\n";
      return 1;
    }
  }

  // The new commits first, the branch moved last: a failure leaves the branch as it was.
  bool sign = signs(profile);
  std::vector<std::string> sign_options = sign ? signing_options(profile) : std::vector<std::string>{};
  fs::path message_file = gd / "VELMORA_FIX_AUTHOR_MSG";
  std::map<std::string, std::string> replaced;
  // Every way out of the loop below has to call this, or the message file stays behind in the git
  // directory. A failed removal is ignored.
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove(message_file, ec);
  };
  for (const Commit* c : rewritten) {
    auto raw = git_out({"cat-file", "commit", c->hash});
    if (!raw) return cleanup(), fail(t, raw.error());
    RawCommit rc = parse_raw(*raw);
    if (auto w = write_atomic(message_file, rc.message); !w) return cleanup(), fail(t, w.error());
    bool fix = wrong.contains(c->hash);
    // The variables go through env so that they hold for this one git process and override the
    // configured user. A commit that merely sits above a wrong one gets its own names back.
    std::vector<std::string> args{"env",
                                  "GIT_AUTHOR_NAME=" + (fix ? name : c->author_name),
                                  "GIT_AUTHOR_EMAIL=" + (fix ? email : c->author_email),
                                  "GIT_AUTHOR_DATE=" + rc.author_date,
                                  "GIT_COMMITTER_NAME=" + (fix ? name : c->committer_name),
                                  "GIT_COMMITTER_EMAIL=" + (fix ? email : c->committer_email),
                                  "GIT_COMMITTER_DATE=" + rc.committer_date,
                                  "git"};
    // Makes commit-tree record the same encoding header, so that the message bytes, passed on
    // untouched, are still read correctly. As a -c option it must stand before the subcommand,
    // like the signing options.
    if (!rc.encoding.empty()) args.insert(args.end(), {"-c", "i18n.commitEncoding=" + rc.encoding});
    args.insert(args.end(), sign_options.begin(), sign_options.end());
    args.insert(args.end(), {"commit-tree", rc.tree});
    // A rewritten parent is already in `replaced`; any other keeps its old hash. Parent order is
    // kept, so a merge still has the same first parent.
    for (const auto& p : c->parents) args.insert(args.end(), {"-p", replaced.contains(p) ? replaced[p] : p});
    args.insert(args.end(), {"-F", message_file.string(), sign ? "-S" : "--no-gpg-sign"});
    auto made = run_process(args);
    if (!made || made->exit_code != 0) {
      cleanup();
      std::string why = made ? std::string(trim(made->err)) : made.error();
      return fail(t, std::string(sign ? "git could not write and sign " : "git could not write ") + "the new " +
                         short_hash(c->hash) + " as " + quoted + ": " + why + "\nNothing was changed.");
    }
    // Git prints the new hash with a newline, which must go before the hash serves as a parent or
    // a ref value.
    replaced[c->hash] = std::string(trim(made->out));
  }
  cleanup();

  // The history ends at HEAD, and the tip is always rewritten, so at() finds it. Its tree is the
  // same as before, so the index and working files still match once the branch moves.
  std::string old_tip = all->back().hash, new_tip = replaced.at(old_tip);
  std::string kept;
  std::string stamp = "refs/velmora/fix-author/" + branch + "-" + utc_stamp();
  // Tries the plain stamp, then the endings -2 to -9. The branch is not moved unless one of these
  // refs was made, since it keeps the old commits reachable.
  for (int n = 1; n < 10 && kept.empty(); ++n) {
    std::string candidate = n == 1 ? stamp : stamp + "-" + std::to_string(n);
    if (git_out({"update-ref", "-m", "velmora fix-author: the tip before", candidate, old_tip, kNoCommit})) kept = candidate;
  }
  if (kept.empty()) return fail(t, "could not keep the old tip " + short_hash(old_tip) + " as a ref: nothing was changed");
  // Only from the tip the commits were read from: a commit made meanwhile is not lost.
  if (auto moved = git_out({"update-ref", "-m", "velmora fix-author: as " + quoted, ref, new_tip, old_tip}); !moved)
    return fail(t, "branch \"" + branch + "\" could not be moved (" + moved.error() + "); it is as it was, and the old tip is " +
                       "also kept as " + kept);
  t.out << style.paint("Rewrote " + std::to_string(rewritten.size()) + (rewritten.size() == 1 ? " commit" : " commits") +
                           " of branch \"" + printable(branch) + "\"",
                       Colour::Green)
        << ": " << wrong.size() << " now made as " << printable(ident(name, email))
        << (sign ? ", all signed as " + printable(quoted) + " signs" : "") << ".\n"
        << "The old tip " << short_hash(old_tip) << " is kept as " << printable(kept) << " (git reset --keep " << printable(kept)
        << " brings it back).\n";
  if (!pushed.empty()) t.out << "Some of them were pushed: push with git push --force-with-lease.\n";
  return 0;
}

}  // namespace velmora
