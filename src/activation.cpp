#include "activation.hpp"

#include "utf8.hpp"
#include "validate.hpp"
#include "writer_lock.hpp"

namespace velmora {

std::expected<ConfigWrites, std::string> activation_writes(const UpdateProfileInput& in) {
  auto changes = config_changes(in);
  if (!changes) return std::unexpected(changes.error());
  ConfigWrites writes{{.op = ConfigWrite::Op::Set, .key = "user.name", .value = std::string(trim(in.name))},
                      {.op = ConfigWrite::Op::Set, .key = "user.email", .value = std::string(trim(in.email))}};
  for (auto& [key, change] : *changes)
    writes.push_back(change.value ? ConfigWrite{.op = ConfigWrite::Op::Set, .key = key, .value = *change.value}
                                  : ConfigWrite{.op = ConfigWrite::Op::Unset, .key = key});
  return writes;
}

bool activation_in_place(const UpdateProfileInput& in, const ConfigMap& map) {
  auto changes = config_changes(in);
  if (!changes) return false;
  changes->insert(changes->begin(), {{"user.name", ConfigChange{std::string(trim(in.name))}},
                                     {"user.email", ConfigChange{std::string(trim(in.email))}}});
  return changes_in_place(*changes, map);
}

UpdateResult apply_profile_inner(const UpdateProfileInput& in) {
  Check check = validate_identity(in.name, in.email);
  if (check) check = validate_editor(in.editor);
  if (check) check = validate_branch_name(in.default_branch);
  if (check) check = validate_push_default(in.push_default);
  if (check) check = validate_autocrlf(in.autocrlf);
  if (check) check = validate_color_ui(in.color_ui);
  if (check) check = validate_ssh_key_path_for_apply(in.ssh_key);
  if (check) check = validate_signing(in.signing_mode, in.signing_key);
  if (check) check = validate_signing_program(in.signing_program);
  if (!check) return UpdateResult::failed(check.error());

  // Planned whole before the first write, so the record names every key there is to write.
  auto writes = activation_writes(in);
  if (!writes) return UpdateResult::failed(writes.error());
  auto lock = acquire_config_lock();
  if (!lock) return UpdateResult::failed(lock.error());
  auto journal = begin_journal(*lock, {.kind = JournalSubject::Kind::Activation, .profile = std::string(trim(in.name))}, *writes);
  if (!journal) return UpdateResult::failed(journal.error());

  const std::string advanced = "Identity updated, but advanced settings failed: ";
  for (size_t i = 0; i < writes->size(); ++i) {
    auto r = run_config_write((*writes)[i]);
    if (r) continue;
    // A refusal is reported, not left for the next process to try again: the record goes.
    if (i == 0) return UpdateResult::failed(r.error());
    if (i == 1) return UpdateResult::failed("Updated user.name but failed to set user.email: " + r.error());
    return UpdateResult::failed(advanced + r.error());
  }
  return UpdateResult::ok();
}

Activation activate_profile(const UpdateProfileInput& input) {
  // Held across both steps: no other writer may come between the keys and the rules.
  auto lock = acquire_writer_lock();
  if (!lock) return {UpdateResult::failed(lock.error()), {}};
  Activation a{apply_profile_inner(input), {}};
  if (a.result.success) a.rules = resync_after_activation();
  return a;
}

std::optional<std::string> rules_failure_text(std::string_view profile_name, const RulesReport& rules) {
  if (rules.holds()) return std::nullopt;
  std::string text = "Profile \"" + std::string(trim(profile_name)) +
                     "\" activated, but the folder rules do not match the profile list: ";
  for (size_t i = 0; i < rules.broken.size(); ++i) text += (i ? " \u00B7 " : "") + rules.broken[i];
  return text;
}

}  // namespace velmora
