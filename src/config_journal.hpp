// Writes to the global git configuration that belong together (an activation's dozen keys,
// a rewrite of the folder rules) go in as one piece as far as anyone can see: a record of
// them is put down before the first and removed after the last, the signals that end a
// program are held in between, and a process killed part way (SIGKILL, a power cut) leaves
// the record behind for the next Velmora process to finish before it does anything else.
//
// The record lives beside the configuration file it is about ("~/.gitconfig.velmora-journal"),
// so every process that writes that file finds it, whatever its data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/held_signals.hpp"
#include "writer_lock.hpp"

namespace velmora {

// One git run against the global configuration. Each can be run again with the same end
// result: that is what lets a record be finished however far it got.
struct ConfigWrite {
  enum class Op {
    Set,     // config --global KEY VALUE
    Unset,   // config --global --unset KEY; a key that is not set counts as done
    Remove,  // config --global --fixed-value --unset-all KEY VALUE; nothing to remove counts as done
    Add,     // config --global --add KEY VALUE
    Rules,   // the folder rules: KEY the includes folder's text, VALUE the rules (rules_block.hpp)
  } op = Op::Set;
  std::string key, value;
  bool operator==(const ConfigWrite&) const = default;
};
using ConfigWrites = std::vector<ConfigWrite>;

// What a record is about: an activation of a profile, or the folder rules.
struct JournalSubject {
  enum class Kind { Activation, FolderRules } kind = Kind::Activation;
  std::string profile;  // the activated profile's name
  bool operator==(const JournalSubject&) const = default;
};

// "the activation of "Bob"", "the rewrite of the folder rules"
std::string describe(const JournalSubject& subject);

// While alive the record is on disk and the signals are held; going out of scope removes
// the record, then lets the signals through.
class JournalEntry {
 public:
  JournalEntry(SignalHold hold, std::filesystem::path record) : hold_(std::move(hold)), record_(std::move(record)) {}
  JournalEntry(JournalEntry&& other) noexcept : hold_(std::move(other.hold_)), record_(std::exchange(other.record_, {})) {}
  JournalEntry& operator=(JournalEntry&&) = delete;
  ~JournalEntry();

 private:
  SignalHold hold_;  // first in, last out: the record goes while signals are still held
  std::filesystem::path record_;
};

// Under the configuration's lock: first finishes a record a killed process left (its
// failure is this one's), then holds the signals and puts down the record of `writes`.
std::expected<JournalEntry, std::string> begin_journal(const ConfigLock& lock, const JournalSubject& subject,
                                                       const ConfigWrites& writes);

// Runs one write; the messages are the activation's ("git config --global KEY failed",
// "git config --unset KEY failed", "Failed to run git: …").
std::expected<void, std::string> run_config_write(const ConfigWrite& write);

// What a record left behind was about, or nothing. A record that cannot be read was cut
// short while it was being put down, before any write: it counts as none.
std::optional<JournalSubject> interrupted_writes();
// Finishes a record left behind, under the lock (taken here when not already held). Answers
// what it finished, nothing when there was nothing to do, or "Could not finish …: why".
std::expected<std::optional<JournalSubject>, std::string> finish_interrupted_writes();

std::optional<std::filesystem::path> journal_path();

}  // namespace velmora
