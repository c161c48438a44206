/*
 * Brings the program's include rules in the global git configuration to a wanted list. write_rules
 * first tries rewrite_rule_block, which takes the lock file, reads the configuration under it,
 * computes the whole new text and renames the lock file over the target. When that pass declines
 * the text, write_rules goes on to single git runs planned by plan_rules; when it fails with an
 * error, no git run follows and the result lists what did not change. The other functions compare
 * git's listing with the wanted rules, or turn rules into JSON and back.
 */
#include "rules_block.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "config_text.hpp"
#include "rules_plan.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxConfigBytes = 64 * 1024 * 1024;

// git's lockfile: the last part of the name replaced by the link's text, five times at most;
// the link stays a link and its target is written.
fs::path followed(fs::path path) {
  for (int depth = 0; depth < 5; ++depth) {
    std::error_code ec;
    fs::path link = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative link text counts from the folder the link is in: a/config pointing to dots/git
    // gives a/dots/git.
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

// Three outcomes: errno on failure, an empty optional when the file does not exist, and the bytes
// otherwise, so a missing file and an empty one stay distinct.
std::expected<std::optional<std::string>, int> read_all(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? std::expected<std::optional<std::string>, int>(std::nullopt) : std::unexpected(errno);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxConfigBytes) return std::unexpected(EFBIG);
  }
  return text;
}

// The text with the program's rules taken out and `wanted` written last; nothing when a rule
// cannot be taken out on its own or the text reads otherwise than git read it.
std::optional<std::string> rewritten(std::string_view text, std::string_view includes_text, const RulePairs& wanted,
                                     const ConfigEntries* seen) {
  auto parsed = parse_config_text(text);
  if (!parsed) return std::nullopt;
  if (seen) {
    // One difference in count, key, value or position means this parser and git disagree about the
    // text, and cuts made by its offsets could then hit the user's lines.
    if (parsed->items.size() != seen->size()) return std::nullopt;
    for (size_t i = 0; i < seen->size(); ++i)
      if (utf8_lossy(parsed->items[i].key) != (*seen)[i].first || utf8_lossy(parsed->items[i].value) != (*seen)[i].second)
        return std::nullopt;
  }
  // The closing slash keeps siblings out: for the folder /a/inc, a value /a/inc-old/x is not the
  // program's.
  std::string prefix = std::string(includes_text) + "/";
  auto ours = [&](const ConfigItem& item) {
    return !item.no_value && is_rule_key(item.key) && item.value.starts_with(prefix);
  };
  const auto& sections = parsed->sections;
  const auto& items = parsed->items;
  // A section holding the program's rules and nothing else goes whole (header, blank lines);
  // elsewhere only the rule's own lines go.
  std::vector<bool> whole(sections.size(), false);
  std::vector<bool> mixed(sections.size(), false);
  // After this loop `whole` marks sections with at least one program rule and `mixed` those with
  // at least one other entry; a section marked in both keeps its header.
  for (const auto& item : items) {
    if (ours(item) && !item.alone) return std::nullopt;
    (ours(item) ? whole : mixed)[item.section] = true;
  }
  std::vector<std::pair<size_t, size_t>> cut;
  for (size_t s = 1; s < sections.size(); ++s) {
    if (!whole[s] || mixed[s] || !sections[s].alone) {
      // Clearing the flag hands this section's rules to the line-by-line cuts further down.
      whole[s] = false;
      continue;
    }
    size_t end = s + 1 < sections.size() ? sections[s + 1].begin : text.size();
    // Comments between its lines are the user's: then only the rules go.
    size_t at = sections[s].end;
    bool only_rules = true;
    for (const auto& item : items) {
      if (item.section != s) continue;
      // Checks each gap between header, rules and section end. With header, rule, "# note", rule,
      // the second gap is not blank, so the header and the note stay and just the two rules are
      // cut.
      only_rules = only_rules && text.substr(at, item.begin - at).find_first_not_of(" \t\r\n") == std::string_view::npos;
      at = item.end;
    }
    only_rules = only_rules && text.substr(at, end - at).find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (only_rules) cut.emplace_back(sections[s].begin, end);
    else whole[s] = false;
  }
  for (const auto& item : items)
    if (ours(item) && !whole[item.section]) cut.emplace_back(item.begin, item.end);
  // Whole sections were collected before single rules, so the cuts must be put in text order for
  // the copy below, which only moves forward.
  std::ranges::sort(cut);
  std::string out;
  size_t at = 0;
  for (const auto& [from, to] : cut) {
    // With overlapping cuts `from - at` would wrap round to a huge length, so such a text is
    // declined.
    if (from < at) return std::nullopt;
    out.append(text.substr(at, from - at));
    at = to;
  }
  out.append(text.substr(at));
  // Without this newline the first rendered rule would run on from an unterminated last line.
  if (!out.empty() && !out.ends_with('\n') && !wanted.empty()) out += '\n';
  return out + render_config(wanted);
}

