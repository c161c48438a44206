/*
 * Keeps a JSON record of a group of git configuration writes on disk while they run, and runs a
 * leftover record again to complete it. begin_journal finishes an older record, puts down the new
 * one and returns a JournalEntry; the caller then makes its writes, and the entry's destructor
 * deletes the record. finish_interrupted_writes does the repair alone, taking the lock itself.
 * Both rely on the record reaching the disk before the first write and on writes that can be
 * repeated.
 */
#include "config_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "git.hpp"
#include "models.hpp"
#include "rules_block.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxRecordBytes = 16 * 1024 * 1024;

// These words are the format on disk. A new operation needs a word here, the same word in
// parse_record and a case in run_config_write; otherwise its record is thrown away as unreadable.
const char* op_name(ConfigWrite::Op op) {
  switch (op) {
    case ConfigWrite::Op::Set: return "set";
    case ConfigWrite::Op::Unset: return "unset";
    case ConfigWrite::Op::Remove: return "remove";
    case ConfigWrite::Op::Add: return "add";
    case ConfigWrite::Op::Rules: return "rules";
  }
  return "";
}

// One activation write gives
// {"subject":"activation","profile":"Bob","writes":[["set","user.name","Bob"]]}. The order of
// writes is kept, since replay depends on it.
std::string record_text(const JournalSubject& subject, const ConfigWrites& writes) {
  OrderedJson list = OrderedJson::array();
  for (const auto& w : writes) list.push_back(OrderedJson::array({op_name(w.op), w.key, w.value}));
  OrderedJson doc = OrderedJson::object();
  doc["subject"] = subject.kind == JournalSubject::Kind::Activation ? "activation" : "folder-rules";
  doc["profile"] = subject.profile;
  doc["writes"] = std::move(list);
  return dump_compact(doc);
}

struct Record {
  JournalSubject subject;
  ConfigWrites writes;
};

// All or nothing: one bad entry or unknown word rejects the whole record, because a shortened list
// would be replayed as if it were complete. A missing field reads as null and fails the type
// checks.
std::optional<Record> parse_record(std::string_view text) {
  auto doc = parse_generic_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Record r;
  auto subject = doc->value("subject", Json());
  auto profile = doc->value("profile", Json());
  auto writes = doc->value("writes", Json());
  if (!subject.is_string() || !profile.is_string() || !writes.is_array()) return std::nullopt;
  if (subject == "activation") r.subject.kind = JournalSubject::Kind::Activation;
  else if (subject == "folder-rules") r.subject.kind = JournalSubject::Kind::FolderRules;
  else return std::nullopt;
  r.subject.profile = profile.get<std::string>();
  for (const auto& w : writes) {
    if (!w.is_array() || w.size() != 3 || !w[0].is_string() || !w[1].is_string() || !w[2].is_string())
      return std::nullopt;
    ConfigWrite write{.key = w[1].get<std::string>(), .value = w[2].get<std::string>()};
    std::string op = w[0].get<std::string>();
    if (op == "set") write.op = ConfigWrite::Op::Set;
    else if (op == "unset") write.op = ConfigWrite::Op::Unset;
    else if (op == "remove") write.op = ConfigWrite::Op::Remove;
    else if (op == "add") write.op = ConfigWrite::Op::Add;
    else if (op == "rules") write.op = ConfigWrite::Op::Rules;
    else return std::nullopt;
    r.writes.push_back(std::move(write));
  }
  return r;
}

// Succeeds once the text is written, synced and closed. O_NOFOLLOW makes a symbolic link at this
// path an error, and 0600 keeps a newly created record to its owner.
std::expected<void, std::string> put_down(const fs::path& path, const std::string& text) {
  // Written in place, not renamed into it: a record cut short is no record (nothing was
  // written yet), and a temporary file beside the user's configuration would be litter.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(path.string() + ": " + system_error_text(errno));
  if (int err = write_all(fd.get(), text.data(), text.size())) return std::unexpected(path.string() + ": " + system_error_text(err));
  // On disk before git's first rename is: otherwise a power cut could keep the writes and
  // lose the record of the ones still missing.
  if (::fsync(fd.get()) != 0 || fd.close() != 0) return std::unexpected(path.string() + ": " + system_error_text(errno));
  return {};
}

