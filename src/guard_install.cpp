#include "guard_install.hpp"

#include <algorithm>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"
#include "claim.hpp"
#include "storage.hpp"
#include "validate.hpp"
#include "writer_lock.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "# Written by Velmora";

fs::path hooks_folder(const fs::path& data) { return data / "hooks"; }

bool ours(const fs::path& hook) {
  auto text = read_file_bounded(hook, 1 << 16);
  return text && text->find(kMarker) != std::string::npos;
}

std::optional<fs::path> expand(const std::string& configured) {
  if (configured.empty()) return std::nullopt;
  return fs::path(expand_user_path(configured));
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code e1, e2;
  return fs::weakly_canonical(a, e1) == fs::weakly_canonical(b, e2);
}

}  // namespace

std::expected<GuardState, std::string> guard_state_from(const GlobalConfig& global) {
  auto data = data_dir();
  if (!data) return std::unexpected(data.error());
  GuardState s{.folder = hooks_folder(*data)};
  auto configured = expand(map_get(global.map, "core.hooksPath"));
  fs::path pre_commit = s.folder / "pre-commit";
  if (configured && same_folder(*configured, s.folder)) {
    s.installed = ours(pre_commit);
    auto text = read_file_bounded(pre_commit, 1 << 16);
    s.strict = s.installed && text && text->find(" guard --strict") != std::string::npos;
  } else if (configured) {
    s.own_hooks_path = map_get(global.map, "core.hooksPath");
  }
  return s;
}

std::string guard_call(const fs::path& velmora, bool strict) {
  auto on_path = find_program("velmora");
  std::string command = on_path && same_folder(*on_path, velmora) ? "velmora" : shell_word(velmora.native());
  return command + " guard" + (strict ? " --strict" : "") + " || exit 1";
}

bool is_guard_hooks_path(const std::string& configured) {
  auto data = data_dir();
  auto folder = expand(configured);
  return data && folder && same_folder(*folder, hooks_folder(*data));
}

namespace {

// Every hook name git knows: each runs the repository's own hook, as if the folder were
// not there.
constexpr const char* kHooks[] = {
    "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit",
    "prepare-commit-msg", "commit-msg", "post-commit", "pre-rebase", "post-checkout",
    "post-merge", "pre-push", "pre-receive", "update", "proc-receive",
    "post-receive", "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc",
    "post-rewrite", "sendemail-validate", "fsmonitor-watchman", "p4-changelist", "p4-prepare-changelist",
    "p4-post-changelist", "p4-pre-submit", "post-index-change",
};
constexpr const char* kStateFile = "guard.json";

// The guard's part of pre-commit. `velmora` is looked for on PATH first, then where it was
// when the guard was installed: a cleaned build folder or a package moved to another path
// must not stop every commit. Where neither is left, the commit goes through with a word on
// how to remove the guard, unless it is strict.
std::string guard_part(const fs::path& velmora, bool strict) {
  std::string gone = "velmora guard: velmora is neither on PATH nor at " + velmora.string() +
                     " any more, so this commit " + (strict ? "cannot be checked, and the guard is strict: it is refused" : "was not checked") +
                     ".\n  Fix: run velmora guard install again from where velmora is now, or remove the guard: "
                     "git config --global --unset core.hooksPath" +
                     (strict ? "\n  (git commit --no-verify skips this check)" : "");
  return "velmora=$(command -v velmora) || velmora=" + shell_word(velmora.native()) + "\n"
         "if [ -x \"$velmora\" ]; then\n"
         "  \"$velmora\" guard" + (strict ? " --strict" : "") + " || exit $?\n"
         "else\n"
         "  printf '%s\\n' " + shell_word(gone) + " >&2\n" +
         (strict ? "  exit 1\n" : "") +
         "fi\n";
}

std::string hook_script(std::string_view name, const fs::path& velmora, bool strict) {
  bool guard = name == "pre-commit";
  return "#!/bin/sh\n" + std::string(kMarker) + ": " +
         (guard ? "the commit guard, then this repository's own hook.\n"
                : "this repository's own hook runs as if Velmora were not here.\n") +
         (guard ? guard_part(velmora, strict) : "") +
         "own=\"$(git rev-parse --git-common-dir 2>/dev/null)/hooks/" + std::string(name) + "\"\n"
         "[ -x \"$own\" ] && exec \"$own\" \"$@\"\n"
         "exit 0\n";
}

}  // namespace