// Held while alive; let go by removing it, unless it was renamed into place.
struct Lock {
  fs::path path;
  Fd fd;
  Lock(fs::path p, Fd f) : path(std::move(p)), fd(std::move(f)) {}
  // The moved-from lock gives up its path; otherwise its destructor would delete the lock file the
  // new owner still holds.
  Lock(Lock&& other) noexcept : path(std::exchange(other.path, {})), fd(std::move(other.fd)) {}
  ~Lock() {
    fd.reset();
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// O_EXCL lets just one of several writers create the file. A lock already there is removed if
// `stale` accepts its content and waited for otherwise; with an empty `stale` it is never removed
// here.
std::expected<Lock, std::string> take_lock(const fs::path& target, const std::function<bool(std::string_view)>& stale) {
  fs::path path = target.string() + ".lock";
  auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return Lock(path, std::move(fd));
    int err = errno;
    if (err == EEXIST && stale) {
      auto left = read_all(path);
      // The next turn creates the file with O_EXCL again, so a writer that got in after the unlink
      // keeps its lock.
      if (left && *left && stale(**left) && ::unlink(path.c_str()) == 0) continue;
    }
    // Another git holds it (the user's own `git config`, an editor): it lets go within moments.
    if (err != EEXIST || attempt == 8)
      return std::unexpected("could not lock " + home_relative(target.string()) + ": " + system_error_text(err));
    std::this_thread::sleep_for(pause);  // 10 ms doubling: about 2.5 s in all, as for git's runs
    pause *= 2;
  }
}

}  // namespace

std::expected<BlockWrite, std::string> rewrite_rule_block(std::string_view includes_text, const RulePairs& wanted,
                                                          const ConfigEntries* seen, bool stale_lock_ok) {
  auto file = global_config_file();
  if (!file) return std::unexpected("could not find the global git configuration: home directory not found");
  fs::path target = followed(*file);
  auto fail = [&](int err) {
    return std::unexpected("could not write " + home_relative(target.string()) + ": " + system_error_text(err));
  };
  std::function<bool(std::string_view)> stale;
  if (stale_lock_ok)
    stale = [&](std::string_view left) {
      // The text to compare with is computed afresh from the file as it stands, without the `seen`
      // check. A lock file that differs in one byte, or is longer than that text, does not match.
      auto now = read_all(target);
      if (!now) return false;
      auto text = rewritten(now->value_or(""), includes_text, wanted, nullptr);
      return text && text->starts_with(left);
    };
  std::error_code ec;
  // The result is not looked at: without the folder the lock file cannot be created, and take_lock
  // reports that.
  fs::create_directories(target.parent_path(), ec);
  auto lock = take_lock(target, stale);
  if (!lock) return std::unexpected(lock.error());

  // Read only once the lock is held, so a git run cannot change the file between this reading and
  // the rename. A return before the rename leaves the target as it was, and the lock's destructor
  // removes the unfinished file.
  auto before = read_all(target);
  if (!before) return fail(before.error());
  auto text = rewritten(before->value_or(""), includes_text, wanted, seen);
  if (!text) return BlockWrite::Declined;
  // A missing file reads as empty text, so with no wanted rules it is not created.
  if (before->value_or("") == *text && (*before || text->empty())) return BlockWrite::Unchanged;

  // git keeps the file's permissions when it rewrites it.
  struct stat st {};
  // The lock file was created with the umask's permissions. Without this a 0600 configuration
  // could become readable to others after the rename, so the mode is set before any text goes in.
  if (*before && ::stat(target.c_str(), &st) == 0 && ::fchmod(lock->fd.get(), st.st_mode & 07777) != 0) return fail(errno);
  if (int err = write_all(lock->fd.get(), text->data(), text->size())) return fail(err);
  // The content has to reach the disk before the rename, or a crash could leave the real name on
  // an incomplete file.
  if (::fsync(lock->fd.get()) != 0 || lock->fd.close() != 0) return fail(errno);
  if (::rename(lock->path.c_str(), target.c_str()) != 0) return fail(errno);
  // The lock's name is free again, and another process may already have taken it; the destructor
  // must not unlink that one.
  lock->path.clear();
  Fd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself durable. A failure is ignored, since the new file is already in place.
  if (folder) ::fsync(folder.get());
  return BlockWrite::Written;
}

namespace {

// git matches the value of a rule as text; a backslash would be an escape to it.
std::string rule_prefix(std::string_view includes_dir_text) {
  std::string text(includes_dir_text);
  std::ranges::replace(text, '\\', '/');
  return text + "/";
}

}  // namespace

RulePairs existing_rules(const ConfigEntries& entries, std::string_view includes_dir_text) {
  std::string prefix = rule_prefix(includes_dir_text);
  RulePairs rules;
  for (const auto& entry : entries)
    if (is_rule_key(entry.first) && entry.second.starts_with(prefix)) rules.push_back(entry);
  return rules;
}