// A missing file and a malformed one both give nothing; finish_held looks for the file itself to
// tell them apart.
std::optional<Record> read_record(const fs::path& path) {
  auto text = read_file_bounded(path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return parse_record(*text);
}

// Runs every write again. Adds are taken out first, so those that made it before the kill
// are not there twice, and go back in their order.
std::expected<void, std::string> replay(const ConfigWrites& writes) {
  // Say the record adds A then B and the process died after A. This pass takes A out and finds no
  // B, and the next adds A and B once each. Without it the result would be A, A, B.
  for (const auto& w : writes)
    if (w.op == ConfigWrite::Op::Add)
      if (auto r = run_config_write({.op = ConfigWrite::Op::Remove, .key = w.key, .value = w.value}); !r) return r;
  for (const auto& w : writes)
    if (auto r = run_config_write(w); !r) return r;
  return {};
}

// The lock parameter is not read; it makes callers show that they hold the lock.
std::expected<std::optional<JournalSubject>, std::string> finish_held(const ConfigLock&) {
  auto path = journal_path();
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*path, ec))) return std::nullopt;
  auto record = read_record(*path);
  if (!record) {
    ::unlink(path->c_str());
    return std::nullopt;
  }
  SignalHold hold;
  // Returning here leaves the record in place, so the next attempt starts the whole replay again.
  if (auto r = replay(record->writes); !r) return std::unexpected("Could not finish " + describe(record->subject) + ": " + r.error());
  ::unlink(path->c_str());
  return record->subject;
}

}  // namespace

std::string describe(const JournalSubject& s) {
  if (s.kind == JournalSubject::Kind::Activation) return "the interrupted activation of \"" + s.profile + "\"";
  return "the interrupted rewrite of the folder rules";
}

// A moved-from entry has an empty path and deletes nothing; otherwise it would remove the record
// its successor still relies on.
JournalEntry::~JournalEntry() {
  if (!record_.empty()) ::unlink(record_.c_str());
}

// The name always starts with one dot: ".gitconfig" gives ".gitconfig.velmora-journal", and
// "config" gives ".config.velmora-journal".
std::optional<fs::path> journal_path() {
  auto file = global_config_file();
  if (!file) return std::nullopt;
  std::string name = file->filename().string();
  return file->parent_path() / ((name.starts_with('.') ? "" : ".") + name + ".velmora-journal");
}

std::expected<JournalEntry, std::string> begin_journal(const ConfigLock& lock, const JournalSubject& subject,
                                                       const ConfigWrites& writes) {
  // Comes first because put_down truncates the file, which would lose an unfinished record.
  if (auto left = finish_held(lock); !left) return std::unexpected(left.error());
  auto path = journal_path();
  if (!path) return std::unexpected("Could not find the global git configuration: home directory not found");
  SignalHold hold;
  if (auto put = put_down(*path, record_text(subject, writes)); !put) {
    ::unlink(path->c_str());
    return std::unexpected("Could not record the change in progress: " + put.error());
  }
  return JournalEntry(std::move(hold), std::move(*path));
}

std::expected<void, std::string> run_config_write(const ConfigWrite& w) {
  switch (w.op) {
    case ConfigWrite::Op::Set: return git_config_set(w.key, w.value);
    case ConfigWrite::Op::Unset: return git_config_unset(w.key);
    case ConfigWrite::Op::Remove: return remove_rule_by_git(w.key, w.value);
    case ConfigWrite::Op::Add: return add_rule_by_git(w.key, w.value);
    case ConfigWrite::Op::Rules: {
      // Run again only to finish a record: a lock file its killed writer left is taken over.
      auto done = write_rules(w.key, rules_from_record(w.value), nullptr, true);
      if (done.ok()) return {};
      if (!done.why.empty()) return std::unexpected(done.why);
      // With no overall reason given, the message names a single rule: the first not added or, if
      // none is listed there, the first not removed.
      auto& first = done.not_added.empty() ? done.not_removed.front() : done.not_added.front();
      return std::unexpected(std::string(done.not_added.empty() ? "Could not remove folder rule " : "Could not add folder rule ") + first.first);
    }
  }
  return {};
}

// Takes no lock, so it also reports a record whose writer is still at work.
std::optional<JournalSubject> interrupted_writes() {
  auto path = journal_path();
  if (!path) return std::nullopt;
  auto record = read_record(*path);
  if (!record) return std::nullopt;
  return record->subject;
}

std::expected<std::optional<JournalSubject>, std::string> finish_interrupted_writes() {
  // The common case costs one look at the folder, no lock.
  auto path = journal_path();
  std::error_code ec;
  if (!path || !fs::exists(fs::symlink_status(*path, ec))) return std::nullopt;
  // Held by another process: it is writing, and removes its record itself, or it was
  // killed, and the lock went with it.
  auto lock = acquire_config_lock();
  if (!lock) return std::unexpected("Could not finish the interrupted change of your git configuration: " + lock.error());
  // Looks for the record again under the lock, since its writer may have finished and removed it
  // in the meantime; the answer is then nothing.
  return finish_held(*lock);
}

}  // namespace velmora