std::expected<GuardState, std::string> guard_state() {
  auto global = read_global_config();
  if (!global) return std::unexpected(global.error());
  return guard_state_from(*global);
}

std::optional<std::string> install_refusal(const GuardState& state, const fs::path& velmora) {
  if (!state.own_hooks_path) return std::nullopt;
  return "Your global git configuration already has its own hooks folder (core.hooksPath = " + *state.own_hooks_path +
         "), and Velmora leaves it alone. To guard commits, add this line to the pre-commit hook there: " +
         guard_call(velmora, false);
}

std::expected<GuardState, std::string> install_guard(bool strict, const fs::path& velmora) {
  auto lock = acquire_writer_lock();
  if (!lock) return std::unexpected(lock.error());
  auto global = read_global_config();
  if (!global) return std::unexpected(global.error());
  auto state = guard_state_from(*global);
  if (!state) return state;
  if (auto refused = install_refusal(*state, velmora)) return std::unexpected(*refused);
  std::error_code ec;
  fs::create_directories(state->folder, ec);
  if (ec) return std::unexpected("Could not create " + state->folder.string() + ": " + ec.message());
  for (const char* name : kHooks) {
    fs::path hook = state->folder / name;
    if (auto w = write_atomic(hook, hook_script(name, velmora, strict)); !w) return std::unexpected(w.error());
    fs::permissions(hook, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) return std::unexpected("Could not make " + hook.string() + " runnable: " + ec.message());
  }
  if (!state->installed && map_get(global->map, "core.hooksPath").empty()) {
    // Remembered so uninstall can take back a file it made, not only the line.
    auto file = global_config_file();
    bool created = file && !fs::exists(*file, ec);
    (void)write_atomic(state->folder.parent_path() / kStateFile, dump_compact(OrderedJson{{"createdConfigFile", created}}));
    if (auto set = git_config_set("core.hooksPath", state->folder.string()); !set) return std::unexpected(set.error());
  }
  return guard_state();
}

std::expected<GuardState, std::string> uninstall_guard() {
  auto lock = acquire_writer_lock();
  if (!lock) return std::unexpected(lock.error());
  auto state = guard_state();
  if (!state) return state;
  auto data = data_dir();
  if (!data) return std::unexpected(data.error());
  fs::path record = *data / kStateFile;
  if (!state->own_hooks_path) {
    auto global = read_global_config();
    auto configured = global ? expand(map_get(global->map, "core.hooksPath")) : std::nullopt;
    if (configured && same_folder(*configured, state->folder)) {
      if (auto unset = git_config_unset("core.hooksPath"); !unset) return std::unexpected(unset.error());
      auto text = read_file_bounded(record, 1 << 12);
      bool created = false;
      if (text)
        if (auto doc = parse_generic_json(*text); doc && doc->is_object()) created = doc->value("createdConfigFile", false);
      auto file = global_config_file();
      std::error_code ec;
      if (created && file && fs::file_size(*file, ec) == 0 && !ec) fs::remove(*file, ec);
    }
  }
  // Only the files install writes; anything else the user put there stays, and the folder with it.
  std::error_code ec;
  for (const char* name : kHooks)
    if (fs::path hook = state->folder / name; ours(hook)) fs::remove(hook, ec);
  fs::remove(state->folder, ec);
  fs::remove(record, ec);
  return guard_state();
}

OrderedJson to_json(const GuardState& s) {
  OrderedJson j = OrderedJson::object();
  j["installed"] = s.installed;
  j["strict"] = s.strict;
  j["folder"] = s.folder.string();
  j["ownHooksPath"] = s.own_hooks_path ? OrderedJson(*s.own_hooks_path) : OrderedJson();
  return j;
}

}  // namespace velmora