std::vector<std::string> keys_after_rules(const ConfigEntries& entries, std::string_view includes_dir_text) {
  std::string prefix = rule_prefix(includes_dir_text);
  std::vector<std::string> keys;
  bool seen_rule = false;
  for (const auto& [key, value] : entries) {
    bool ours = is_rule_key(key) && value.starts_with(prefix);
    // For the entries user.name, rule, user.email, rule the result is user.email alone.
    if (seen_rule && !ours) keys.push_back(key);
    seen_rule = seen_rule || ours;
  }
  return keys;
}

bool rules_in_place(const ConfigEntries& entries, std::string_view includes_text, const RulePairs& wanted) {
  RulePairs current = existing_rules(entries, includes_text);
  // Wanted keys are in written form and the entries in git's listed form, so listed_key converts
  // them before the comparison below.
  if (current.size() != wanted.size() || !keys_after_rules(entries, includes_text).empty()) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (current[i].first != listed_key(wanted[i].first) || current[i].second != wanted[i].second) return false;
  return true;
}

std::expected<void, std::string> remove_rule_by_git(const std::string& key, const std::string& value) {
  // --fixed-value makes git compare the value as plain text instead of as a regular expression.
  auto r = run_git_write({"config", "--global", "--fixed-value", "--unset-all", key, value});
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  // git exits with 5 when there was nothing to unset.
  if (r->exit_code != 0 && r->exit_code != 5) return std::unexpected("Could not remove folder rule " + key);
  return {};
}

std::expected<void, std::string> add_rule_by_git(const std::string& key, const std::string& value) {
  auto r = run_git_write({"config", "--global", "--add", key, value});
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  if (r->exit_code != 0) return std::unexpected("Could not add folder rule " + key);
  return {};
}

RulesWritten write_rules(std::string_view includes_text, const RulePairs& wanted, const GlobalConfig* reading,
                         bool finishing) {
  RulesWritten out;
  std::optional<GlobalConfig> own;
  if (!reading) {
    auto read = read_global_config();
    if (!read) {
      out.why = "Could not read the global git configuration: " + read.error();
      out.not_added = wanted;
      return out;
    }
    // `own` keeps the reading alive for the rest of the function, because `reading` points into
    // it.
    own = std::move(*read);
    reading = &*own;
  }
  RulePairs current = existing_rules(reading->entries, includes_text);
  auto one_pass = rewrite_rule_block(includes_text, wanted, &reading->entries, finishing);
  // Written and Unchanged both leave the rules as wanted, so the empty result means success.
  if (one_pass && *one_pass != BlockWrite::Declined) return out;
  if (!one_pass) {
    // Nothing was written: what was to change did not.
    out.why = "The folder rules could not be written: " + one_pass.error();
    // With current rules A, B and wanted B, C, not_added gets C and not_removed gets A. If just
    // the order differs both lists stay empty, and `why` alone makes ok() false.
    for (const auto& rule : wanted)
      if (std::ranges::find(current, std::pair(listed_key(rule.first), rule.second)) == current.end())
        out.not_added.push_back(rule);
    for (const auto& rule : current)
      if (std::ranges::none_of(wanted, [&](const auto& w) { return listed_key(w.first) == rule.first && w.second == rule.second; }))
        out.not_removed.push_back(rule);
    return out;
  }
  // A text the one pass leaves alone: git edits it, a rule at a time.
  RulePlan plan = plan_rules(current, wanted, !keys_after_rules(reading->entries, includes_text).empty());
  // Removals come first, as --unset-all would also take out an equal rule just added. A failed run
  // is recorded and the rest still go ahead.
  for (const auto& [key, value] : plan.remove)
    if (!remove_rule_by_git(key, value)) out.not_removed.emplace_back(key, value);
  for (const auto& [key, value] : plan.add)
    if (!add_rule_by_git(key, value)) out.not_added.emplace_back(key, value);
  return out;
}

std::string rules_record(const RulePairs& rules) {
  OrderedJson list = OrderedJson::array();
  // Pairs in an array keep the order and repeated keys, both of which matter for rules.
  for (const auto& [key, value] : rules) list.push_back(OrderedJson::array({key, value}));
  return dump_compact(list);
}

// Text that is not a JSON array gives no rules; an element that is not a pair of strings is
// skipped and the others are kept.
RulePairs rules_from_record(std::string_view text) {
  RulePairs rules;
  auto doc = parse_generic_json(text);
  if (!doc || !doc->is_array()) return rules;
  for (const auto& r : *doc)
    if (r.is_array() && r.size() == 2 && r[0].is_string() && r[1].is_string())
      rules.emplace_back(r[0].get<std::string>(), r[1].get<std::string>());
  return rules;
}

}  // namespace velmora
